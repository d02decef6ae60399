/*
 * Compares each new frame with a copy of the last one and returns the escape sequences and UTF-8
 * text that turn the one into the other. A changed row is cut into runs of differing cells, which
 * paint_run() writes. The copy and the pen are carried from call to call, so they match the
 * terminal only if the caller writes out all that paint() returns, in order.
 */
#include "host/terminal/terminal_painter.h"

#include <cstring>

namespace host {

namespace {

void move_to(int column, int row, std::string& out) {
    // Terminal positions count from 1 and name the row first: column 0, row 24 becomes ESC[25;1H.
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

void append_utf8(char32_t code_point, std::string& out) {
    const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        byte(0xC0 | code_point >> 6);
        byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // A Braille cell such as U+2800 takes this branch and gives 0xE2 0xA0 0x80.
        byte(0xE0 | code_point >> 12);
        byte(0x80 | (code_point >> 6 & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    } else {
        byte(0xF0 | code_point >> 18);
        byte(0x80 | (code_point >> 12 & 0x3F));
        byte(0x80 | (code_point >> 6 & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    }
}

void TerminalPainter::paint_run(const TerminalFrame& frame, int row, int first, int last,
                                std::string& out) {
    move_to(first, row, out);
    for (int column = first; column < last; ++column) {
        const TerminalCell& cell = frame.at(column, row);
        const Pen pen{cell.foreground, cell.background};
        // An empty pen_ differs from any pen, so the first cell after a clear sets its colours.
        if (pen_ != pen) {
            out += colour_sequence(pen.foreground, pen.background, depth_);
            pen_ = pen;
        }
        append_utf8(cell.glyph, out);
    }
}

std::string TerminalPainter::paint(const TerminalFrame& frame) {
    std::string out;
    const bool whole = !shown_ || shown_->columns != frame.columns || shown_->rows != frame.rows;
    if (whole) {
        // The attributes are reset before the clear, since many terminals erase with the current
        // background.
        out += "\x1b[0m\x1b[2J";
        pen_.reset();
    }
    const auto columns = static_cast<std::size_t>(frame.columns);
    for (int row = 0; row < frame.rows; ++row) {
        // Nearly every row is as it was: those are passed over whole.
        const std::size_t row_start = static_cast<std::size_t>(row) * columns;
        // Bytes that differ only lead on to the comparison cell by cell, which decides what is
        // written.
        if (!whole && std::memcmp(&frame.cells[row_start], &shown_->cells[row_start],
                                  columns * sizeof(TerminalCell)) == 0) {
            continue;
        }
        int column = 0;
        while (column < frame.columns) {
            // `whole` is tested first because shown_ may then be empty or of another size.
            const auto differs = [&](int at) { return whole || shown_->at(at, row) != frame.at(at, row); };
            if (!differs(column)) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < frame.columns && differs(column)) ++column;
            paint_run(frame, row, first, column, out);
        }
    }
    // Writing moves the cursor, so it is put back after anything written.
    const bool cursor_moved = !out.empty() || whole || shown_->cursor != frame.cursor;
    if (cursor_moved) {
        if (frame.cursor) {
            move_to(frame.cursor->column, frame.cursor->row, out);
            out += "\x1b[?25h";
        } else {
            out += "\x1b[?25l";
        }
    }
    shown_ = frame;
    return out;
}

}  // namespace host
