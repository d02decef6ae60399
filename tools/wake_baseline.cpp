// What this host charges a process for waking 60 times a second and doing
// nothing else: the floor under the window's and the terminal's CPU time,
// which wake once a display frame. On a virtual machine whose processors
// sleep between wake-ups it is far from nothing.
//
//   wake_baseline [SECONDS]   (default 10)
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr long k_frame_ns = 16'666'667;
constexpr long k_billion = 1'000'000'000;

double cpu_seconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: wake_baseline [SECONDS]\n");
        return 2;
    }
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double before = cpu_seconds();
    for (long frame = 0; frame < seconds * 60; ++frame) {
        next.tv_nsec += k_frame_ns;
        if (next.tv_nsec >= k_billion) {
            next.tv_nsec -= k_billion;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    const double used = cpu_seconds() - before;
    std::printf("a bare 60 Hz wake-up on this host: %.3f s over %ld s: %.2f %% of one core\n", used,
                seconds, 100.0 * used / static_cast<double>(seconds));
    return 0;
}
