#include "host/realtime/pacer.h"

#include <algorithm>
#include <cmath>

namespace host {

void report_tuning(const signals::DemodulatedSource& source, SourceStatus& status) {
    if (const double offset = source.offset_hz(); std::abs(offset) >= 0.5) status.offset_hz = offset;
    status.carrier_hz = source.carrier_hz();
}

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t k_nanoseconds_per_second = 1'000'000'000;
constexpr std::chrono::seconds k_late_window{1};
// A capture wait is cut this short so that input is taken meanwhile.
constexpr std::chrono::milliseconds k_capture_wait{4};

std::chrono::nanoseconds since(TimePoint then, TimePoint now) {
    return now > then ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - then)
                      : std::chrono::nanoseconds{0};
}

// What the program would notice at its next keyboard check.
struct InputMark {
    std::size_t keys = 0;
    bool ctrl_break = false;
    bool operator==(const InputMark&) const = default;
};

InputMark input_mark(const pc::Machine& machine) {
    return {machine.keyboard.queued().size(), machine.keyboard.ctrl_break_pending()};
}

}  // namespace

Speed Speed::from_factor(double factor) {
    return {static_cast<std::uint64_t>(std::max(1LL, std::llround(factor * 1000.0)))};
}

// ---- WallClock ----

WallClock::WallClock(TimePoint start, pc::Cycles start_cycles, Speed speed)
    : start_(start), start_cycles_(start_cycles), speed_(speed), mapped_moment_(start_cycles),
      mapped_time_(start) {}

TimePoint WallClock::wall_time_of(pc::Cycles moment) const {
    if (moment <= start_cycles_) return start_;
    if (moment == mapped_moment_) return mapped_time_;
    // Wall nanoseconds = virtual cycles / timer rate / speed, in integers.
    const Wide numerator = Wide{moment - start_cycles_} * k_nanoseconds_per_second * 1000;
    const Wide denominator = Wide{pc::k_timer_input_hz} * speed_.thousandths;
    const auto nanoseconds = static_cast<std::int64_t>(numerator / denominator);
    mapped_moment_ = moment;
    mapped_time_ = start_ + std::chrono::duration_cast<SteadyClock::duration>(
                                std::chrono::nanoseconds{nanoseconds});
    return mapped_time_;
}

std::chrono::nanoseconds WallClock::late_by(pc::Cycles due, TimePoint now) {
    return since(wall_time_of(due), now);
}

// Ticks due before the next frame wait for it and then come together:
// what the program samples depends on virtual time alone, so a tick taken
// a little late records the same, the frame still shows every tick due
// before it, and the host wakes once a frame instead of at every one of
// 1,280 ticks a second.
bool WallClock::wait(pc::Cycles, TimePoint no_later_than, FrontEnd& front_end) {
    front_end.wait_for_input(no_later_than);
    return SteadyClock::now() < no_later_than;
}

// ---- UnpacedClock ----

WallClock& UnpacedClock::wall_clock(pc::Cycles due, TimePoint now) {
    if (!after_end_) after_end_.emplace(now, due, Speed{});
    return *after_end_;
}

bool UnpacedClock::reached(pc::Cycles due, TimePoint now) {
    return running_() || wall_clock(due, now).reached(due, now);
}

std::chrono::nanoseconds UnpacedClock::late_by(pc::Cycles due, TimePoint now) {
    if (!after_end_) return std::chrono::nanoseconds{0};
    return after_end_->late_by(due, now);
}

bool UnpacedClock::wait(pc::Cycles due, TimePoint no_later_than, FrontEnd& front_end) {
    return wall_clock(due, SteadyClock::now()).wait(due, no_later_than, front_end);
}

// ---- CaptureClock ----

CaptureClock::CaptureClock(signals::LiveStream& stream,
                           std::function<std::uint64_t(pc::Cycles)> sample_at)
    : stream_(stream), sample_at_(std::move(sample_at)) {}

