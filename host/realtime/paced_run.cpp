#include "host/realtime/paced_run.h"

#include <cmath>
#include <iostream>
#include <optional>

#include "control/start_up.h"
#include "host/unattended/autosave.h"
#include "host/unattended/chart_pairs.h"
#include "host/unattended/private_folder.h"
#include "host/dump/dump.h"
#include "host/events/event_outputs.h"
#include "host/realtime/line_rate_follower.h"
#include "host/realtime/source_events.h"
#include "host/realtime/live_signal.h"
#include "host/realtime/monotonic.h"
#include "host/cli/in_quotes.h"
#include "host/cli/signal_factory.h"
#include "host/run/phasing_correction.h"
#include "host/run/termination.h"
#include "host/run/text_screen.h"
#include "signals/sources/demodulated_source.h"

namespace host {

namespace {

// A port trace, a recording, the demonstration or no signal at all:
// virtual time follows the wall clock, a recording's `--speed` times as
// fast, or with --speed max as fast as the host goes until it has ended.
class TraceSignal final : public PacedSignal {
public:
    TraceSignal(std::unique_ptr<signals::SignalSource> source, std::string name, const Options& options)
        : source_(std::move(source)),
          recording_(dynamic_cast<signals::DemodulatedSource*>(source_.get())),
          name_(std::move(name)),
          speed_(options.speed ? Speed::from_factor(*options.speed) : Speed{}),
          speed_max_(options.speed_max) {}

    signals::SignalSource& source() override { return *source_; }
    PaceClock& start(TimePoint now, pc::Cycles start_cycles) override {
        if (speed_max_ && recording_ != nullptr) {
            unpaced_.emplace([this] { return !recording_->ended(); });
            return *unpaced_;
        }
        wall_.emplace(now, start_cycles, speed_);
        return *wall_;
    }
    void report(pc::Cycles now, SourceStatus& status) const override {
        status.name = name_;
        if (recording_ == nullptr) return;
        const auto rate = static_cast<double>(recording_->input_rate_hz());
        const std::uint64_t position = recording_->input_sample_at(now);
        status.position_seconds = static_cast<double>(position) / rate;
        const auto length = recording_->length_samples();
        if (length) status.length_seconds = static_cast<double>(*length) / rate;
        // The source reads on a little past the last sample (its filters'
        // delay) before it counts as ended; the position stops at the length.
        status.ended = recording_->ended() || (length && position >= *length);
        if (const std::int64_t ppb = recording_->clock_correction_ppb(); ppb != 0) {
            status.ppm = static_cast<double>(ppb) / 1000.0;
        }
        report_tuning(*recording_, status);
    }

private:
    std::unique_ptr<signals::SignalSource> source_;
    signals::DemodulatedSource* recording_;  // a recording or the demonstration, else null
    std::string name_;
    Speed speed_;
    bool speed_max_;
    std::optional<WallClock> wall_;
    std::optional<UnpacedClock> unpaced_;
};

std::string source_name(const SignalChoice& signal) {
    switch (signal.kind) {
    case SignalChoice::Kind::none:
        return "no signal";
    case SignalChoice::Kind::bits:
        return "bits:" + std::filesystem::path(signal.target).filename().string();
    case SignalChoice::Kind::wav:
        return "wav:" + std::filesystem::path(signal.target).filename().string();
    case SignalChoice::Kind::raw:
        return "raw:" + std::filesystem::path(signal.target).filename().string();
    case SignalChoice::Kind::udp:
    case SignalChoice::Kind::kiwi:
        return signal.as_given;
    case SignalChoice::Kind::audio:
        return signal.target.empty() ? "audio" : "audio:" + signal.target;
    case SignalChoice::Kind::serial:
        return "serial:" + signal.target;
    case SignalChoice::Kind::demo:
        return "demo";
    }
    return {};
}

std::unique_ptr<PacedSignal> open_signal(const Options& options) {
    if (options.signal.live()) return open_live_signal(options);
    const SignalChoice::Kind kind = options.signal.kind;
    if (kind == SignalChoice::Kind::wav || kind == SignalChoice::Kind::raw) {
        OpenedRecording recording = open_recording(options.signal);
        if (recording.streamed) return open_piped_signal(std::move(recording.stream), options);
        return std::make_unique<TraceSignal>(demodulated(std::move(recording.stream), options),
                                             source_name(options.signal), options);
    }
    return std::make_unique<TraceSignal>(open_signal_source(options), source_name(options.signal),
                                         options);
}

// No output; sleeps on the clock alone. A signal ends the sleep early.
class SilentFrontEnd final : public FrontEnd {
public:
    void poll_input(pc::Machine&) override {}
    void present(const pc::Machine&, const PacerStatus&) override {}
    void wait_for_input(TimePoint deadline) override { sleep_until(deadline); }
    bool close_requested() const override { return false; }
};

// The --dump directory made and tried before anything runs, in every
// display: a run whose end could not be kept is found now, not after it.
const Options& with_dump_tried(const Options& options) {
    if (options.dump_dir) {
        if (const std::string problem = dump_dir_problem(*options.dump_dir); !problem.empty()) {
            throw UsageError(problem);
        }
    }
    return options;
}

}  // namespace

struct PacedRun::Impl {
    Impl(const Options& run_options, EventBus& run_events)
        : options(with_dump_tried(run_options)),
          events(run_events),
          folder(options.autosave_dir ? std::make_unique<PrivateFolder>() : nullptr),
          machine(std::make_unique<pc::Machine>(options.machine)),
          signal(open_signal(options)),
          source_events(*signal, events),
          station(options, signal->source(), std::cerr, signal->radio()) {
        machine->game_port.connect(&signal->source());
        if (options.autosave_dir) {
            autosave = std::make_unique<Autosave>(signal->source(), options, folder->path(),
                                                  std::cerr, events, &station);
        } else if (auto* demodulated = dynamic_cast<signals::DemodulatedSource*>(&signal->source())) {
            // Nobody plays the operator: the station's chart is made all
            // the same, for the chart view, and the line rate followed.
            const RecorderSettings settings =
                recorder_settings(options, std::filesystem::temp_directory_path());
            chart_signals = chart_signals_for(*demodulated, settings);
            recorder = std::make_unique<ChartRecorder>(*demodulated, *chart_signals, no_charts, settings);
            rate = std::make_unique<LineRateFollower>(*demodulated, *chart_signals, options.lines_per_minute,
                                                      fixed_ppb(options));
            if (options.clock_correction.mode == ClockCorrection::Mode::automatic) {
                // The phasing is measured all the same.
                phasing = std::make_unique<PhasingCorrection>(*demodulated, options.demodulation.threshold_hz);
            }
        }
    }

