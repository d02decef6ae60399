/*
 * Cuts raw text at a UTF-8 character boundary first and escapes control characters afterwards, so
 * an escape is never split and counts as one character toward the limit.
 */
#include "signals/sources/quoted_text.h"

#include <cstdio>

namespace signals {

namespace {

// UTF-8 continuation bytes have the top bits 10.
bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string without_controls(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

std::string quoted_text(std::string_view text, char quote) {
    std::size_t characters = 0;
    std::size_t kept = text.size();
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (continues_a_character(text[at])) continue;
        // Reached at the start of character 81: of 81 two-byte characters, 160 bytes are kept,
        // while exactly 80 leave the text whole.
        if (characters == k_quoted_characters) kept = at;
        ++characters;
    }
    std::string shown = quote + without_controls(text.substr(0, kept)) + quote;
    if (kept < text.size()) shown += "... (cut: " + std::to_string(characters) + " characters in all)";
    return shown;
}

}  // namespace signals
