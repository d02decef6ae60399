// Reading text memory back as rows of characters and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/machine.h"

namespace control_tests {

inline std::uint8_t text_character(const pc::Machine& machine, int row, int column) {
    return machine.text.read(static_cast<std::uint16_t>(2 * (row * 80 + column)));
}
inline std::uint8_t text_attribute(const pc::Machine& machine, int row, int column) {
    return machine.text.read(static_cast<std::uint16_t>(2 * (row * 80 + column) + 1));
}

// The 80 characters of one row.
inline std::string row_characters(const pc::Machine& machine, int row) {
    std::string characters;
    for (int column = 0; column < 80; ++column) {
        characters.push_back(static_cast<char>(text_character(machine, row, column)));
    }
    return characters;
}

// A row of character 0x00 with `text` from `column` on.
inline std::string blank_row_with(int column, std::string_view text) {
    std::string row(80, '\0');
    row.replace(static_cast<std::size_t>(column), text.size(), text);
    return row;
}

// A stored text without its "$" and what follows it.
inline std::string_view shown(std::string_view stored) { return stored.substr(0, stored.find('$')); }

}  // namespace control_tests
