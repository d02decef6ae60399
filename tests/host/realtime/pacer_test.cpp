// The real-time pacer: one tick at most an idle point, none before its
// clock says so, none skipped, keys seen at once, and a closed front end
// taking the program's own way out.
#include "host/realtime/pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "control/start_up.h"
#include "platform/platform.h"
#include "receiver/program_state.h"
#include "signals/sources/source_clock.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// What the test programs saw after each idle point; they are plain
// functions, as a DOS program's entry is, so they report through these.
struct Seen {
    std::uint64_t ticks = 0;
    TimePoint at{};
    pc::Cycles now = 0;
};
std::vector<Seen> g_seen;
std::size_t g_idle_points = 0;

class FakeFrontEnd final : public FrontEnd {
public:
    void poll_input(pc::Machine& machine) override {
        if (on_poll) on_poll(machine);
    }
    void present(const pc::Machine& machine, const PacerStatus&) override {
        ++presents;
        // The pacer looked at its clock after the last idle point returned
        // and after the last wait, and within a frame of the wait it shows
        // no tick due then before the ticks due before it.
        const TimePoint idle_returned = g_seen.empty() ? TimePoint{} : g_seen.back().at;
        const bool after_a_wait = waits > 0 && SteadyClock::now() - woke < Pacer::k_frame_interval;
        shown.push_back({machine.ticks(), std::max(idle_returned, woke), after_a_wait});
    }
    void wait_for_input(TimePoint deadline) override {
        ++waits;
        std::this_thread::sleep_until(deadline);
        woke = SteadyClock::now();
    }
    bool close_requested() const override { return close; }

    struct Frame {
        std::uint64_t ticks = 0;
        TimePoint seen_by{};  // no later than the pacer's look at the clock
        bool after_a_wait = false;
    };
    std::function<void(pc::Machine&)> on_poll;
    std::vector<Frame> shown;
    int presents = 0;
    int waits = 0;
    TimePoint woke{};
    bool close = false;
};

class NamedReport final : public SourceReport {
public:
    void report(pc::Cycles, SourceStatus& status) const override { status.name = "test"; }
};

// A capture device whose samples arrive a block at each wait.
class FakeLiveStream final : public signals::LiveStream {
public:
    static constexpr std::uint32_t k_rate_hz = 8000;
    static constexpr std::uint64_t k_block = 80;

    std::uint32_t rate_hz() const override { return k_rate_hz; }
    std::size_t read(std::span<float>) override { return 0; }
    std::uint64_t samples_captured() const override { return captured; }
    bool wait_for_samples(std::uint64_t count, std::chrono::milliseconds) override {
        ++waits;
        captured += k_block;
        return captured >= count;
    }
    std::uint64_t overrun_samples() const override { return 0; }
    bool stopped() const override { return false; }

    std::uint64_t captured = 0;
    int waits = 0;
};

pc::Machine& machine() { return pc::current_machine(); }

void idle_n_times() {
    for (std::size_t i = 0; i < g_idle_points; ++i) {
        platform::idle();
        g_seen.push_back({machine().ticks(), SteadyClock::now(), machine().now()});
    }
    platform::dos::exit(0);
}

void wait_for_a_key() {
    while (!platform::dos::key_waiting()) {
    }
    g_seen.push_back({machine().ticks(), SteadyClock::now(), machine().now()});
    platform::dos::exit(7);
}

class PacerTest : public testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        machine_ = std::make_unique<pc::Machine>(pc::MachineConfig{});
        velmoranth::state = {};
    }
    pc::Machine::RunResult run(PaceClock& clock, void (*entry)()) {
        Pacer pacer(clock, front_end, {}, report_);
        machine_->set_idle_driver(&pacer);
        const auto result = machine_->run(entry);
        machine_->set_idle_driver(nullptr);
        late_ = pacer.status().late;
        return result;
    }
    void expect_one_tick_an_idle_point() const {
        for (std::size_t i = 0; i < g_seen.size(); ++i) EXPECT_EQ(g_seen[i].ticks, i + 1);
    }

    FakeFrontEnd front_end;
    std::unique_ptr<pc::Machine> machine_;
    std::chrono::nanoseconds late_{0};

