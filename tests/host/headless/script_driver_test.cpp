// The script driver's accounting of idle points, with small test programs
// run on the emulated PC in place of the receiver.
#include "host/headless/script_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/runner.h"

namespace host {
namespace {

// What the test programs saw; they are plain functions, as a DOS program's
// entry is, so they report through these.
std::vector<std::uint64_t> g_ticks_seen;
int g_handler_calls = 0;
int g_polls = 0;

pc::Machine& machine() { return pc::current_machine(); }

// Idles for ever, noting the tick count each time an idle point returns.
void idle_for_ever() {
    for (;;) {
        platform::idle();
        g_ticks_seen.push_back(machine().ticks());
    }
}

class ScriptDriverTest : public testing::Test {
protected:
    void SetUp() override {
        g_ticks_seen.clear();
        g_handler_calls = 0;
        g_polls = 0;
        pc::MachineConfig config;
        config.dos.current_directory = directory_.path();
        machine_ = std::make_unique<pc::Machine>(config);
    }

    pc::Machine::RunResult run(Script script, void (*entry)()) {
        ScriptDriver driver(std::move(script));
        machine_->set_idle_driver(&driver);
        const auto result = machine_->run(entry);
        machine_->set_idle_driver(nullptr);
        return result;
    }

    test_support::TempDir directory_;
    std::unique_ptr<pc::Machine> machine_;
};

class WaitLine : public ScriptDriverTest, public testing::WithParamInterface<std::uint64_t> {};

TEST_P(WaitLine, DeliversExactlyNInterruptsOneAnIdlePoint) {
    const std::uint64_t n = GetParam();
    const auto result = run(parse_script("wait " + std::to_string(n), LineBreaks::newlines),
                            idle_for_ever);
    EXPECT_EQ(result.ended, pc::Machine::Ended::stopped);
    EXPECT_EQ(machine_->ticks(), n);
    // The BIOS handler took each one and sent its end of interrupt.
    EXPECT_EQ(machine_->pic.state().eoi_count, n);
    // One interrupt each time the program idled; the stop came at the next idle.
    ASSERT_EQ(g_ticks_seen.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(g_ticks_seen[i], i + 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, WaitLine, testing::Values(1u, 2u, 1000u),
                         [](const auto& test) { return "wait_" + std::to_string(test.param); });

TEST_F(ScriptDriverTest, ConsecutiveWaitsAddUp) {
    run(parse_script("wait 2;wait 3", LineBreaks::newlines_and_semicolons), idle_for_ever);
    EXPECT_EQ(machine_->ticks(), 5u);
    EXPECT_EQ(g_ticks_seen.size(), 5u);
}

TEST_F(ScriptDriverTest, AnEmptyScriptStopsAtTheFirstIdlePoint) {
    const auto result = run({}, idle_for_ever);
    EXPECT_EQ(result.ended, pc::Machine::Ended::stopped);
    EXPECT_EQ(machine_->ticks(), 0u);
    EXPECT_TRUE(g_ticks_seen.empty());
}

TEST_F(ScriptDriverTest, InterruptsGoToWhateverHandlerVector8Holds) {
    run(parse_script("wait 3", LineBreaks::newlines), [] {
        platform::dos::set_vector(8, platform::handler_address(
                                         [] {
                                             ++g_handler_calls;
                                             platform::out8(0x20, 0x20);
                                         },
                                         "count_test"));
        idle_for_ever();
    });
    EXPECT_EQ(g_handler_calls, 3);
    EXPECT_EQ(machine_->ticks(), 3u);
    // The BIOS count stood still: its handler never ran.
    EXPECT_EQ(machine_->vector_name(machine_->memory.vector(8)), "count_test");
}

// Polls AH=0Bh until a key is there, reads it, then polls on.
void poll_then_read() {
    while (!platform::dos::key_waiting()) ++g_polls;
    g_ticks_seen.push_back(machine().ticks());
    g_ticks_seen.push_back(platform::dos::read_key());
    for (;;) platform::dos::key_waiting();
}

TEST_F(ScriptDriverTest, AKeyQueuedAtAnIdlePointIsSeenByTheSameKeyCheck) {
    const auto result =
        run(parse_script("wait 2;keys x", LineBreaks::newlines_and_semicolons), poll_then_read);
    // Two checks answered "none" during the wait; the third queued x and saw it.
    EXPECT_EQ(g_polls, 2);
    ASSERT_EQ(g_ticks_seen.size(), 2u);
    EXPECT_EQ(g_ticks_seen[0], 2u);
    EXPECT_EQ(g_ticks_seen[1], std::uint64_t{'x'});
    // The script was used up and no key was left: stopped at the next check.
    EXPECT_EQ(result.ended, pc::Machine::Ended::stopped);
    EXPECT_EQ(machine_->ticks(), 2u);
}

TEST_F(ScriptDriverTest, WaitZeroTakesNoIdlePoint) {
    run(parse_script("wait 0;keys x;wait 0;wait 0;break", LineBreaks::newlines_and_semicolons), [] {
        platform::idle();  // wait 0, then keys at this same idle point
        g_ticks_seen.push_back(machine().ticks());
        g_ticks_seen.push_back(machine().keyboard.queued().size());
        machine().keyboard.flush();
        platform::idle();  // two more wait 0, then break
        g_ticks_seen.push_back(machine().ticks());
        g_ticks_seen.push_back(machine().keyboard.take_ctrl_break());
        idle_for_ever();
    });
    EXPECT_EQ(g_ticks_seen, (std::vector<std::uint64_t>{0, 1, 0, 1}));
    EXPECT_EQ(machine_->ticks(), 0u);
}

TEST_F(ScriptDriverTest, OnceUsedUpTheMachineRunsOnWhileKeysAreQueued) {
    const auto result = run(parse_script("keys ab", LineBreaks::newlines), [] {
        for (;;) {
            platform::idle();
            g_ticks_seen.push_back(machine().ticks());
            // The program takes a key only every other idle point.
            if (machine().ticks() % 2 == 1) machine().keyboard.take();
        }
    });
    // keys (no tick), tick 1 (a taken), tick 2, tick 3 (b taken), then stopped.
    EXPECT_EQ(g_ticks_seen, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(result.ended, pc::Machine::Ended::stopped);
    EXPECT_EQ(machine_->ticks(), 3u);
}

TEST_F(ScriptDriverTest, BreakPressesCtrlBreakAndTakesOneIdlePoint) {
    run(parse_script("break;wait 1", LineBreaks::newlines_and_semicolons), [] {
        platform::idle();
        g_ticks_seen.push_back(machine().ticks());
        g_ticks_seen.push_back(machine().keyboard.ctrl_break_pending());
        machine().keyboard.take_ctrl_break();
        idle_for_ever();
    });
    EXPECT_EQ(g_ticks_seen, (std::vector<std::uint64_t>{0, 1, 1}));
}

TEST_F(ScriptDriverTest, DumpWritesNowTakesOneIdlePointAndRunsOn) {
    const test_support::TempDir dumps;
    const auto result =
        run(parse_script("wait 2\ndump " + (dumps / "mid").string() + "\nwait 1", LineBreaks::newlines),
            idle_for_ever);
    EXPECT_EQ(g_ticks_seen, (std::vector<std::uint64_t>{1, 2, 2, 3}));
    EXPECT_EQ(result.ended, pc::Machine::Ended::stopped);

    const test_support::Dump dump = test_support::read_dump(dumps / "mid");
    EXPECT_EQ(dump.machine["ended"], "running");
    EXPECT_TRUE(dump.machine["exit_code"].is_null());
    EXPECT_EQ(dump.machine["ticks"], 2);
}

}  // namespace
}  // namespace host
