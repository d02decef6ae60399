// The host's sleeps and timed waits in the kernel's terms: a span as a
// timespec, and sleeping until a moment of the steady clock, which is
// CLOCK_MONOTONIC.
#pragma once

#include <time.h>

#include <chrono>

namespace host {

timespec as_timespec(std::chrono::nanoseconds span);
// Until `deadline`, or sooner when a signal comes.
void sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace host
