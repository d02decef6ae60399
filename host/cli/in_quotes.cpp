/*
 * Hands both calls on to the signals library, which does the escaping and quoting.
 */
#include "host/cli/in_quotes.h"

#include "signals/sources/quoted_text.h"

namespace host {

std::string one_line(std::string_view text) { return signals::without_controls(text); }

std::string in_quotes(std::string_view text) { return signals::quoted_text(text); }

}  // namespace host
