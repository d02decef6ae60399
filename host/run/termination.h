// The host's requests to end a run: SIGINT, SIGTERM and SIGHUP to the
// process, or a front end closed by its user. Each is taken through the
// program's own way out (timer given back, display restored, clock set,
// closing notice), never by killing the emulated PC where it stands.
#pragma once

#include <csignal>

#include "host/run/idle_hook.h"

namespace host {

// SIGINT, SIGTERM and SIGHUP set the request instead of ending the process.
// Blocking reads are not restarted after them, so a wait for input ends.
void install_termination_signals();

void request_termination();
bool termination_requested();
// The signal that asked, or 0 (a front end asked, or nobody).
int termination_signal();

// Keeps Ctrl-Break pressed while an end is asked for. Wherever the program
// waits — the title, the command loop, a file prompt, the start detector —
// Ctrl-Break leads to its exit command; at the title it is first the key
// that ends the title, so it is pressed again until the program is gone.
class TerminationHook final : public IdleHook {
public:
    void at_idle_point(pc::Machine& machine) override;
};

}  // namespace host
