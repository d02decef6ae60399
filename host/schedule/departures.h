// --next: the coming broadcasts as a departures board, one a line.
#pragma once

#include <iosfwd>
#include <vector>

#include "host/schedule/schedule.h"

namespace host {

// How many broadcasts --next lists.
inline constexpr std::size_t k_departures_listed = 10;

// For example
//   UTC         in     station kHz  dial       lpm/IOC contents
//   12-21 23:45 on air GYA     4610 4608.1 USB 120/576 SURFACE ANALYSIS, valid 18, ASXX
// with the columns as wide as their widest entry.
void print_departures(std::ostream& out, const std::vector<Occurrence>& occurrences, UtcTime now);

}  // namespace host
