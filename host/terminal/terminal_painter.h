// Turns what the terminal shows into the next frame with as little output
// as it takes: only the runs of cells that differ from the last frame
// painted are written, each after one cursor move, with a colour change
// only where the colours change.
#pragma once

#include <optional>
#include <string>

#include "host/terminal/terminal_colours.h"
#include "host/terminal/terminal_frame.h"

namespace host {

class TerminalPainter {
public:
    explicit TerminalPainter(ColourDepth depth) : depth_(depth) {}

    // The bytes to write; empty when nothing changed. The first frame, a
    // frame of another size and the first after forget() clear the screen
    // and write every cell.
    std::string paint(const TerminalFrame& frame);
    // The terminal's screen is no longer what was painted (a resize, a
    // return from the shell).
    void forget() { shown_.reset(); }

private:
    struct Pen {
        std::uint8_t foreground = 0;
        std::uint8_t background = 0;
        friend bool operator==(const Pen&, const Pen&) = default;
    };
    void paint_run(const TerminalFrame& frame, int row, int first, int last, std::string& out);

    ColourDepth depth_;
    std::optional<TerminalFrame> shown_;
    std::optional<Pen> pen_;  // the colours in force on the terminal, when known
};

// Appends a code point as UTF-8.
void append_utf8(char32_t code_point, std::string& out);

}  // namespace host