    // Where the view and the status find the station's chart.
    const ChartRecorder* chart_recorder() const {
        if (autosave) return &autosave->recorder();
        return recorder.get();
    }

    Options options;
    EventBus& events;
    // --autosave: the operator's saves go there, a person's to --dir as
    // in any run.
    std::unique_ptr<PrivateFolder> folder;
    // The machine holds the PC's memories; too large for the stack.
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<PacedSignal> signal;
    SourceEvents source_events;          // samples lost, a source that failed
    StationServices station;             // --schedule, --rig
    std::unique_ptr<Autosave> autosave;  // --autosave: the host plays the operator
    std::unique_ptr<PhasingCorrection> phasing;  // --ppm auto without it
    // Without --autosave, for a demodulated signal: the station's chart,
    // which nobody saves, and the line rate.
    std::unique_ptr<signals::ChartSignals> chart_signals;
    class NoCharts final : public RecordedChartSink {
        void chart_recorded(const RecordedChart&) override {}
    } no_charts;
    std::unique_ptr<ChartRecorder> recorder;
    std::unique_ptr<LineRateFollower> rate;
};


PacedRun::PacedRun(const Options& options, EventBus& events)
    : impl_(std::make_unique<Impl>(options, events)) {}

PacedRun::~PacedRun() = default;

const pc::Machine& PacedRun::machine() const { return *impl_->machine; }

signals::DemodulatedSource* PacedRun::demodulated_source() {
    return dynamic_cast<signals::DemodulatedSource*>(&impl_->signal->source());
}

const ChartRecorder* PacedRun::chart_recorder() const { return impl_->chart_recorder(); }

const StationServices& PacedRun::station() const { return impl_->station; }

std::string PacedRun::closing_note() const { return impl_->signal->closing_note(); }

std::string PacedRun::source_name() const {
    SourceStatus status;
    impl_->signal->report(impl_->machine->now(), status);
    return status.name;
}

namespace {

RunObserverMaker& observer_maker() {
    static RunObserverMaker maker;
    return maker;
}

// The front end, and the observer told each frame after it.
class ObservedFrontEnd final : public FrontEnd {
public:
    ObservedFrontEnd(FrontEnd& front_end, RunObserver& observer) : front_end_(front_end), observer_(observer) {}
    void poll_input(pc::Machine& machine) override { front_end_.poll_input(machine); }
    void present(const pc::Machine& machine, const PacerStatus& status) override {
        front_end_.present(machine, status);
        observer_.frame(machine, status);
    }
    void wait_for_input(TimePoint deadline) override { front_end_.wait_for_input(deadline); }
    bool close_requested() const override { return front_end_.close_requested(); }

private:
    FrontEnd& front_end_;
    RunObserver& observer_;
};

}  // namespace

void observe_paced_runs(RunObserverMaker maker) { observer_maker() = std::move(maker); }

int PacedRun::run(FrontEnd& unobserved) {
    pc::Machine& machine = *impl_->machine;
    std::unique_ptr<RunObserver> observer = observer_maker() ? observer_maker()(*this) : nullptr;
    std::optional<ObservedFrontEnd> observed;
    if (observer) observed.emplace(unobserved, *observer);
    FrontEnd& front_end = observed ? static_cast<FrontEnd&>(*observed) : unobserved;
    // Time starts with the program, not when the source was opened.
    PaceClock& clock = impl_->signal->start(SteadyClock::now(), machine.now());
    std::vector<IdleHook*> hooks;
    if (IdleHook* hook = impl_->signal->idle_hook()) hooks.push_back(hook);
    hooks.push_back(&impl_->source_events);
    if (impl_->autosave) hooks.push_back(impl_->autosave.get());
    if (IdleHook* tuner = impl_->station.idle_hook()) hooks.push_back(tuner);
    if (impl_->phasing) hooks.push_back(impl_->phasing.get());
    if (impl_->rate) hooks.push_back(impl_->rate.get());
    // The signal's report, and the line rate and IOC in force beside it.
    class StationReport final : public SourceReport {
    public:
        explicit StationReport(const Impl& run) : run_(run) {}
        void report(pc::Cycles now, SourceStatus& status) const override {
            run_.signal->report(now, status);
            const ChartRecorder* recorder = run_.chart_recorder();
            if (!recorder) return;
            if (run_.autosave) {
                status.lines_per_minute = run_.autosave->person().lines_per_minute();
            } else if (run_.rate) {
                status.lines_per_minute = run_.rate->lines_per_minute();
            }
            status.ioc = recorder->state() == ChartRecorder::State::recording ? recorder->facts().ioc
                                                                             : recorder->ioc();
            if (status.ppm && status.lines_per_minute) {
                // The clock's own correction, without the line rate's scale.
                const double ppm = (1e6 + *status.ppm) * *status.lines_per_minute / 120.0 - 1e6;
                status.ppm = std::abs(ppm) < 0.005 ? std::nullopt : std::optional<double>(ppm);
            }
        }

    private:
        const Impl& run_;
    };
    const StationReport station_report(*impl_);
    const ReportWithOutputs report(station_report, impl_->events);
    Pacer pacer(clock, front_end, hooks, report, impl_->autosave.get());
    machine.set_idle_driver(&pacer);
    const pc::Machine::RunResult result = machine.run(velmoranth::start_up);
    machine.set_idle_driver(nullptr);
    const bool exited = result.ended == pc::Machine::Ended::exit;
    if (impl_->options.dump_dir) {
        const DumpMoment moment = exited ? DumpMoment{DumpMoment::Ended::exit, result.exit_code}
                                         : DumpMoment{DumpMoment::Ended::script, std::nullopt};
        write_dump(*impl_->options.dump_dir, machine, moment);
    }
    // A chart that could not be saved fails the run, whatever the program said.
    if (impl_->autosave && impl_->autosave->lost() > 0) return k_exit_no_chart;
    return exited ? result.exit_code : 0;
}

void print_run_end(const PacedRun& run, const Options& options) {
    std::ostream& screen = events_on_standard_output(options) ? std::cerr : std::cout;
    if (closing_notice_wanted(options)) screen << text_screen_as_text(run.machine()) << std::flush;
    if (const std::string note = run.closing_note(); !note.empty()) {
        std::cerr << "velmoranth: " << note << '\n';
    }
}

int run_headless_paced(const Options& options, EventBus& events) {
    PacedRun run(options, events);
    // Nothing else shows until the first chart is saved, which can be many
    // minutes away: once, what it listens to and where the charts go.
    if (options.autosave_dir) {
        std::cerr << "listening to " << one_line(run.source_name()) << " for charts, saving each into "
                  << one_line(options.autosave_dir->string()) << '\n'
                  << std::flush;
    }
    install_termination_signals();
    SilentFrontEnd front_end;
    const int status = run.run(front_end);
    print_run_end(run, options);
    return status;
}

}  // namespace host
