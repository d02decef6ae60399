// The receiver run in-process on a fresh emulated PC, with keys typed at
// its idle points.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "control/start_up.h"
#include "platform/pc/machine.h"
#include "receiver/program_state.h"

namespace control_tests {

// At each idle point the next step: keys typed, or a check of the machine
// as the program left it there; with none left, the machine is stopped
// where it stands.
class KeyScript final : public pc::IdleDriver {
public:
    void keys(std::string text) {
        steps_.push_back([text](pc::Machine& machine) { machine.keyboard.type(text); });
    }
    void at_idle(std::function<void(pc::Machine&)> check) { steps_.push_back(std::move(check)); }

    void idle_point(pc::Machine& machine) override {
        // A check queues nothing, and an idle point must change what the
        // program waits for, so it carries on to the next step.
        do {
            if (steps_.empty()) throw pc::MachineStopped{};
            const auto step = std::move(steps_.front());
            steps_.pop_front();
            step(machine);
        } while (machine.keyboard.empty());
    }

private:
    std::deque<std::function<void(pc::Machine&)>> steps_;
};

class ProgramFixture : public testing::Test {
protected:
    // A machine with `config`, current for the platform calls, and the
    // program's record at its start values.
    pc::Machine& boot(const pc::MachineConfig& config = {}) {
        machine_ = std::make_unique<pc::Machine>(config);
        pc::set_current_machine(machine_.get());
        machine_->set_idle_driver(&script);
        velmoranth::state = {};
        return *machine_;
    }
    pc::Machine::RunResult run_program() { return machine_->run(&velmoranth::start_up); }

    pc::Machine& machine() { return *machine_; }
    void TearDown() override { pc::set_current_machine(nullptr); }

    KeyScript script;

private:
    std::unique_ptr<pc::Machine> machine_;
};

}  // namespace control_tests
