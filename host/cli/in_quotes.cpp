#include "host/cli/in_quotes.h"

#include <cstdio>

namespace host {

std::string one_line(std::string_view text) {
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

std::string in_quotes(std::string_view text) { return "'" + one_line(text) + "'"; }

}  // namespace host
