// Moments in UTC as a listener writes them and as the station's files and
// lines show them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

using UtcTime = std::chrono::sys_seconds;

// "2026-12-21T06:00Z", "2026-12-21T06:00:30Z", or the same with a space
// for the T; the Z may be left out (the time is UTC either way).
std::optional<UtcTime> parse_utc_time(std::string_view text);

// The minute of the UTC day, 0 to 1439, and the day's first moment.
int minute_of_day(UtcTime time);
UtcTime start_of_day(UtcTime time);

// strftime's `format` of `time` in UTC.
std::string format_utc(UtcTime time, const char* format);

// "2026-12-21T06:00:30Z": how logs, events and the API give a moment.
std::string iso_utc(UtcTime time);

UtcTime utc_now();

// Where a signal's samples stand in UTC: a recording whose start is given
// (--recorded-at) by its own sample count, anything else by the host's
// clock when it is asked.
struct SampleClock {
    std::optional<UtcTime> recorded_at;
    std::uint32_t rate_hz = 1;
    UtcTime at(std::uint64_t input_sample) const;
};

}  // namespace host
