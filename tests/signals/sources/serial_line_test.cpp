// The serial-line source over a scripted line: edges land between ticks at
// the moments they were seen, whether the driver waits for them or the
// line is polled.
#include "signals/sources/serial_line.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace signals {
namespace {

using namespace std::chrono_literals;

// A line whose level changes at scripted moments after `start`.
class ScriptedPort final : public ModemStatusPort {
public:
    struct Change {
        std::chrono::microseconds after{};
        bool asserted = false;
    };

    ScriptedPort(ModemStatusLine line, std::vector<Change> script, bool can_wait)
        : line_(line), script_(std::move(script)), can_wait_(can_wait) {}

    // Until the source has taken in the whole script.
    void wait_until_played() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return played_; });
    }

    bool waited() const {
        const std::lock_guard lock(mutex_);
        return waited_;
    }

    static inline const SteadyTime start = std::chrono::steady_clock::now();

    ModemStatus read() override {
        const std::lock_guard lock(mutex_);
        if (!waits_used_) {
            // Each poll a little later than the one before.
            now_ += 250us;
            while (next_ < script_.size() && script_[next_].after <= now_) {
                level_ = script_[next_++].asserted;
            }
            // Played once the poll that saw the last change has been taken in.
            if (next_ == script_.size()) {
                if (last_change_read_) mark_played();
                last_change_read_ = true;
            }
        }
        ModemStatus status{};
        status.at = start + now_;
        // The other lines change the other way: they must not be taken for this one.
        status.cts = status.dsr = status.dcd = status.ri = !level_;
        field(status) = level_;
        return status;
    }

    Wait wait_for_change(ModemStatusLine line) override {
        std::unique_lock lock(mutex_);
        waited_ = true;
        if (!can_wait_) return Wait::unsupported;
        EXPECT_EQ(line, line_);
        waits_used_ = true;
        if (next_ < script_.size() && !cancelled_) {
            now_ = script_[next_].after;
            level_ = script_[next_++].asserted;
            return Wait::changed;
        }
        mark_played();
        changed_.wait(lock, [this] { return cancelled_; });
        return Wait::cancelled;
    }

    void cancel_waits() override {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }

private:
    bool& field(ModemStatus& status) const {
        switch (line_) {
            case ModemStatusLine::cts: return status.cts;
            case ModemStatusLine::dsr: return status.dsr;
            case ModemStatusLine::dcd: return status.dcd;
            case ModemStatusLine::ri: return status.ri;
        }
        return status.cts;
    }

    void mark_played() {
        played_ = true;
        changed_.notify_all();
    }

    ModemStatusLine line_;
    std::vector<Change> script_;
    bool can_wait_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::chrono::microseconds now_{};
    bool level_ = false;
    bool played_ = false;
    bool cancelled_ = false;
    bool waited_ = false;
    bool waits_used_ = false;
    bool last_change_read_ = false;
};

// Virtual time `origin + ms` milliseconds, in whole cycles.
pc::Cycles at_ms(pc::Cycles origin, double ms) {
    return origin + static_cast<pc::Cycles>(ms * pc::k_timer_input_hz / 1000.0);
}

