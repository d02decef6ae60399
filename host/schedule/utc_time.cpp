/*
 * Converts between written UTC times and whole-second time points, and dates the samples of a
 * signal. Parsing reads fixed character positions and returns nothing for text that departs from
 * them, instead of throwing. Text output goes through format_utc, while SampleClock::at falls back
 * on utc_now when no recording start is set.
 */
#include "host/schedule/utc_time.h"

#include <ctime>

namespace host {

namespace {

// Exactly `digits` decimal digits at `at`, at most `max`.
std::optional<int> field(std::string_view text, std::size_t at, std::size_t digits, int max) {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<UtcTime> parse_utc_time(std::string_view text) {
    if (text.ends_with('Z')) text.remove_suffix(1);
    // Without its Z the text has 16 characters, or 19 with seconds. This comes before the fixed
    // indexes below, which would otherwise read past a short text.
    if (text.size() != 16 && text.size() != 19) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':') {
        return std::nullopt;
    }
    if (text.size() == 19 && text[16] != ':') return std::nullopt;
    const auto year = field(text, 0, 4, 9999);
    const auto month = field(text, 5, 2, 12);
    const auto day = field(text, 8, 2, 31);
    const auto hour = field(text, 11, 2, 23);
    const auto minute = field(text, 14, 2, 59);
    const auto second = text.size() == 19 ? field(text, 17, 2, 59) : std::optional<int>(0);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    // The day was only held to 31, so this is what turns away 31 April, or 29 February outside a
    // leap year.
    if (!date.ok()) return std::nullopt;
    return UtcTime{std::chrono::sys_days{date}} + std::chrono::hours{*hour} +
           std::chrono::minutes{*minute} + std::chrono::seconds{*second};
}

UtcTime start_of_day(UtcTime time) {
    return UtcTime{std::chrono::floor<std::chrono::days>(time)};
}

int minute_of_day(UtcTime time) {
    // The difference from midnight is under a day, so 06:00:30 gives 360.
    return static_cast<int>(std::chrono::floor<std::chrono::minutes>(time - start_of_day(time)).count());
}

std::string format_utc(UtcTime time, const char* format) {
    const std::time_t seconds = static_cast<std::time_t>(time.time_since_epoch().count());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &utc);
    // strftime returns 0 when the result does not fit in the 64 bytes with its terminator, which
    // makes this an empty string.
    return std::string(text, length);
}

std::string iso_utc(UtcTime time) { return format_utc(time, "%Y-%m-%dT%H:%M:%SZ"); }

UtcTime utc_now() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

UtcTime SampleClock::at(std::uint64_t input_sample) const {
    if (!recorded_at) return utc_now();
    // Whole seconds only: at 11,025 Hz sample 22,049 is still in second 1. The rate must not be 0.
    return *recorded_at + std::chrono::seconds{static_cast<std::int64_t>(input_sample / rate_hz)};
}

}  // namespace host
