// Unattended reception: the host plays the operator at the receiver's
// keyboard, as a person listening to the radio would.
//
// At the title screen it presses Enter; then `a` arms the program's start
// detector, which begins reception by itself at a phasing line's pulse.
// Meanwhile the operator listens to the same demodulated signal. A chart
// ends when its stop signal has been heard, when the program stops on its
// own at the end of the picture plane, or when the signal ends. The
// operator then pauses (`b`), saves (`w`, a name typed once the prompt is
// on the screen, Enter), clears (`c`) and arms again (`a`). Once the signal
// has ended and the last chart is saved it leaves the program (`e`). Asked
// to end the run, it ends the chart in reception there, saves it and
// leaves as at the signal's end.
//
// With phasing measured, the line period heard in the phasing lines sets
// the source's clock correction from the picture's start on, so that the
// chart comes out straight at the divisor in force.
//
// The program plots 120 lines a minute. A broadcast at another rate
// reaches it at that rate through the source's clock, scaled as --ppm
// scales it: from the start for --lpm N, else once the phasing lines have
// told the rate (a few lines into them); a chart the program had already
// begun at the wrong rate is cleared and the start detector armed again,
// to start on one of the phasing lines that follow.
//
// A person may save or load a picture by hand meanwhile (w, r: the names
// they type are the drive's). The operator types nothing while their
// command has the program, then goes on with the chart in reception (g),
// or, where their key ended the wait for a start, with that start: armed
// again (a), or the chart goes on when the program had heard the start.
// Only the operator's own file name is served from its folder.
//
// After a chart that filled the picture plane the operator waits for the
// transmission to end (its stop signal, the next start signal, the end of
// the signal) before arming again, so that the rest of a long chart does
// not come out as a chart of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/events/event.h"
#include "host/cli/options.h"
#include "host/run/idle_hook.h"
#include "host/run/phasing_correction.h"
#include "host/run/termination.h"
#include "host/unattended/received_chart.h"
#include "signals/sources/demodulated_source.h"
#include "signals/detectors/chart_signals.h"
#include "signals/detectors/phasing_meter.h"
#include "signals/detectors/stop_signal_detector.h"

namespace host {

// The correction under which a broadcast at `lines_per_minute` reaches the
// program at its own 120 lines a minute, on top of a correction of `ppb`.
std::int64_t line_rate_ppb(double lines_per_minute, std::int64_t ppb);

struct OperatorSettings {
    // The emulated DOS's current directory: the program saves there under
    // a name that no file there has, and the file is taken from there.
    std::filesystem::path dos_directory;
    // --ppm auto: correct the source's clock from the phasing lines.
    bool measure_phasing = false;
    // Where the demodulated frequency turns from black to white.
    double threshold_hz = signals::k_centre_hz;
    // The radio's tuning error that the demodulator takes off (--offset).
    double offset_hz = 0.0;
    // Where armed, start, phasing, progress and stop are told; none when null.
    EventSink* events = nullptr;
    // --lpm N and --ioc N; unset: heard from the broadcast.
    std::optional<std::uint32_t> lines_per_minute{};
    std::optional<std::uint32_t> ioc{};
    // --ppm N: the source's fixed correction, which the line rate's scales.
    std::int64_t fixed_ppb = 0;
};

// --ppm N's correction, or 0.
std::int64_t fixed_ppb(const Options& options);

// The operator's settings from the command line.
OperatorSettings operator_settings(const Options& options, std::filesystem::path dos_directory,
                                   EventSink* events);

// What the operator hears in the signal besides its own stop-signal
// detector (which keeps the stop's timing as it always was): the start
// signals, plain stop tones and phasing. Shared with the chart recorder
// where one runs, else the operator's own.
signals::Hearing hearing_of(const signals::DemodulatedSource& source, double offset_hz);
std::span<const std::uint32_t> rates_to_look_for(const std::optional<std::uint32_t>& given);

class Operator final : public IdleHook, public GracefulEnd {
public:
    // `signals`: listening to `source` already, or null for the operator
    // to make its own.
    Operator(signals::DemodulatedSource& source, ChartSink& sink, OperatorSettings settings,
             signals::ChartSignals* signals = nullptr);
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    // Types at most a few keys at an idle point, for the program to read
    // at once; nothing while the program's start detector waits, where a
    // key would start reception.
    void at_idle_point(pc::Machine& machine) override;

