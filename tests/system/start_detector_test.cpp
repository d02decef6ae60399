// The start detector on the emulated PC: its counting handlers on vector 8,
// ticks and keys delivered at the idle points of its waiting loops.
#include "receiver/start_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"
#include "system/receiver_fixture.h"

namespace {

using receiver_test::constant;
using receiver_test::Run;
using receiver_test::runs;
using velmoranth::state;

// What the detector's loop had in front of it at one idle point.
struct Seen {
    std::string vector8;
    std::uint8_t match_count = 0;
    std::uint8_t miss_count = 0;
    std::uint8_t receiving = 0;
};

// At each idle point: records what it finds, then either types the keys
// that `keys_for` gives for it or delivers one timer interrupt. Stops the
// machine after `limit` idle points, so that a wait that never ends shows.
class TestIdleDriver final : public pc::IdleDriver {
public:
    using Keys = std::function<std::string(const Seen&)>;

    void idle_point(pc::Machine& machine) override {
        const Seen now{machine.vector_name(machine.memory.vector(8)), state.match_count,
                       state.miss_count, state.receiving};
        seen.push_back(now);
        if (seen.size() > limit) throw pc::MachineStopped{};
        if (break_at && break_at(now)) {
            machine.bios.ctrl_break();
            return;
        }
        const std::string keys = keys_for ? keys_for(now) : std::string{};
        if (!keys.empty()) {
            machine.keyboard.type(keys);
            return;
        }
        ++ticks_to[now.vector8];
        machine.deliver_timer_interrupt();
    }

    Keys keys_for;
    std::function<bool(const Seen&)> break_at;
    std::size_t limit = 10'000;
    std::vector<Seen> seen;
    std::map<std::string, std::uint64_t> ticks_to;  // by the handler in vector 8
};

class StartDetectorTest : public receiver_test::ReceiverTest {
protected:
    StartDetectorTest() {
        machine.set_idle_driver(&driver);
        velmoranth::install_plot_handler();
        // Reception running somewhere in the middle of the picture.
        state.receiving = 1;
        state.write_offset = 0x1234;
        state.pixel_mask = 0x10;
        state.row_bytes = 17;
        state.row_repeat = 1;
        state.skip_count = 99;
        state.lines_per_row = 3;
        state.match_count = 7;
        state.miss_count = 9;
    }

    pc::Machine::Ended detect() { return machine.run(&velmoranth::await_start_signal).ended; }

    // Reception running again where it stood, nothing drawn meanwhile.
    void expect_started() {
        EXPECT_EQ(state.receiving, 1);
        EXPECT_EQ(vector8(), "plot_tick");
        EXPECT_EQ(state.match_count, 0);
        EXPECT_EQ(state.miss_count, 0);
        EXPECT_EQ(state.write_offset, 0x1234);
        EXPECT_EQ(state.pixel_mask, 0x10);
        EXPECT_EQ(state.row_bytes, 17);
        EXPECT_EQ(state.row_repeat, 1);
        EXPECT_EQ(state.skip_count, 99);
        EXPECT_EQ(driver.ticks_to.count("plot_tick"), 0u);
        for (std::size_t plane = 0; plane < 4; ++plane) {
            const auto& bytes = machine.ega.memory.plane(plane);
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
                << "plane " << plane;
        }
        // The detector's own ticks were all acknowledged.
        EXPECT_EQ(machine.pic.state().eoi_count, machine.ticks());
    }

    std::uint64_t ticks_to(const std::string& handler) const {
        const auto found = driver.ticks_to.find(handler);
        return found == driver.ticks_to.end() ? 0 : found->second;
    }

