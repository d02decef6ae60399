// The receiver run in-process on a fresh emulated PC, with keys typed at
// its idle points.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "control/start_up.h"
#include "platform/pc/machine.h"
#include "receiver/program_state.h"
#include "support/idle_script.h"

namespace control_tests {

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

    test_support::IdleScript script;

private:
    std::unique_ptr<pc::Machine> machine_;
};

}  // namespace control_tests
