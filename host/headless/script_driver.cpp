#include "host/headless/script_driver.h"

#include "host/dump/dump.h"
#include "host/run/termination.h"

namespace host {

void ScriptDriver::idle_point(pc::Machine& machine) {
    if (beside_) beside_->at_idle_point(machine);
    // Asked to end: the script no longer counts; time runs on, one
    // interrupt an idle point, until the program has taken its way out.
    if (termination_requested()) {
        termination_.at_idle_point(machine);
        machine.deliver_timer_interrupt();
        return;
    }
    if (wait_remaining_ > 0) {
        --wait_remaining_;
        machine.deliver_timer_interrupt();
        return;
    }
    while (const std::optional<ScriptLine> next = script_.next(position_)) {
        const ScriptLine& line = *next;
        switch (line.command) {
        case ScriptLine::Command::wait:
            // "wait 0" takes no idle point: the next line is due at this one.
            if (line.count == 0) continue;
            wait_remaining_ = line.count - 1;
            machine.deliver_timer_interrupt();
            return;
        case ScriptLine::Command::keys:
            machine.keyboard.type(line.text);
            return;
        case ScriptLine::Command::ctrl_break:
            machine.bios.ctrl_break();
            return;
        case ScriptLine::Command::dump:
            write_dump(line.text, machine, {DumpMoment::Ended::running, std::nullopt});
            return;
        }
    }
    if (machine.keyboard.empty()) throw pc::MachineStopped{};
    machine.deliver_timer_interrupt();
}

}  // namespace host
