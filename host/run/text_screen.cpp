/*
 * Reads the machine's text cells row by row into trimmed UTF-8 lines, then cuts the result after
 * the last line that is not blank.
 */
#include "host/run/text_screen.h"

#include "platform/pc/code_page_437.h"

namespace host {

namespace {

// Covers code points up to U+FFFF: U+2500 becomes E2 94 80.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string text_screen_as_text(const pc::Machine& machine) {
    std::string text;
    std::size_t kept = 0;  // the length up to the last line with something on it
    for (int row = 0; row < pc::k_text_rows; ++row) {
        const bool leading = kept == 0;
        std::string line;
        for (int column = 0; column < pc::k_text_columns; ++column) {
            // A cell takes two bytes, the character at the even offset.
            const auto cell = static_cast<std::uint16_t>(2 * (row * pc::k_text_columns + column));
            append_utf8(line, pc::code_page_437_to_unicode(machine.text.read(cell)));
        }
        // On a blank line npos + 1 wraps to 0, which erases it all.
        line.erase(line.find_last_not_of(' ') + 1);
        if (leading && line.empty()) continue;
        text += line;
        // The 1 is for the newline added next.
        if (!line.empty()) kept = text.size() + 1;
        text += '\n';
    }
    text.resize(kept);
    return text;
}

}  // namespace host
