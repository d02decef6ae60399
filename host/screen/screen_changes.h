// Which lines of the monitor look different from when a display last
// showed them, so that it converts and sends only those: an idle screen
// costs nothing, and a line sent for nothing costs a round trip to the
// display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc/monitor.h"

namespace host {

class ScreenChanges {
public:
    // The adapter's registers that every line is drawn through.
    struct Registers {
        bool graphics = false;
        bool display_enabled = false;
        std::array<std::uint8_t, 16> palette{};
        std::uint8_t plane_enable = 0;
        std::uint8_t mode_control = 0;
        std::uint16_t start_address = 0;
        bool operator==(const Registers&) const = default;
    };
    struct TextCursor {
        std::size_t column = 0;
        std::uint8_t attribute = 0;  // of the cell it is in
    };

    ScreenChanges();

    // The lines, top first, that changed since the last call, the text
    // cursor counting as part of its line while `cursor_shown`: every line
    // the first time, after `forget` and after a change of the registers.
    const std::vector<int>& since_shown(const pc::Machine& machine, bool cursor_shown);
    // The display lost what it showed.
    void forget() { everything_ = true; }
    const Registers& registers() const { return registers_; }
    // The cursor on `line` as the last call saw it, if it is there.
    std::optional<TextCursor> cursor_on(int line) const;

private:
    // What a line is drawn from beside the registers: its plane bytes
    // (graphics) or its row of cells, then whether the cursor is on the
    // line and its column (text).
    static constexpr std::size_t k_cursor_key = 2 * 80;
    using LineKey = std::array<std::uint8_t, 4 * 80>;

    // Each brings the line's key up to what it is drawn from now; true if
    // that changed. `anew`: the key may be of other memory, so the stores
    // since the last call do not tell.
    bool update_graphics_key(const pc::Machine& machine, int line, bool anew);
    bool update_text_key(const pc::Machine& machine, int line, bool cursor_shown);

    std::vector<LineKey> keys_;
    Registers registers_;
    std::uint64_t shown_stores_ = 0;  // the planes' count of stores at the last call
    bool everything_ = true;
    std::vector<int> changed_;
};

}  // namespace host
