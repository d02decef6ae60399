/*
 * Turns a stream of bytes into text memory contents and BIOS cursor moves. With the driver
 * installed, write() runs each byte through a three-state parser that lasts between calls, so a
 * sequence may arrive in pieces; plain bytes go on to put_text() and a finished sequence to
 * execute_sequence(). The cursor is not kept here but read from the BIOS for each character, so
 * moves made by others are honoured. The attribute set by one sequence colours the characters and
 * blank rows that follow.
 */
#include "platform/pc/ansi_console.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

namespace {

constexpr std::uint8_t k_escape = 0x1B;
constexpr std::uint8_t k_bell = 0x07;
constexpr std::uint8_t k_backspace = 0x08;
constexpr std::uint8_t k_line_feed = 0x0A;
constexpr std::uint8_t k_carriage_return = 0x0D;

constexpr std::uint8_t k_last_row = k_text_rows - 1;
constexpr std::uint8_t k_default_attribute = 0x07;
// The intensity bit lies above the three foreground colour bits, so a later colour change keeps
// it.
constexpr std::uint8_t k_bold = 0x08;

// A sequence longer than any the driver knows is still consumed to its
// final byte, but only this much of it is kept.
constexpr std::size_t k_parameters_kept = 32;

// ANSI colour numbers (red, green, yellow, blue, ...) to the PC's
// attribute bits (blue = 1, green = 2, red = 4).
constexpr std::array<std::uint8_t, 8> k_pc_colour = {0, 4, 2, 6, 1, 5, 3, 7};

// Each cell takes two bytes, character then attribute: with 80 columns, row 1, column 2 is at 2 *
// (80 + 2) = 164, its attribute at 165.
std::uint16_t cell_offset(std::uint8_t row, std::uint8_t column) {
    return static_cast<std::uint16_t>(2 * (row * k_text_columns + column));
}

// Numbers separated by ";", an empty one standing for 0; nothing when
// anything else is in the list.
std::optional<std::vector<unsigned>> parse_numbers(std::string_view text) {
    // Starting with one 0 makes an empty list mean a single 0, so ESC [ m resets the attribute
    // just as ESC [ 0 m does.
    std::vector<unsigned> numbers{0};
    for (const char c : text) {
        if (c == ';') {
            numbers.push_back(0);
        } else if (c >= '0' && c <= '9') {
            unsigned& n = numbers.back();
            // Digits stop counting once the number passes 9999, so it never exceeds 99999 and
            // cannot overflow or wrap round to a code that is acted on.
            n = n > 9999 ? n : n * 10 + static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

}  // namespace

void AnsiConsole::write(std::uint8_t character) {
    if (!driver_installed_) {
        put_text(character);
        return;
    }
    switch (parse_) {
    case Parse::text:
        if (character == k_escape) {
            parse_ = Parse::escape;
        } else {
            put_text(character);
        }
        break;
    case Parse::escape:
        if (character == '[') {
            parameters_.clear();
            parse_ = Parse::parameters;
        } else {
            // Not a sequence the driver knows: the escape is dropped and
            // the byte after it taken as it comes.
            parse_ = Parse::text;
            // The state is already text, so this call goes one level deep at most; a second escape
            // here starts a new sequence instead of being lost.
            write(character);
        }
        break;
    case Parse::parameters:
        // The final byte ends the sequence and is not stored. The opening bracket is in this range
        // too, but the escape state has already consumed it.
        if (character >= 0x40 && character <= 0x7E) {
            parse_ = Parse::text;
            execute_sequence(static_cast<char>(character));
        } else if (parameters_.size() < k_parameters_kept) {
            parameters_.push_back(static_cast<char>(character));
        }
        break;
    }
}

void AnsiConsole::put_text(std::uint8_t character) {
    Bios& bios = machine_.bios;
    const std::uint8_t row = bios.cursor_row();
    const std::uint8_t column = bios.cursor_column();
    switch (character) {
    case k_bell:
        break;
    case k_backspace:
        // Only the cursor moves; the character it lands on stays, and column 0 does not wrap to
        // the row above.
        if (column > 0) bios.set_cursor(0, row, static_cast<std::uint8_t>(column - 1));
        break;
    case k_carriage_return:
        bios.set_cursor(0, row, 0);
        break;
    case k_line_feed:
        line_feed(row, column);
        break;
    default:
        put_visible(character);
        break;
    }
}

void AnsiConsole::put_visible(std::uint8_t character) {
    Bios& bios = machine_.bios;
    const std::uint8_t row = bios.cursor_row();
    const std::uint8_t column = bios.cursor_column();
    if (machine_.ega.mode() == VideoMode::text_80x25) {
        const std::uint16_t at = cell_offset(row, column);
        machine_.text.write(at, character);
        if (driver_installed_) machine_.text.write(static_cast<std::uint16_t>(at + 1), attribute_);
    }
    // After the last column the cursor goes at once to the start of the next row, so filling the
    // bottom right cell in text mode scrolls the screen.
    if (column + 1 < k_text_columns) {
        bios.set_cursor(0, row, static_cast<std::uint8_t>(column + 1));
    } else {
        line_feed(row, 0);
    }
}

void AnsiConsole::line_feed(std::uint8_t row, std::uint8_t column) {
    if (row < k_last_row) {
        machine_.bios.set_cursor(0, static_cast<std::uint8_t>(row + 1), column);
        return;
    }
    // The cursor is set before scrolling because without the driver scroll_up() takes the blank
    // attribute from the cell under it: after a wrap that is column 0, not the last column.
    machine_.bios.set_cursor(0, row, column);
    if (machine_.ega.mode() == VideoMode::text_80x25) scroll_up();
}

void AnsiConsole::scroll_up() {
    TextMemory& text = machine_.text;
    const std::uint16_t last_row = cell_offset(k_last_row, 0);
    // The driver blanks the new row in its own attribute; the BIOS teletype
    // takes the attribute of the cell under the cursor.
    const std::uint8_t blank_attribute =
        driver_installed_
            ? attribute_
            : text.read(static_cast<std::uint16_t>(
                  cell_offset(k_last_row, machine_.bios.cursor_column()) + 1));
    // Rows overlap in place, so the copy must run upwards: each byte is read from one row further
    // on before the loop reaches and overwrites it.
    for (std::uint16_t at = 0; at < last_row; ++at) {
        text.write(at, text.read(static_cast<std::uint16_t>(at + 2 * k_text_columns)));
    }
    for (std::uint16_t at = last_row; at < k_text_screen_bytes; at += 2) {
        text.write(at, ' ');
        text.write(static_cast<std::uint16_t>(at + 1), blank_attribute);
    }
}

void AnsiConsole::execute_sequence(char final_byte) {
    if (final_byte == 'm') {
        select_graphic_rendition();
    } else if (final_byte == 'h') {
        set_screen_mode();
    }
}

void AnsiConsole::select_graphic_rendition() {
    const auto numbers = parse_numbers(parameters_);
    if (!numbers) return;
    // Codes apply from left to right on the attribute so far: 0;1;33;44 goes 0x07, 0x0F, 0x0E
    // (yellow is 6), then 0x1E (blue is 1, shifted to the background).
    for (const unsigned n : *numbers) {
        if (n == 0) {
            attribute_ = k_default_attribute;
        } else if (n == 1) {
            attribute_ |= k_bold;
        } else if (n >= 30 && n <= 37) {
            attribute_ = static_cast<std::uint8_t>((attribute_ & 0xF8) | k_pc_colour[n - 30]);
        } else if (n >= 40 && n <= 47) {
            // The mask clears bits 4 to 6 only, keeping the foreground, the bold bit and bit 7.
            attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | k_pc_colour[n - 40] << 4);
        }
    }
}

void AnsiConsole::set_screen_mode() {
    if (parameters_.empty() || parameters_.front() != '=') return;
    const auto numbers = parse_numbers(std::string_view(parameters_).substr(1));
    // Just one number is accepted: "=16" passes, "=16;3" does nothing, and a bare "=" reads as 0,
    // which names no mode below.
    if (!numbers || numbers->size() != 1) return;
    if (numbers->front() == 16) {
        machine_.bios.set_video_mode(VideoMode::ega_640x350);
    } else if (numbers->front() == 3) {
        machine_.bios.set_video_mode(VideoMode::text_80x25);
    }
}

}  // namespace pc
