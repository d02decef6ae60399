/*
 * Draws the emulated text screen and the status line into a grid of character cells. A text cell
 * is read as a character byte and an attribute byte, whose two colours go through colour plane
 * enable and the palette. screen_area leaves out the last row, so a screen drawn into it and the
 * status line do not overlap. Positions given to at are not checked: draw_text_screen clips to its
 * area, and that area, like the one given to fill_area, must lie inside the frame.
 */
#include "host/terminal/terminal_frame.h"

#include <algorithm>
#include <array>

#include "platform/pc/code_page_437.h"

namespace host {

namespace {

constexpr TerminalCell k_status_blank{U' ', 0x00, 0x07};

// What each of the 16 pixel or attribute values shows: masked by colour
// plane enable, then looked up in the palette.
std::array<std::uint8_t, 16> shown_colours(const pc::EgaAttributeController::Registers& registers) {
    std::array<std::uint8_t, 16> colours{};
    for (std::size_t value = 0; value < colours.size(); ++value) {
        // With plane enable 0x07, value 0x0F looks up palette entry 7. The last mask keeps the six
        // colour bits.
        colours[value] = registers.palette[value & registers.colour_plane_enable & 0x0F] & 0x3F;
    }
    return colours;
}

// The code points of UTF-8 text, '?' for anything malformed or a control
// character (C0, DEL, C1).
std::u32string printable_code_points(std::string_view text) {
    std::u32string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[at]);
        // A continuation byte on its own (0x80-0xBF) gets length 0 and stays '?'.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        char32_t code_point = U'?';
        // Malformed input uses up one byte, so decoding resumes right after the bad lead: 0xE2
        // followed by a final 'A' gives "?A".
        std::size_t used = 1;
        if (length == 1) {
            code_point = lead;
        } else if (length > 1 && at + length <= text.size()) {
            // Keeps the lead byte's payload: for 0xC3 0xA9 the mask is 0x1F, leaving 3, and the
            // second byte makes it 0xE9.
            char32_t value = lead & (0x3F >> (length - 1));
            bool whole = true;
            for (std::size_t i = 1; i < length && whole; ++i) {
                const auto next = static_cast<std::uint8_t>(text[at + i]);
                whole = (next & 0xC0) == 0x80;
                value = value << 6 | (next & 0x3F);
            }
            if (whole) {
                code_point = value;
                used = length;
            }
        }
        // Tested on the decoded value, since a C1 control arrives as two bytes: 0xC2 0x9B is
        // U+009B.
        const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
        out.push_back(control ? U'?' : code_point);
        at += used;
    }
    return out;
}

}  // namespace

TerminalFrame::TerminalFrame(int columns_, int rows_)
    : columns(columns_),
      rows(rows_),
      cells(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_)) {}

TerminalCell& TerminalFrame::at(int column, int row) {
    return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(column)];
}

const TerminalCell& TerminalFrame::at(int column, int row) const {
    return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(column)];
}

CellArea screen_area(const TerminalFrame& frame) {
    // A frame without rows gives an area of 0 rows, not -1.
    return {0, 0, frame.columns, frame.rows > 0 ? frame.rows - 1 : 0};
}

void fill_area(TerminalFrame& frame, CellArea area, TerminalCell cell) {
    for (int row = area.row; row < area.row + area.rows; ++row) {
        // Cells of a row are adjacent in the vector, so one run starting at the first cell fills
        // the row.
        std::fill_n(&frame.at(area.column, row), area.columns, cell);
    }
}

void draw_text_screen(const pc::Ega& ega, const pc::TextMemory& text, CellPosition cursor,
                      CellArea area, TerminalFrame& frame) {
    const pc::EgaAttributeController::Registers& registers = ega.attribute.registers();
    const std::array<std::uint8_t, 16> colours = shown_colours(registers);
    // With blinking on, attribute bit 7 blinks the character and the
    // background has three bits; the character is shown lit.
    const unsigned background_mask = (registers.mode_control & 0x08) != 0 ? 0x07 : 0x0F;
    const bool shown = ega.attribute.display_enabled();
    // In text mode the start address counts cells of two bytes.
    const auto start = static_cast<unsigned>(2 * ega.crtc.start_address());
    // Negative when the area is narrower than the text: 60 columns give -10, which cuts text
    // columns 0-9 and 70-79.
    const int left = area.column + (area.columns - pc::k_text_columns) / 2;
    const int top = area.row + (area.rows - pc::k_text_rows) / 2;
    const auto inside = [&area](int column, int row) {
        return column >= area.column && column < area.column + area.columns && row >= area.row &&
               row < area.row + area.rows;
    };
    for (int row = 0; row < pc::k_text_rows; ++row) {
        for (int column = 0; column < pc::k_text_columns; ++column) {
            if (!inside(left + column, top + row)) continue;
            const unsigned cell = start + 2 * static_cast<unsigned>(row * pc::k_text_columns + column);
            // The offset is cut to 16 bits, so a screen that starts near the end of that range
            // carries on from offset 0.
            const std::uint8_t character = text.read(static_cast<std::uint16_t>(cell));
            const std::uint8_t attribute = text.read(static_cast<std::uint16_t>(cell + 1));
            frame.at(left + column, top + row) =
                shown ? TerminalCell{pc::code_page_437_to_unicode(character), colours[attribute & 0x0F],
                                     colours[(attribute >> 4) & background_mask]}
                      : TerminalCell{U' ', 0x00, 0x00};
        }
    }
    const CellPosition at{left + cursor.column, top + cursor.row};
    // Being inside the area is not enough: in one 100 columns wide at column 0, text column 85
    // would land on column 95, beside the text screen.
    frame.cursor = inside(at.column, at.row) && cursor.column < pc::k_text_columns &&
                           cursor.row < pc::k_text_rows
                       ? std::optional<CellPosition>(at)
                       : std::nullopt;
}

void draw_status_line(std::string_view text, TerminalFrame& frame) {
    if (frame.rows == 0) return;
    const int row = frame.rows - 1;
    const std::u32string shown = printable_code_points(text);
    for (int column = 0; column < frame.columns; ++column) {
        TerminalCell cell = k_status_blank;
        // Counted in code points, one to a cell, not in bytes. Columns past the text are blanked,
        // which wipes a longer earlier line.
        if (static_cast<std::size_t>(column) < shown.size()) {
            cell.glyph = shown[static_cast<std::size_t>(column)];
        }
        frame.at(column, row) = cell;
    }
}

}  // namespace host
