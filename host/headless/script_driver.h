// Carries out a keyboard script at the machine's idle points, in virtual
// time. At each idle point exactly one thing happens: one timer interrupt
// of a wait in progress, or the next script line. Once the script is used
// up the machine runs on, one interrupt an idle point, while keys are
// queued, and is stopped at the first idle point with none. Asked to end by
// the host (SIGINT, SIGTERM, SIGHUP), it leaves the script and lets the
// program take its own way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/cli/script.h"
#include "host/run/idle_hook.h"
#include "host/run/termination.h"
#include "platform/pc/machine.h"

namespace host {

class ScriptDriver final : public pc::IdleDriver {
public:
    // `beside` follows the signal at every idle point (--ppm auto); it
    // types nothing and takes no idle point of the script's.
    explicit ScriptDriver(Script script, IdleHook* beside = nullptr)
        : script_(std::move(script)), beside_(beside) {}

    // Throws pc::MachineStopped when the script has run out, DumpError
    // when a dump line cannot be written.
    void idle_point(pc::Machine& machine) override;

private:
    Script script_;
    IdleHook* beside_;
    std::size_t position_ = 0;  // where in the script's text the next line begins
    std::uint64_t wait_remaining_ = 0;  // interrupts still due to a wait line
    TerminationHook termination_;
};

}  // namespace host
