// Text from the command line or a script, as an error message shows it.
#pragma once

#include <string>
#include <string_view>

namespace host {

// `text` in single quotes, its control characters written as \xHH, so that
// a message stays on one line and sends nothing to the terminal but text.
std::string in_quotes(std::string_view text);

}  // namespace host
