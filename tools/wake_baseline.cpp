// What this host charges a process for waking 60 times a second and doing
// nothing else: the floor under the window's and the terminal's CPU time,
// which wake once a display frame. On a virtual machine whose processors
// sleep between wake-ups it is far from nothing.
//
//   wake_baseline [SECONDS]   (default 10)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr long k_frame_ns = 16'666'667;
constexpr long k_billion = 1'000'000'000;

double cpu_seconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

constexpr const char* k_usage =
    "usage: wake_baseline [SECONDS]\n"
    "Wakes 60 times a second for SECONDS (default 10), doing nothing else, and\n"
    "prints the processor time that took.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::fputs(k_usage, stdout);
        return 0;
    }
    char* end = nullptr;
    const long seconds = argc > 1 ? std::strtol(argv[1], &end, 10) : 10;
    if (argc > 2 || (argc == 2 && (first.empty() || *end != '\0')) || seconds <= 0) {
        if (first.starts_with('-')) std::fprintf(stderr, "wake_baseline: unknown option %s\n", argv[1]);
        std::fputs(k_usage, stderr);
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
