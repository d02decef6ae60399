#include "host/run/termination.h"

#include <atomic>

namespace host {

namespace {

volatile std::sig_atomic_t requested_by_signal = 0;
std::atomic<bool> requested{false};

extern "C" void on_termination_signal(int number) { requested_by_signal = number; }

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

void TerminationHook::at_idle_point(pc::Machine& machine) {
    if (termination_requested() && !machine.keyboard.ctrl_break_pending()) {
        machine.bios.ctrl_break();
    }
}

}  // namespace host
