// The terminal's keys as the PC's keyboard: the bytes a terminal in raw
// mode sends for a key, decoded into what DOS delivers for that key.
//
// Characters arrive as DOS has them (Enter 0x0D, Backspace 0x08, Esc 0x1B,
// Ctrl-C 0x03, letters by case); cursor and function keys as 0 and the
// PC's scan code. Ctrl-\ stands for Ctrl-Break, which a terminal has no
// key for; the receiver has no use for the character it would be.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct TerminalKey {
    enum class Kind { characters, ctrl_break };
    Kind kind = Kind::characters;
    std::string characters;  // as DOS delivers them: one byte, or 0 and a scan code
    friend bool operator==(const TerminalKey&, const TerminalKey&) = default;
};

// An Esc with nothing after it for this long was the Esc key, not the
// start of a sequence: terminals send a sequence in one write.
inline constexpr std::chrono::milliseconds k_lone_escape_timeout{50};

class KeyDecoder {
public:
    // Decodes what the terminal sent. A sequence cut off at the end is kept
    // until the next bytes complete it, or flush() ends it.
    std::vector<TerminalKey> feed(std::string_view bytes);
    // Nothing more came in time: what is kept was typed as it stands.
    std::vector<TerminalKey> flush();
    bool pending() const { return !pending_.empty(); }

private:
    std::string pending_;
};

}  // namespace host
