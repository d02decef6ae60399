// An in-process front end for tests: at each idle point, the next timer
// interrupt of a wait in progress, else the next step; with no step left
// the machine is stopped where it stands. A step that queues no key (a look
// at the machine, a wait of 0) is followed at once by the next, since an
// idle point has to change what the program waits for.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/pc/machine.h"

namespace test_support {

class IdleScript final : public pc::IdleDriver {
public:
    void keys(std::string text) {
        steps_.push_back([text](pc::Machine& machine) { machine.keyboard.type(text); });
    }
    void wait(std::uint64_t interrupts) {
        steps_.push_back([this, interrupts](pc::Machine&) { waits_due_ = interrupts; });
    }
    void at_idle(std::function<void(pc::Machine&)> step) { steps_.push_back(std::move(step)); }

    void idle_point(pc::Machine& machine) override {
        for (;;) {
            if (waits_due_ > 0) {
                --waits_due_;
                machine.deliver_timer_interrupt();
                return;
            }
            if (steps_.empty()) throw pc::MachineStopped{};
            const auto step = std::move(steps_.front());
            steps_.pop_front();
            step(machine);
            if (!machine.keyboard.empty()) return;
        }
    }

private:
    std::deque<std::function<void(pc::Machine&)>> steps_;
    std::uint64_t waits_due_ = 0;
};

}  // namespace test_support