struct LineCase {
    const char* name;
    ModemStatusLine line;
    bool can_wait;
    bool invert;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class SerialLine : public testing::TestWithParam<LineCase> {};

TEST_P(SerialLine, ReadsGiveTheLevelAtTheirMomentBetweenAndAcrossEdges) {
    const LineCase c = GetParam();
    // A white phasing pulse (the line drops for 25 ms), then short detail.
    const std::vector<ScriptedPort::Change> script = {
        {10ms, true}, {500ms, false}, {525ms, true}, {530ms, false}, {532ms, true}};
    auto port = std::make_unique<ScriptedPort>(c.line, script, c.can_wait);
    ScriptedPort& scripted = *port;
    SerialLineSource source(std::move(port), c.line, c.invert);
    scripted.wait_until_played();

    // Virtual time 5,000,000 stands for the script's start.
    const pc::Cycles origin = 5'000'000;
    source.set_time_origin(ScriptedPort::start, origin);
    const std::uint8_t black = c.invert ? 0x00 : 0x80;
    const std::uint8_t white = c.invert ? 0x80 : 0x00;
    // Polling sees an edge up to one poll late; the reads keep 1 ms away.
    const std::pair<double, std::uint8_t> reads[] = {
        {0, white},     {9, white},     {11, black},    {250, black}, {499, black},
        {501, white},   {524, white},   {526, black},   {529, black}, {531, white},
        {533, black},   {5000, black},
    };
    for (const auto& [ms, expected] : reads) {
        EXPECT_EQ(source.port_value(at_ms(origin, ms)), expected) << ms << " ms";
    }
    EXPECT_EQ(source.error(), "");
    // A UART signals only RI's trailing edge: RI is always polled.
    EXPECT_EQ(scripted.waited(), c.line != ModemStatusLine::ri);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialLine,
    testing::Values(LineCase{"CtsWaited", ModemStatusLine::cts, true, false},
                    LineCase{"DsrWaitedInverted", ModemStatusLine::dsr, true, true},
                    LineCase{"DcdPolled", ModemStatusLine::dcd, false, false},
                    LineCase{"RiPolledThoughTheDriverWaits", ModemStatusLine::ri, true, false}),
    [](const testing::TestParamInfo<LineCase>& line_case) { return line_case.param.name; });

TEST(SerialLineBeforeReception, ReadsGiveTheLatestLevel) {
    auto port = std::make_unique<ScriptedPort>(
        ModemStatusLine::cts, std::vector<ScriptedPort::Change>{{1ms, true}}, true);
    ScriptedPort& scripted = *port;
    SerialLineSource source(std::move(port), ModemStatusLine::cts, false);
    scripted.wait_until_played();
    EXPECT_EQ(source.port_value(0), 0x80);
}

// A port that fails (unplugged) once its line has been seen asserted.
class FailingPort final : public ModemStatusPort {
public:
    ModemStatus read() override {
        ModemStatus status{};
        status.at = std::chrono::steady_clock::now();
        status.cts = true;
        return status;
    }
    Wait wait_for_change(ModemStatusLine) override {
        throw SerialLineError("cannot read the modem-status lines of /dev/ttyUSB0: Input/output error");
    }
    void cancel_waits() override {}
};

TEST(SerialLineThatFails, ReadsAsARecordingsEndFromTheFailureOnAndSaysWhy) {
    const SteadyTime before = std::chrono::steady_clock::now();
    SerialLineSource source(std::make_unique<FailingPort>(), ModemStatusLine::cts, false);
    const pc::Cycles origin = 1'000'000;
    source.set_time_origin(before, origin);
    EXPECT_EQ(source.port_value(origin), 0x80);  // before the failure: the line's level
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (source.error().empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(source.error(), "cannot read the modem-status lines of /dev/ttyUSB0: Input/output error");
    const pc::Cycles after = origin + 60 * pc::k_timer_input_hz;  // a minute on
    EXPECT_EQ(source.port_value(after), 0x00);
}

// A driver whose wait returns at once, every time (a line toggling at
// 10 kHz, or a driver that does not wait): the thread takes no more waits
// than it would take polls, and still follows the line.
class RestlessPort final : public ModemStatusPort {
public:
    ModemStatus read() override {
        ModemStatus status{};
        status.at = std::chrono::steady_clock::now();
        status.cts = (reads_.fetch_add(1) % 2) == 0;
        return status;
    }
    Wait wait_for_change(ModemStatusLine) override {
        waits_.fetch_add(1);
        return cancelled_.load() ? Wait::cancelled : Wait::changed;
    }
    void cancel_waits() override { cancelled_ = true; }
    std::uint64_t waits() const { return waits_.load(); }

private:
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<std::uint64_t> waits_{0};
    std::atomic<bool> cancelled_{false};
};

TEST(SerialLineThatNeverWaits, TakesItsWaitsNoOftenerThanPolls) {
    auto owned = std::make_unique<RestlessPort>();
    const RestlessPort& port = *owned;
    const SteadyTime start = std::chrono::steady_clock::now();
    std::uint64_t waits = 0;
    {
        SerialLineSource source(std::move(owned), ModemStatusLine::cts, false);
        std::this_thread::sleep_for(200ms);
        waits = port.waits();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // One a poll interval, and a few more for the first and the last.
    EXPECT_LE(waits, static_cast<std::uint64_t>(elapsed / SerialLineSource::k_poll_interval) + 10);
    EXPECT_GT(waits, 10U);
}

// The driver's wait for a change has no timeout: closing must break it off.
TEST(SerialLineOnARealPort, ClosesWhileTheDriverWaitsForAnEdge) {
    std::unique_ptr<ModemStatusPort> port;
    try {
        port = open_serial_port("/dev/ttyS0");
    } catch (const SerialLineError& error) {
        GTEST_SKIP() << error.what();
    }
    auto source = std::make_unique<SerialLineSource>(std::move(port), ModemStatusLine::cts, false);
    std::this_thread::sleep_for(50ms);  // the reader is in its wait by now
    EXPECT_EQ(source->error(), "");

    std::promise<void> closed;
    std::thread closer([&source, &closed] {
        source.reset();
        closed.set_value();
    });
    if (closed.get_future().wait_for(5s) != std::future_status::ready) {
        closer.detach();
        FAIL() << "the source did not close";
    }
    closer.join();
}

}  // namespace
}  // namespace signals
