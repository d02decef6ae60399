// The host's requests to end a run: SIGINT, SIGTERM and SIGHUP to the
// process, or a front end closed by its user. Each is taken through the
// program's own way out (timer given back, display restored, clock set,
// closing notice), never by killing the emulated PC where it stands.
#pragma once

#include <csignal>
#include <string>

#include "host/run/idle_hook.h"

namespace host {

// SIGINT, SIGTERM and SIGHUP set the request instead of ending the process.
// Blocking reads are not restarted after them, so a wait for input ends.
void install_termination_signals();

void request_termination();
bool termination_requested();
// The last signal that asked, or 0 (a front end asked, or nobody), and how
// many signals have asked.
int termination_signal();
int termination_signals();
// The signal's name without "SIG" ("TERM"), or "" for 0.
std::string signal_name(int number);

// Work that ends by itself once an end is asked for, before the program is
// broken into: the unattended operator saving the chart in reception and
// leaving the program.
class GracefulEnd {
public:
    virtual ~GracefulEnd() = default;
    // Called at each idle point while an end is asked for: true while it
    // is still at it.
    virtual bool end_by_itself() = 0;
};

// Keeps Ctrl-Break pressed while an end is asked for. Wherever the program
// waits — the title, the command loop, a file prompt, the start detector —
// Ctrl-Break leads to its exit command; at the title it is first the key
// that ends the title, so it is pressed again until the program is gone.
// With `graceful` it waits while that ends by itself, up to a bound of
// virtual time; a second signal does not wait.
class TerminationHook final : public IdleHook {
public:
    explicit TerminationHook(GracefulEnd* graceful = nullptr) : graceful_(graceful) {}
    void at_idle_point(pc::Machine& machine) override { take(machine, termination_requested()); }
    // `asked`: an end is asked for, by the process's request or another.
    void take(pc::Machine& machine, bool asked);

private:
    GracefulEnd* graceful_;
    pc::Cycles asked_at_ = 0;
    bool asked_ = false;
};

}  // namespace host
