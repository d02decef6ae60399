// Real-time pacing: the idle-point driver of the front ends that a person
// watches (the window, the terminal, headless with a live source).
//
// Virtual time follows a clock: the wall clock, scaled for a recording
// played at a speed; a live source's capture clock; or none at all, as
// fast as the host goes. At each idle point the pacer lets the host's idle
// hooks act, takes the front end's input and delivers at most one timer
// interrupt, the next one, once its moment has come by the clock. Ticks
// that fell due while the host was busy follow one an idle point, in
// order; none is skipped. With nothing due and no key typed it sleeps
// until the next tick is due or input arrives; on the wall clock, until
// the next frame, the ticks due before it then following one another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/run/idle_hook.h"
#include "host/run/termination.h"
#include "platform/pc/machine.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/sample_stream.h"

namespace host {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Where the game port's signal comes from, as the status shows it.
struct SourceStatus {
    std::string name;  // "bits:chart.bits", "audio", "demo" ...
    // A recording: where it is and how long it is, in seconds.
    std::optional<double> position_seconds;
    std::optional<double> length_seconds;
    bool ended = false;  // a recording used up: its position no longer moves
    std::optional<double> ppm;               // the clock correction in force
    // A demodulated source: the broadcast's line rate the source is scaled
    // for, and the index of cooperation heard or given.
    std::optional<double> lines_per_minute;
    std::optional<std::uint32_t> ioc;
    // A demodulated source: the radio's tuning error taken off (when not
    // 0) and a steady carrier being notched out.
    std::optional<double> offset_hz;
    std::optional<double> carrier_hz;
    std::optional<std::uint64_t> overruns;   // live capture: samples lost
    // A live source that has failed during the run (unplugged, stopped):
    // what happened, in one line; empty while it works.
    std::string failure;
};

// What the pacer knows that the front end shows.
struct PacerStatus {
    // How far behind its clock the machine was at the last tick delivered,
    // beyond the frame that shows it.
    std::chrono::nanoseconds late{0};
    // The most it fell behind in the last second.
    std::chrono::nanoseconds late_recent_max{0};
    SourceStatus source;
    // When the first tick delivered since the last frame was due by the
    // clock, if one was: what the next frame shows of it waited since then.
    std::optional<TimePoint> first_tick_since_frame;
};

// A demodulated source's offset and carrier into `status`.
void report_tuning(const signals::DemodulatedSource& source, SourceStatus& status);

// Fills in the source's part of the status before each frame.
class SourceReport {
public:
    virtual ~SourceReport() = default;
    virtual void report(pc::Cycles now, SourceStatus& status) const = 0;
};

// The face a person uses: the window or the terminal.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Queues the keys typed since the last call (machine.keyboard.type,
    // machine.bios.ctrl_break) and acts on the host's own keys.
    virtual void poll_input(pc::Machine& machine) = 0;
    // Shows what changed since the last call; called at most once a frame.
    virtual void present(const pc::Machine& machine, const PacerStatus& status) = 0;
    // Sleeps until `deadline`, or less when input arrives.
    virtual void wait_for_input(TimePoint deadline) = 0;
    // The person asked to end: the window was closed. (SIGINT, SIGTERM and
    // SIGHUP ask through host/termination.h.)
    virtual bool close_requested() const = 0;
};

// The clock that virtual time follows.
class PaceClock {
public:
    virtual ~PaceClock() = default;
    // Whether virtual moment `due` has come at wall time `now`.
    virtual bool reached(pc::Cycles due, TimePoint now) = 0;
    // How long ago `due` came; zero while it has not.
    virtual std::chrono::nanoseconds late_by(pc::Cycles due, TimePoint now) = 0;
    // Sleeps until `due` comes, `no_later_than`, or input arrives; true
    // when it woke before both times (input may be waiting).
    virtual bool wait(pc::Cycles due, TimePoint no_later_than, FrontEnd& front_end) = 0;
};