    TestIdleDriver driver;
};

TEST_F(StartDetectorTest, StopsReceptionAndZeroesTheCountsBeforeCounting) {
    source.set_level(runs({{150, true}}));
    ASSERT_EQ(detect(), pc::Machine::Ended::exit);
    ASSERT_FALSE(driver.seen.empty());
    EXPECT_EQ(driver.seen.front().vector8, "count_tick_a");
    EXPECT_EQ(driver.seen.front().match_count, 0);
    EXPECT_EQ(driver.seen.front().miss_count, 0);
    for (const Seen& seen : driver.seen) EXPECT_EQ(seen.receiving, 0);
    expect_started();
}

struct SignalCase {
    const char* name = "";
    std::vector<Run> signal;       // clear after it
    std::uint64_t phase_1_ticks = 0;  // including the one of the check between the phases
    std::uint64_t phase_2_ticks = 0;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class StartSignalTest : public StartDetectorTest, public ::testing::WithParamInterface<SignalCase> {};

// Every pass of a waiting loop takes exactly one tick, so the phases end on
// the tick that brings a count to its target.
TEST_P(StartSignalTest, PhasesEndOnTheTickThatCompletesThem) {
    source.set_level(runs(GetParam().signal));
    ASSERT_EQ(detect(), pc::Machine::Ended::exit);
    EXPECT_EQ(ticks_to("count_tick_a"), GetParam().phase_1_ticks);
    EXPECT_EQ(ticks_to("count_tick_b"), GetParam().phase_2_ticks);
    EXPECT_TRUE(machine.keyboard.empty());
    expect_started();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StartSignalTest,
    ::testing::Values(
        SignalCase{"set_at_once", {{150, true}}, 151, 20},
        SignalCase{"after_39_clear", {{39, false}, {150, true}}, 190, 20},
        SignalCase{"set_not_consecutive", {{100, true}, {39, false}, {50, true}}, 190, 20},
        SignalCase{"fortieth_clear_zeroes", {{39, false}, {149, true}, {1, false}, {150, true}},
                   340, 20},
        // The window after phase 1's last tick: 20 clear with set ones among them.
        SignalCase{"window_with_two_set",
                   {{150, true}, {1, false}, {10, false}, {1, true}, {5, false}, {1, true}},
                   151, 22},
        SignalCase{"window_with_three_set_thrown_away",
                   {{150, true}, {1, false}, {10, false}, {3, true}}, 151, 23 + 20},
        SignalCase{"set_just_after_window_start",
                   {{150, true}, {1, true}, {3, true}, {20, false}}, 151, 23 + 20}),
    [](const ::testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.name); });

TEST_F(StartDetectorTest, AKeyInPhaseOneStartsReceptionAndStaysQueued) {
    // Input clear throughout: the counts are zeroed every 40 ticks.
    source.set_level(constant(false));
    driver.keys_for = [this](const Seen&) { return driver.seen.size() == 101 ? "b" : ""; };
    ASSERT_EQ(detect(), pc::Machine::Ended::exit);
    ASSERT_EQ(driver.seen.size(), 101u);
    for (std::size_t point = 0; point < 100; ++point) {
        EXPECT_EQ(driver.seen[point].miss_count, static_cast<std::uint8_t>(point % 40)) << "idle point " << point;
        EXPECT_EQ(driver.seen[point].match_count, 0);
    }
    EXPECT_EQ(ticks_to("count_tick_a"), 100u);
    EXPECT_EQ(ticks_to("count_tick_b"), 0u);
    EXPECT_EQ(machine.keyboard.queued(), std::deque<std::uint8_t>{'b'});
    expect_started();
}

TEST_F(StartDetectorTest, AKeyBetweenThePhasesStartsReceptionWithoutPhaseTwo) {
    source.set_level(constant(true));
    driver.keys_for = [](const Seen& seen) { return seen.match_count == 150 ? "g" : ""; };
    ASSERT_EQ(detect(), pc::Machine::Ended::exit);
    EXPECT_EQ(ticks_to("count_tick_a"), 150u);
    EXPECT_EQ(ticks_to("count_tick_b"), 0u);
    EXPECT_EQ(machine.keyboard.queued(), std::deque<std::uint8_t>{'g'});
    expect_started();
}

// With the input set throughout, the window never comes: match_count stays
// 0 and miss_count wraps every 256 ticks. A key typed meanwhile is not
// looked at and stays queued; Ctrl-Break ends the wait, and DOS still holds
// the press for the command loop.
TEST_F(StartDetectorTest, CtrlBreakIsTheWayOutOfPhaseTwoAndKeysStayQueued) {
    source.set_level(constant(true));
    constexpr std::uint64_t k_key_tick = 300;
    constexpr std::uint64_t k_break_tick = 600;
    const auto in_phase_2_at = [this](std::uint64_t tick) {
        return [this, tick](const Seen& seen) {
            return seen.vector8 == "count_tick_b" && ticks_to("count_tick_b") == tick;
        };
    };
    const auto key_now = in_phase_2_at(k_key_tick);
    bool typed = false;
    driver.keys_for = [key_now, &typed](const Seen& seen) {
        if (typed || !key_now(seen)) return "";
        typed = true;
        return "a";
    };
    driver.break_at = in_phase_2_at(k_break_tick);
    ASSERT_EQ(detect(), pc::Machine::Ended::exit);
    std::uint64_t phase_2_point = 0;
    for (const Seen& seen : driver.seen) {
        if (seen.vector8 != "count_tick_b") continue;
        EXPECT_EQ(seen.match_count, 0);
        // The key's idle point delivered no tick, so from there on the
        // count runs one idle point behind.
        const std::uint64_t ticks_seen = phase_2_point <= k_key_tick ? phase_2_point : phase_2_point - 1;
        EXPECT_EQ(seen.miss_count, static_cast<std::uint8_t>(ticks_seen % 256)) << "phase 2 idle point " << phase_2_point;
        ++phase_2_point;
    }
    EXPECT_EQ(phase_2_point, k_break_tick + 2);
    EXPECT_EQ(ticks_to("count_tick_b"), k_break_tick);
    EXPECT_EQ(machine.keyboard.queued(), std::deque<std::uint8_t>{'a'});
    EXPECT_TRUE(machine.keyboard.ctrl_break_pending());
    expect_started();
}

// A Ctrl-Break from before the wait (the BIOS never clears its flag) does
// not end it.
TEST_F(StartDetectorTest, AnEarlierCtrlBreakDoesNotEndPhaseTwo) {
    source.set_level(constant(true));
    machine.memory.set_bda8(pc::k_bda_break, 0x80);
    driver.limit = 1'000;
    EXPECT_EQ(detect(), pc::Machine::Ended::stopped);
    EXPECT_EQ(vector8(), "count_tick_b");
}

TEST_F(StartDetectorTest, WithoutAKeyOrAWindowPhaseTwoWaitsOn) {
    source.set_level(constant(true));
    driver.limit = 2'000;
    EXPECT_EQ(detect(), pc::Machine::Ended::stopped);
    EXPECT_EQ(vector8(), "count_tick_b");
    EXPECT_EQ(state.receiving, 0);
    EXPECT_EQ(ticks_to("count_tick_b"), 2'000u - 151u);
}

}  // namespace
