// The receiving screen in a terminal: mode 16's 640x350 pixels scaled
// down to Braille cells, 2 x 4 dots each (U+2800 plus one bit a dot), set
// dots in the chart colour on the background colour.
//
// A dot stands for a box of pixels and is set when at least as many of
// them are set as a one-pixel line crossing the box would cover: the
// shorter side of the box. A chart is thin lines on a plain ground, which
// a majority rule would wipe out at a third of the size; taking any set
// pixel instead would blow every speck of noise up into a dot. With this
// rule every straight line survives and lone specks drop out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/terminal/terminal_frame.h"
#include "platform/pc/ega.h"

namespace host {

inline constexpr int k_screen_width = 640;
inline constexpr int k_screen_height = 350;
inline constexpr int k_screen_row_bytes = k_screen_width / 8;

// Each pixel of the screen set (its plane bits, masked by colour plane
// enable, are not 0) or clear; rows of 80 bytes, bit 7 the leftmost pixel.
using ScreenBits = std::array<std::uint8_t, k_screen_height * k_screen_row_bytes>;

ScreenBits screen_bits(const pc::Ega& ega);

// The dots of one Braille cell of a grid of `columns` x `rows` cells that
// covers the whole screen: bit 0 the top-left dot, in Unicode's order.
std::uint8_t braille_dots(const ScreenBits& bits, int columns, int rows, int column, int row);

// Keeps the last screen it drew and converts only the cell rows whose
// pixels changed since; a new size, start address or plane enable
// converts everything again. Into the frame it writes only the rows it
// converted, as long as the frame holds what it drew there last.
class BrailleScreen {
public:
    // Draws the screen into `area` at the monitor's 4:3, centred, on black.
    void draw(const pc::Ega& ega, CellArea area, TerminalFrame& frame);
    // The frame no longer holds what `draw` put there: the next draw
    // writes every cell of its area.
    void forget_frame() { drawn_.reset(); }

private:
    // What the screen's bits are read through.
    struct Source {
        std::uint16_t start_address = 0;
        std::uint8_t plane_enable = 0;
        bool operator==(const Source&) const = default;
    };

    // What the frame shows besides the dots.
    struct Look {
        CellArea area;
        std::uint8_t background = 0;
        std::uint8_t chart = 0;
        bool operator==(const Look&) const = default;
    };

    void convert_row(int row);
    void convert_stored_rows(const pc::Ega& ega);
    void put_row(int row, CellArea picture, TerminalFrame& frame) const;

    ScreenBits bits_{};
    Source source_;
    std::uint64_t shown_stores_ = 0;  // the planes' count of stores when bits_ was read
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::uint8_t> dots_;  // one byte a cell, row by row
    std::vector<int> converted_;       // the rows converted by this draw
    std::optional<Look> drawn_;        // what the frame shows, if it shows the dots
};

}  // namespace host
