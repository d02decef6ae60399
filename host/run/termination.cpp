/*
 * Gathers requests to end the run, from signals and from the host's own code, and passes them to
 * the emulated program as Ctrl-Break. The signal handler only records; TerminationHook looks at
 * the flags at each idle point. Nothing here clears a request, so once made it stands.
 */
#include "host/run/termination.h"

#include <atomic>
#include <cstring>

namespace host {

namespace {

// The operator's save takes a few idle points; a program still not gone
// this long after the request is broken into.
constexpr pc::Cycles k_graceful_cycles = 30ULL * pc::k_timer_input_hz;

volatile std::sig_atomic_t requested_by_signal = 0;
volatile std::sig_atomic_t signals_received = 0;
std::atomic<bool> requested{false};

extern "C" void on_termination_signal(int number) {
    requested_by_signal = number;
    signals_received = signals_received + 1;
}

}  // namespace

void install_termination_signals() {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void request_termination() { requested = true; }

bool termination_requested() { return requested || requested_by_signal != 0; }

int termination_signal() { return requested_by_signal; }

int termination_signals() { return signals_received; }

std::string signal_name(int number) {
    const char* name = number != 0 ? sigabbrev_np(number) : nullptr;
    return name != nullptr ? name : "";
}

void TerminationHook::take(pc::Machine& machine, bool asked) {
    if (!asked) return;
    if (!asked_) {
        asked_ = true;
        asked_at_ = machine.now();
    }
    // The order counts: end_by_itself() is called only before a second signal and within 30
    // seconds of virtual time from the first asking.
    const bool waiting = graceful_ != nullptr && termination_signals() < 2 &&
                         machine.now() - asked_at_ < k_graceful_cycles &&
                         graceful_->end_by_itself();
    // Pressed again only when the last press has been taken, so that presses do not pile up.
    if (!waiting && !machine.keyboard.ctrl_break_pending()) machine.bios.ctrl_break();
}

}  // namespace host