private:
    NamedReport report_;
};

TEST_F(PacerTest, UnpacedDeliversOneTickAtEveryIdlePointWithoutSleeping) {
    UnpacedClock clock([] { return true; });
    g_idle_points = 5000;
    EXPECT_EQ(run(clock, idle_n_times).exit_code, 0);
    ASSERT_EQ(g_seen.size(), 5000u);
    expect_one_tick_an_idle_point();
    EXPECT_EQ(front_end.waits, 0);
}

TEST_F(PacerTest, NoTickComesBeforeItsMomentOnTheScaledWallClock) {
    // At 1,000 times real time the BIOS's 18.2 ticks a second come every
    // 55 us: 400 of them take about 22 ms.
    const TimePoint start = SteadyClock::now();
    WallClock clock(start, 0, Speed::from_factor(1000));
    g_idle_points = 400;
    run(clock, idle_n_times);
    ASSERT_EQ(g_seen.size(), 400u);
    expect_one_tick_an_idle_point();
    for (const Seen& seen : g_seen) ASSERT_GE(seen.at, clock.wall_time_of(seen.now));
    EXPECT_GE(g_seen.back().at - start, 400 * 65'536 * 1'000'000ns / 1'193'182 / 1000);
    EXPECT_GT(front_end.waits, 0);
}

TEST_F(PacerTest, OnTheWallClockTheHostWakesOnceAFrameAndEachFrameShowsEveryTickDue) {
    // At 100 times real time 400 BIOS ticks come in 220 ms, 550 us apart
    // (time enough for a slow host to keep up): they wait for the frame,
    // 13 of them, not each for its moment.
    const TimePoint start = SteadyClock::now();
    WallClock clock(start, 0, Speed::from_factor(100));
    g_idle_points = 400;
    run(clock, idle_n_times);
    ASSERT_EQ(g_seen.size(), 400u);
    expect_one_tick_an_idle_point();
    EXPECT_LE(front_end.waits, 20);
    const auto due_by = [&clock](TimePoint at) {
        std::uint64_t ticks = 0;
        while (clock.wall_time_of((ticks + 1) * 65'536) <= at) ++ticks;
        return ticks;
    };
    // A loaded host may show the whole batch in one frame, and one that
    // took more than a frame to catch up shows what it had.
    std::size_t checked = 0;
    for (const FakeFrontEnd::Frame& frame : front_end.shown) {
        if (!frame.after_a_wait) continue;
        EXPECT_GE(frame.ticks, due_by(frame.seen_by));
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(PacerTest, TicksThatFellDueMeanwhileFollowOneAnIdlePointInOrder) {
    // Started a second ago at real time: 18 BIOS ticks are overdue.
    const TimePoint before = SteadyClock::now();
    WallClock clock(before - 1s, 0, Speed{});
    g_idle_points = 10;
    run(clock, idle_n_times);
    const TimePoint after = SteadyClock::now();
    ASSERT_EQ(g_seen.size(), 10u);
    expect_one_tick_an_idle_point();
    EXPECT_EQ(front_end.waits, 0);
    // The tenth, due 10 x 54.9 ms after the start, was taken during the run,
    // however long a loaded host made that; the frame that shows it is on time.
    const TimePoint tenth_due = clock.wall_time_of(10 * 65'536);
    EXPECT_GE(late_, before - tenth_due - Pacer::k_frame_interval);
    EXPECT_LE(late_, after - tenth_due - Pacer::k_frame_interval);
    EXPECT_GT(late_, 400ms);
}

TEST_F(PacerTest, TheSpeedIsAnExactRatio) {
    const TimePoint start{};
    const WallClock clock(start, 1'193'182, Speed::from_factor(2.5));
    EXPECT_EQ(clock.wall_time_of(1'193'182), start);
    EXPECT_EQ(clock.wall_time_of(1'193'182 + 5 * 1'193'182), start + 2s);
    EXPECT_EQ(Speed::from_factor(0.01).thousandths, 10u);
}

TEST_F(PacerTest, AKeyTypedAtAnIdlePointIsSeenThereWithoutATick) {
    UnpacedClock clock([] { return true; });
    front_end.on_poll = [](pc::Machine& m) {
        if (m.keyboard.empty()) m.keyboard.type("x");
    };
    EXPECT_EQ(run(clock, wait_for_a_key).exit_code, 7);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].ticks, 0u);
}

TEST_F(PacerTest, UnpacedFollowsTheWallClockOnceTheRecordingHasEnded) {
    UnpacedClock clock([this] { return machine_->ticks() < 10; });
    g_idle_points = 20;
    run(clock, idle_n_times);
    ASSERT_EQ(g_seen.size(), 20u);
    expect_one_tick_an_idle_point();
    // After the end the BIOS's ticks come 54.9 ms apart, each taken within
    // a frame after its moment.
    EXPECT_GE(g_seen[19].at - g_seen[11].at, 8 * 54ms - Pacer::k_frame_interval);
}

TEST_F(PacerTest, OnACaptureClockATickWaitsForTheSampleItsMomentReads) {
    FakeLiveStream stream;
    signals::SourceClock samples(FakeLiveStream::k_rate_hz);
    CaptureClock clock(stream, [&samples](pc::Cycles now) { return samples.sample_at(now); });
    g_idle_points = 200;
    run(clock, idle_n_times);
    ASSERT_EQ(g_seen.size(), 200u);
    expect_one_tick_an_idle_point();
    // 200 BIOS ticks span 10.98 s: 87,857 samples, a block of 80 a wait.
    EXPECT_GE(stream.captured, samples.sample_at(g_seen.back().now) + 1);
    EXPECT_LT(stream.captured, samples.sample_at(g_seen.back().now) + 1 + FakeLiveStream::k_block);
    EXPECT_GE(stream.waits, 1000);
}

// ---- closing: the real program from wherever it waits ----

struct CloseCase {
    const char* name;
    const char* keys;       // typed at the first poll
    std::uint8_t signal;    // what the game port reads
    const char* vector8;    // the timer handler when the close comes
};
void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class ConstantSource final : public signals::SignalSource {
public:
    explicit ConstantSource(std::uint8_t value) : value_(value) {}
    std::uint8_t port_value(pc::Cycles) override { return value_; }

private:
    std::uint8_t value_;
};

class PacerClose : public PacerTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(PacerClose, RunsTheProgramsExitPath) {
    const CloseCase& where = GetParam();
    ConstantSource source(where.signal);
    machine_->game_port.connect(&source);
    pc::set_current_machine(machine_.get());
    UnpacedClock clock([] { return true; });
    std::string vector_at_close;
    bool typed = false;
    front_end.on_poll = [&](pc::Machine& m) {
        if (!typed) m.keyboard.type(where.keys);
        typed = true;
        if (!front_end.close && m.ticks() > 2000) {
            front_end.close = true;
            vector_at_close = m.vector_name(m.memory.vector(8));
        }
    };
    const auto result = run(clock, velmoranth::start_up);
    pc::set_current_machine(nullptr);
    EXPECT_EQ(result.ended, pc::Machine::Ended::exit);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(vector_at_close, where.vector8);
    EXPECT_EQ(machine_->vector_name(machine_->memory.vector(8)), "bios");
    EXPECT_EQ(machine_->pit.state().divisor, 0);
    EXPECT_EQ(machine_->ega.mode(), pc::VideoMode::text_80x25);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PacerClose,
    testing::Values(CloseCase{"title", "", 0x00, "bios"},
                    CloseCase{"command_loop", "\r", 0x00, "plot_tick"},
                    CloseCase{"file_prompt", "\rw", 0x00, "bios"},
                    CloseCase{"set_stretch", "\ra", 0x00, "count_tick_a"},
                    CloseCase{"clear_window", "\ra", 0x80, "count_tick_b"}),
    [](const testing::TestParamInfo<CloseCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace host
