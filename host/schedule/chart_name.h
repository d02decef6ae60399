// Charts named for what they are: the listed broadcast's date and time,
// the station's call sign and the chart's contents, as a file name.
#pragma once

#include <string>
#include <string_view>

#include "host/schedule/schedule.h"

namespace host {

// `text` with every run of characters other than ASCII letters and digits
// made one '-', none at either end, cut to at most `longest` characters at
// a '-' where one is near: safe in a file name and a URL on any system.
std::string file_name_part(std::string_view text, std::size_t longest = 48);

// "20261221-0600Z_GYA_SURFACE-ANALYSIS" for the broadcast listed at 06:00
// on 21 December 2026.
std::string broadcast_stem(const Occurrence& occurrence);

}  // namespace host
