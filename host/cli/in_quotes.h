// Text from the command line, a script or a file name, as an error message
// shows it.
#pragma once

#include <string>
#include <string_view>

namespace host {

// `text` with its control characters written as \xHH, so that a message
// stays on one line and sends nothing to the terminal but text.
std::string one_line(std::string_view text);

// The same in single quotes, at most its first 80 characters, marked
// where it was cut.
std::string in_quotes(std::string_view text);

}  // namespace host
