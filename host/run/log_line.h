// Lines of a station's log, which runs for months: each starts with the
// moment, UTC to the second by the host's clock, so that a line read
// weeks later says when.
#pragma once

#include <string>
#include <string_view>

namespace host {

// "2026-12-21T06:12:03Z " + text.
std::string stamped(std::string_view text);

}  // namespace host