    // The signal has ended and the operator has left the program.
    bool leaving() const { return step_ == Step::leaving; }
    // From now on as if the signal had ended, a chart in reception ending
    // as interrupted; true until the operator has left the program.
    bool end_by_itself() override;
    // A clock correction was measured and applied for the chart in reception.
    const std::optional<PhasingReport>& phasing() const { return phasing_; }
    // Where the chart in reception (or in saving) began, in input samples.
    std::optional<std::uint64_t> chart_begun_at() const;
    // The line rate the source is scaled for, and the IOC last heard.
    double lines_per_minute() const { return lines_per_minute_; }
    std::uint32_t ioc() const { return ioc_; }

private:
    // waiting: a chart filled the picture plane and its transmission goes on.
    enum class Step { title, entering, armed, receiving, saving, waiting, leaving };

    // The clock's phasing meter listens afresh, or goes on with the pulses
    // it has heard (a chart begun again within its phasing).
    enum class Phasing { afresh, kept };
    void arm(pc::Machine& machine, Phasing phasing = Phasing::afresh);
    void watch_wait(pc::Machine& machine);
    void begin_chart(const pc::Machine& machine);
    void wait_ended_by_a_key(pc::Machine& machine);
    bool quiet_in_reception(const pc::Machine& machine) const;
    // Out of line, so that a quiet idle point saves no registers for it.
    [[gnu::noinline]] void take_step(pc::Machine& machine);
    void follow_line_rate(pc::Machine& machine);
    void check_start(pc::Machine& machine);
    void wait_for_the_end(pc::Machine& machine);
    void watch_reception(pc::Machine& machine);
    void apply_phasing(pc::Machine& machine);
    void end_chart(pc::Machine& machine, ReceivedChart::End end);
    void follow_save(pc::Machine& machine);
    void save_done(pc::Machine& machine);
    // A chart event with the chart's number and the signal's position.
    Event chart_event(std::string type, const pc::Machine& machine) const;
    // Lines of the chart in reception so far, at the nominal lines per minute.
    std::int64_t lines_received(const pc::Machine& machine) const;
    // The next progress event comes once input sample `sample` is in hand.
    void progress_at(std::uint64_t sample);
    void tell_progress(const pc::Machine& machine);
    void note_carrier();
    bool signal_over() const { return stopping_ || source_.ended(); }

    signals::DemodulatedSource& source_;
    ChartSink& sink_;
    OperatorSettings settings_;
    // --ppm auto's meter at the rate in force, reset at each arming, as
    // it always was, so that the correction stays what it was.
    class Meter final : public signals::FrequencyListener {
    public:
        void on_frequencies(std::span<const float> hz, std::uint64_t first) override {
            if (meter) meter->on_frequencies(hz, first);
        }
        std::optional<signals::PhasingMeter> meter;
    };

    signals::StopSignalDetector stop_detector_;
    Meter phasing_meter_;
    std::unique_ptr<signals::ChartSignals> own_signals_;
    signals::ChartSignals& signals_;
    // What signals_ had heard when the operator last looked at it.
    std::uint32_t starts_seen_ = 0;
    std::uint32_t stops_seen_ = 0;
    std::uint32_t phasings_seen_ = 0;
    double lines_per_minute_ = 120.0;
    std::uint32_t rate_looked_for_ = 120;  // the standard rate lines_per_minute_ was heard as
    std::uint32_t ioc_ = 576;

    EventSink& events_;
    Step step_ = Step::title;
    int charts_started_ = 0;
    std::uint64_t next_progress_sample_ = 0;
    pc::Cycles next_progress_at_ = 0;  // the moment that sample is in hand
    ReceivedChart chart_;
    std::optional<PhasingReport> phasing_;
    std::string dos_name_;  // the chart in saving goes to this file
    bool name_typed_ = false;
    bool failure_acknowledged_ = false;
    bool stopping_ = false;
    // The program, when last seen waiting for a start, had heard its start
    // signal.
    bool start_window_open_ = false;
    // Reception was left for a person's command; the operator goes on with
    // it once that is done.
    bool paused_by_a_person_ = false;
    // The chart's start has been held against the phasing lines' pulses.
    bool start_checked_ = false;
};

}  // namespace host