// A speed as an exact ratio: virtual seconds per wall second, in thousandths.
struct Speed {
    std::uint64_t thousandths = 1000;
    static Speed from_factor(double factor);
};

// Virtual time on the wall clock, `speed` times as fast, mapped once: the
// virtual moment `start_cycles` stands at wall time `start`. Its wait
// lasts until `no_later_than` (the next frame) even when a tick is due
// before then.
class WallClock final : public PaceClock {
public:
    WallClock(TimePoint start, pc::Cycles start_cycles, Speed speed);

    bool reached(pc::Cycles due, TimePoint now) override { return now >= wall_time_of(due); }
    std::chrono::nanoseconds late_by(pc::Cycles due, TimePoint now) override;
    bool wait(pc::Cycles due, TimePoint no_later_than, FrontEnd& front_end) override;

    TimePoint wall_time_of(pc::Cycles moment) const;

private:
    TimePoint start_;
    pc::Cycles start_cycles_;
    Speed speed_;
    // The last moment mapped: each tick's moment is asked for two or three
    // times running, and the mapping takes a 128-bit division.
    mutable pc::Cycles mapped_moment_;
    mutable TimePoint mapped_time_;
};

// As fast as the host goes (--speed max) while `running()` holds; then,
// from the moment it stops holding (a recording's end), the wall clock.
class UnpacedClock final : public PaceClock {
public:
    explicit UnpacedClock(std::function<bool()> running) : running_(std::move(running)) {}

    bool reached(pc::Cycles due, TimePoint now) override;
    std::chrono::nanoseconds late_by(pc::Cycles due, TimePoint now) override;
    bool wait(pc::Cycles due, TimePoint no_later_than, FrontEnd& front_end) override;

private:
    WallClock& wall_clock(pc::Cycles due, TimePoint now);

    std::function<bool()> running_;
    std::optional<WallClock> after_end_;
};

// A live source's capture clock: a tick is due once the sample that its
// moment reads has been captured.
class CaptureClock final : public PaceClock {
public:
    // `sample_at(moment)`: the index of the input sample read at that moment.
    CaptureClock(signals::LiveStream& stream, std::function<std::uint64_t(pc::Cycles)> sample_at);

    bool reached(pc::Cycles due, TimePoint now) override;
    std::chrono::nanoseconds late_by(pc::Cycles due, TimePoint now) override;
    bool wait(pc::Cycles due, TimePoint no_later_than, FrontEnd& front_end) override;

private:
    std::uint64_t samples_needed(pc::Cycles due) const { return sample_at_(due) + 1; }

    signals::LiveStream& stream_;
    std::function<std::uint64_t(pc::Cycles)> sample_at_;
};

class Pacer final : public pc::IdleDriver {
public:
    // Frames are shown at most this often.
    static constexpr std::chrono::nanoseconds k_frame_interval{16'666'667};
    // Input is taken at least this often, and after every early wake.
    static constexpr std::chrono::milliseconds k_input_interval{4};

    // `graceful`: what ends by itself first when an end is asked for.
    Pacer(PaceClock& clock, FrontEnd& front_end, std::vector<IdleHook*> hooks,
          const SourceReport& source, GracefulEnd* graceful = nullptr);

    void idle_point(pc::Machine& machine) override;
    const PacerStatus& status() const { return status_; }

private:
    void deliver_tick(pc::Machine& machine, TimePoint now);
    void present_if_frame_due(const pc::Machine& machine, TimePoint now);
    void take_close_request(pc::Machine& machine);

    PaceClock& clock_;
    FrontEnd& front_end_;
    std::vector<IdleHook*> hooks_;
    const SourceReport& source_;
    PacerStatus status_;
    TerminationHook termination_;
    TimePoint next_frame_{};
    TimePoint next_input_{};
    TimePoint catch_up_until_{};  // after a wait: the ticks it let come due go first
    TimePoint late_window_end_{};
    std::chrono::nanoseconds late_window_max_{0};
};

}  // namespace host