bool CaptureClock::reached(pc::Cycles due, TimePoint) {
    return stream_.samples_captured() >= samples_needed(due);
}

std::chrono::nanoseconds CaptureClock::late_by(pc::Cycles due, TimePoint) {
    const std::uint64_t captured = stream_.samples_captured();
    const std::uint64_t needed = samples_needed(due);
    if (captured <= needed) return std::chrono::nanoseconds{0};
    const Wide extra = captured - needed;
    return std::chrono::nanoseconds{
        static_cast<std::int64_t>(extra * k_nanoseconds_per_second / stream_.rate_hz())};
}

bool CaptureClock::wait(pc::Cycles due, TimePoint no_later_than, FrontEnd& front_end) {
    const TimePoint start = SteadyClock::now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(no_later_than - start);
    const auto timeout = std::clamp(left, std::chrono::milliseconds{1}, k_capture_wait);
    if (stream_.wait_for_samples(samples_needed(due), timeout)) return false;
    // A stream that has ended returns at once: sleep instead of spinning.
    if (SteadyClock::now() - start < timeout / 2) front_end.wait_for_input(start + timeout);
    return false;
}

// ---- Pacer ----

Pacer::Pacer(PaceClock& clock, FrontEnd& front_end, std::vector<IdleHook*> hooks,
             const SourceReport& source, GracefulEnd* graceful)
    : clock_(clock),
      front_end_(front_end),
      hooks_(std::move(hooks)),
      source_(source),
      termination_(graceful) {}

void Pacer::idle_point(pc::Machine& machine) {
    const InputMark before = input_mark(machine);
    for (IdleHook* hook : hooks_) hook->at_idle_point(machine);
    for (;;) {
        const TimePoint now = SteadyClock::now();
        if (now >= next_input_) {
            front_end_.poll_input(machine);
            next_input_ = now + k_input_interval;
        }
        take_close_request(machine);
        // A key typed now is seen by the check that reached this idle point.
        if (input_mark(machine) != before) return;
        const pc::Cycles due = machine.next_tick_due();
        if (clock_.reached(due, now)) {
            deliver_tick(machine, now);
            // The ticks that came due during a wait are all delivered
            // before the frame shows them.
            const bool backlog = now < catch_up_until_ && clock_.reached(machine.next_tick_due(), now);
            if (!backlog) present_if_frame_due(machine, now);
            return;
        }
        present_if_frame_due(machine, now);
        if (clock_.wait(due, next_frame_, front_end_)) next_input_ = {};
        catch_up_until_ = SteadyClock::now() + k_frame_interval;
    }
}

void Pacer::deliver_tick(pc::Machine& machine, TimePoint now) {
    const std::chrono::nanoseconds behind = clock_.late_by(machine.next_tick_due(), now);
    // A tick shown in the frame after its moment is on time.
    status_.late = std::max(std::chrono::nanoseconds{0}, behind - k_frame_interval);
    late_window_max_ = std::max(late_window_max_, status_.late);
    if (now >= late_window_end_) {
        status_.late_recent_max = late_window_max_;
        late_window_max_ = std::chrono::nanoseconds{0};
        late_window_end_ = now + k_late_window;
    }
    if (!status_.first_tick_since_frame) status_.first_tick_since_frame = now - behind;
    machine.deliver_timer_interrupt();
}

void Pacer::present_if_frame_due(const pc::Machine& machine, TimePoint now) {
    if (now < next_frame_) return;
    source_.report(machine.now(), status_.source);
    front_end_.present(machine, status_);
    status_.first_tick_since_frame.reset();
    next_frame_ = now + k_frame_interval;
}

// A closed front end ends the run as a signal does: Ctrl-Break, kept
// pressed, leads to the program's own exit path wherever it waits.
void Pacer::take_close_request(pc::Machine& machine) {
    termination_.take(machine, termination_requested() || front_end_.close_requested());
}

}  // namespace host
