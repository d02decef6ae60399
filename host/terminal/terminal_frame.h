// What the terminal view shows, as a grid of character cells: the
// emulated monitor's text screen or receiving screen, and a status line on
// the terminal's last row.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/pc/ega.h"
#include "platform/pc/text_memory.h"

namespace host {

// One character cell; its colours are 6-bit EGA colours. Its bytes are
// its value, with no padding, so that rows of cells compare as bytes.
struct TerminalCell {
    char32_t glyph = U' ';
    std::uint8_t foreground = 0x07;
    std::uint8_t background = 0x00;
    std::uint16_t unused = 0;
    friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};
static_assert(std::has_unique_object_representations_v<TerminalCell>);

struct CellPosition {
    int column = 0;
    int row = 0;
    friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

struct TerminalFrame {
    TerminalFrame() = default;
    TerminalFrame(int columns, int rows);

    TerminalCell& at(int column, int row);
    const TerminalCell& at(int column, int row) const;

    int columns = 0;
    int rows = 0;
    std::vector<TerminalCell> cells;  // row by row
    std::optional<CellPosition> cursor;  // none: hidden
};

// The rectangle of cells a screen is drawn into.
struct CellArea {
    int column = 0;
    int row = 0;
    int columns = 0;
    int rows = 0;
    friend bool operator==(const CellArea&, const CellArea&) = default;
};

// The rows above the status line.
CellArea screen_area(const TerminalFrame& frame);
// Every cell of `area` set to `cell`.
void fill_area(TerminalFrame& frame, CellArea area, TerminalCell cell);

// The 80x25 text screen centred in `area` (cut at its edges when the area
// is smaller), colours through the attribute controller as the monitor
// shows them, the cursor at `cursor` (text row and column) when it falls
// inside the area.
void draw_text_screen(const pc::Ega& ega, const pc::TextMemory& text, CellPosition cursor,
                      CellArea area, TerminalFrame& frame);

// `text` (UTF-8) on the last row, black on light grey, cut to the width.
// It may hold a file or device name: control characters and malformed
// bytes are shown as '?', so nothing in it acts on the terminal.
void draw_status_line(std::string_view text, TerminalFrame& frame);

}  // namespace host
