/*
 * Splits nanosecond counts into a timespec, which the sleep takes as its deadline.
 */
#include "host/realtime/monotonic.h"

namespace host {

timespec as_timespec(std::chrono::nanoseconds span) {
    // Truncates: 1,500,000,000 ns gives 1 s, leaving 500,000,000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    const timespec until = as_timespec(deadline.time_since_epoch());
    // Absolute time, so a delay before this call does not lengthen the sleep.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

}  // namespace host
