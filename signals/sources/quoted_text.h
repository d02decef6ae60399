// Text that a person gave (a file name, a device's name, an option's
// value) as a message shows it: control characters written as \xHH, so
// that the message stays on one line and sends nothing to the terminal but
// text, and at most its first 80 characters, marked where it was cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace signals {

inline constexpr std::size_t k_quoted_characters = 80;

// `text` with its control characters as \xHH, whole.
std::string without_controls(std::string_view text);

// The same between `quote`s, cut after k_quoted_characters characters of
// UTF-8 with "... (cut: N characters in all)" after the closing quote.
std::string quoted_text(std::string_view text, char quote = '\'');

}  // namespace signals
