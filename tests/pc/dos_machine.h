// A pc::Machine for the BIOS and DOS tests, with an idle driver that
// carries out one planned step at each idle point and stops the machine
// when the plan is used up, so that a wait nobody answers ends the test.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pc/machine.h"

namespace dos_test {

class PlannedIdle final : public pc::IdleDriver {
public:
    using Step = std::function<void(pc::Machine&)>;

    PlannedIdle& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    PlannedIdle& then_keys(std::string keys) {
        return then([keys](pc::Machine& m) { m.keyboard.type(keys); });
    }
    PlannedIdle& then_tick() {
        return then([](pc::Machine& m) { m.deliver_timer_interrupt(); });
    }
    PlannedIdle& then_break() {
        return then([](pc::Machine& m) { m.keyboard.press_ctrl_break(); });
    }

    void idle_point(pc::Machine& machine) override {
        ++idle_points;
        if (steps_.empty()) throw pc::MachineStopped{};
        const Step step = std::move(steps_.front());
        steps_.pop_front();
        step(machine);
    }

    int idle_points = 0;

private:
    std::deque<Step> steps_;
};

inline pc::MachineConfig config_with(bool ansi = true, std::uint32_t rtc_start_seconds = 0) {
    pc::MachineConfig config;
    config.dos.ansi_installed = ansi;
    config.rtc_start_seconds = rtc_start_seconds;
    return config;
}

class DosMachine : public ::testing::Test {
protected:
    explicit DosMachine(const pc::MachineConfig& config = config_with()) : machine(config) {
        machine.set_idle_driver(&idle);
    }

    // Row `row` of the text screen, characters only, trailing blanks cut.
    std::string screen_row(int row) const {
        std::string text;
        for (int column = 0; column < pc::k_text_columns; ++column) {
            text.push_back(static_cast<char>(machine.text.read(cell(row, column))));
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    std::uint8_t attribute_at(int row, int column) const {
        return machine.text.read(static_cast<std::uint16_t>(cell(row, column) + 1));
    }
    static std::uint16_t cell(int row, int column) {
        return static_cast<std::uint16_t>(2 * (row * pc::k_text_columns + column));
    }
    void print(std::string text) {
        text.push_back('$');
        machine.dos.print_string(text.c_str());
    }
    std::string read_console(std::uint16_t count) {
        std::string buffer(count, '\0');
        const platform::dos::Result result = machine.dos.read_file(0, buffer.data(), count);
        EXPECT_FALSE(result.carry);
        buffer.resize(result.ax);
        return buffer;
    }

    PlannedIdle idle;
    pc::Machine machine;
};

// The program's Ctrl-C handler for the break tests: it counts and returns.
inline int g_breaks_handled = 0;
inline void count_break() { ++g_breaks_handled; }

inline void install_break_counter(pc::Machine& machine) {
    g_breaks_handled = 0;
    machine.dos.set_vector(0x23, machine.handler_address(count_break, "count_break"));
}

// The exit code of the process that `call` ends, or -1 when it returns.
template <typename Call>
int exit_code_of(Call&& call) {
    try {
        call();
    } catch (const pc::ProcessExit& exit) {
        return exit.code;
    }
    return -1;
}

}  // namespace dos_test
