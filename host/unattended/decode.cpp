/*
 * Decodes a recording by running the receiving program on an emulated PC and saving the charts it
 * yields. run_decode prepares the output names, the source and the signal handling, then
 * receive_charts joins the operator, the optional recorder and the hooks, and run_unattended runs
 * the machine. At each idle point UnpacedDriver calls the hooks, and unless one typed a key it
 * delivers a timer interrupt and advances the source. Finished charts reach DecodedCharts, which
 * drops, writes or reports them; its counts then decide the exit status. The program's records are
 * globals, so each run resets them before the machine starts.
 */
#include "host/unattended/decode.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "control/start_up.h"
#include "files/picture_buffer.h"
#include "receiver/program_state.h"
#include "host/cli/in_quotes.h"
#include "host/cli/signal_factory.h"
#include "host/events/event_outputs.h"
#include "host/run/termination.h"
#include "host/run/text_screen.h"
#include "host/unattended/chart_events.h"
#include "host/unattended/chart_worth.h"
#include "host/unattended/chart_files.h"
#include "host/unattended/chart_pairs.h"
#include "host/unattended/operator.h"
#include "host/cli/signal_factory.h"
#include "host/cli/stream_signals.h"
#include "host/unattended/private_folder.h"

namespace host {

namespace {

// Once the recording has ended the operator has the program save and exit
// at once; a program still running this much later is stuck.
constexpr pc::Cycles k_cycles_allowed_after_end = 120ULL * pc::k_timer_input_hz;

// Whole seconds, the fraction dropped. Minutes are not carried into hours: sample 29,800,000 at
// 8000 Hz is 3725 s and gives "62:05". `rate_hz` must not be zero.
std::string minutes_seconds(std::uint64_t sample, std::uint32_t rate_hz) {
    const std::uint64_t seconds = sample / rate_hz;
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
    return text;
}

// The switch has no default, so a compiler can warn when an enumerator is added without its text;
// the empty string after it serves only values outside the enumeration. The signal's name is
// looked up when the text is made, not kept with the chart.
std::string how_it_ended(ReceivedChart::End end) {
    switch (end) {
    case ReceivedChart::End::stop_signal:
        return "ended by its stop signal";
    case ReceivedChart::End::end_of_plane:
        return "ended at the end of the picture plane";
    case ReceivedChart::End::end_of_signal:
        return "cut short by the end of the recording, saved as far as received";
    case ReceivedChart::End::interrupted:
        return "cut short by SIG" + signal_name(termination_signal()) + ", saved as far as received";
    }
    return "";
}

// The recorder's own view of the end, which chart_summary prefers to the program's. It knows two
// ends the program's enumeration lacks: the next chart's start signal and a full disk.
std::string station_end(ChartEnd end) {
    switch (end) {
    case ChartEnd::stop_signal: return "ended by its stop signal";
    case ChartEnd::next_start: return "ended by the next chart's start signal";
    case ChartEnd::end_of_signal: return "cut short by the end of the recording, saved as far as received";
    case ChartEnd::interrupted:
        return "cut short by SIG" + signal_name(termination_signal()) + ", saved as far as received";
    case ChartEnd::no_room: return "cut short: no room on the disk for its rows, saved as far as received";
    }
    return "";
}

// The station's chart's rate, IOC, lines and end; the program's end alone
// where the recorder heard no phasing.
std::string chart_summary(const ReceivedChart& chart) {
    // Without the recorder's facts there is no rate, IOC or line count to print, so this returns
    // before they are read.
    if (!chart.recorded) return how_it_ended(chart.end) + ", no station's chart: no phasing heard";
    const ChartFacts& facts = chart.recorded->facts;
    char text[96];
    // %g leaves out trailing zeros, so a rate of 120.0 reads "120 lines a minute" and 119.95 keeps
    // its decimals.
    std::snprintf(text, sizeof text, "%g lines a minute, IOC %u, %llu lines, ", facts.lines_per_minute,
                  facts.ioc, static_cast<unsigned long long>(facts.lines));
    std::string summary = text + station_end(facts.end);
    if (!chart.received_by_program) summary += ", not received by the program";
    return summary;
}

// The tuning as received, when it was not the plain one: the radio off
// tune, a carrier taken out.
std::string tuning_text(const ReceivedChart& chart) {
    std::string text;
    char part[64];
    // Less than half a hertz would print as "0 Hz", so it is passed over. The sign is told in
    // words: -12.4 gives "tuned 12 Hz low".
    if (std::abs(chart.offset_hz) >= 0.5) {
        std::snprintf(part, sizeof part, ", tuned %.0f Hz %s", std::abs(chart.offset_hz),
                      chart.offset_hz > 0.0 ? "high" : "low");
        text += part;
    }
    if (chart.carrier_hz) {
        std::snprintf(part, sizeof part, ", a carrier at %.0f Hz notched out", *chart.carrier_hz);
        text += part;
    }
    return text;
}

std::string too_little_text(int dropped) {
    return dropped == 1 ? std::string("the one chart begun was too little to keep")
                        : "the " + std::to_string(dropped) + " charts begun were too little to keep";
}

// Gives the empty string when nothing was measured, so that the caller can append the result as it
// is. The correction is held in parts per billion: 12,345 prints as "+12.3 ppm", the plus sign
// being forced by the format.
std::string phasing_text(const std::optional<PhasingReport>& phasing) {
    if (!phasing) return "";
    char text[96];
    std::snprintf(text, sizeof text, ", clock corrected by %+.1f ppm (transmitter %+.1f ppm)",
                  static_cast<double>(phasing->correction_ppb) / 1000.0, phasing->transmitter_ppm);
    return text;
}

// A bar on standard error, when that is a terminal, of how much of the
// recording has been decoded; for a stream of unknown length (a pipe), the
// time received so far. Drawn with a carriage return alone, which every
// terminal has; cleared before any other line is written.
class ProgressBar final : public IdleHook {
public:
    // Looks at the terminal once; `shown_` then stays the same for the whole run. The source is
    // held by reference and must outlive the bar.
    ProgressBar(const signals::DemodulatedSource& source)
        : source_(source), shown_(isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar() override { clear(); }
    // Drawn at all: standard error is a terminal.
    bool shown() const { return shown_; }
    // A copy would have its own `drawn_`, and its destructor could wipe a line that the first bar
    // still counts as drawn.
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void at_idle_point(pc::Machine& machine) override {
        // The clock and the source are asked only at every 4096th call, since idle points come
        // very often. A bar that is not shown does not even count the calls.
        if (!shown_ || ++calls_ % k_calls_between_looks != 0) return;
        const std::uint64_t sample = source_.input_sample_at(machine.now());
        // With no known length the whole seconds received take the place of the percentage. Both
        // are kept in `drawn_`, and a line is written only when the value differs from the last
        // one drawn.
        if (!source_.length_samples()) {
            const auto seconds = static_cast<std::int64_t>(sample / source_.input_rate_hz());
            if (seconds == drawn_) return;
            drawn_ = seconds;
            std::cerr << "\r" << minutes_seconds(sample, source_.input_rate_hz()) << " received"
                      << std::flush;
            return;
        }
        // At least 1, so that an empty recording does not divide by zero; the percentage below is
        // held to 100 should the position pass the stated length.
        const std::uint64_t length = std::max<std::uint64_t>(1, *source_.length_samples());
        const auto percent = static_cast<int>(std::min<std::uint64_t>(100, sample * 100 / length));
        if (percent == drawn_) return;
        drawn_ = percent;
        // Integer division rounds the bar down: 37 % of 40 places is 14 marks and 26 spaces, so
        // the last place fills only at 100 %.
        const int filled = percent * k_width / 100;
        std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(k_width - filled), ' ') << "] "
                  << percent << " %" << std::flush;
    }

    // Until the next change of what it shows.
    void clear() {
        // With nothing on show no byte is written, so calling this again, or from the destructor
        // after run_decode has cleared the bar, has no effect.
        if (drawn_ < 0) return;
        // 48 spaces cover the longest bar exactly: two brackets, 40 places, a space, "100" and "
        // %". The second carriage return leaves the cursor at the left edge for the next message.
        std::cerr << '\r' << std::string(k_width + 8, ' ') << '\r' << std::flush;
        drawn_ = -1;
    }

private:
    static constexpr std::uint64_t k_calls_between_looks = 4096;
    static constexpr int k_width = 40;
    const signals::DemodulatedSource& source_;
    bool shown_;
    std::uint64_t calls_ = 0;
    // -1 when nothing is drawn, a value neither a percentage nor a time can take; clear() returns
    // to it, which makes the next look draw afresh.
    std::int64_t drawn_ = -1;  // the percentage or the seconds on show
};

// Writes each chart's set of files under the next free number and says so,
// on `report` and as an event.
class DecodedCharts final : public ChartSink {
public:
    // The files, bar, report stream and event sink are kept by reference, so they must live as
    // long as this sink does.
    DecodedCharts(ChartName name, const ChartFiles& files, std::uint32_t rate_hz,
                  bool measure_phasing, ProgressBar& progress, std::ostream& report,
                  EventSink& events)
        : name_(std::move(name)),
          files_(files),
          rate_hz_(rate_hz),
          measure_phasing_(measure_phasing),
          progress_(progress),
          report_(report),
          events_(events) {}

    // Each chart takes one of three ways: dropped as too little, failed, or written. A failure is
    // told and the run goes on, so one bad chart does not cost those after it.
    void chart_received(const ReceivedChart& chart) override {
        progress_.clear();
        const std::string start = minutes_seconds(chart.start_sample, rate_hz_);
        if (const auto little = too_little_to_keep(chart, rate_hz_)) {
            // A dropped chart is not counted in `received_`, so it uses up no file number and
            // cannot by itself make the exit status a failure.
            ++dropped_;
            report_ << "a chart begun at " << start << " not saved: " << *little << '\n' << std::flush;
            events_.publish(dropped_event(chart, *little, rate_hz_));
            return;
        }
        ++received_;
        // The operator leaves the picture empty, with the reason in `save_error`, when the
        // program's save failed. A chart that only the recorder received has no such picture and
        // must pass this test.
        if (chart.received_by_program && chart.picture_file.empty()) {
            std::cerr << "velmoranth: chart " << received_ << " (start " << start
                      << ") could not be saved: " << chart.save_error << '\n';
            events_.publish(chart_error_event(chart, "could not be saved: " + chart.save_error));
            return;
        }
        // The n-th chart is PATH-n unless earlier ones had to move on.
        const int number = std::max(received_, last_number_ + 1);
        PlacedSet placed;
        try {
            placed = files_.write(name_, number, chart);
        } catch (const ChartFileError& error) {
            // `last_number_` is left alone, but the chart stays counted: if chart 2 fails after
            // chart 1 was saved as number 1, chart 3 still asks for number 3.
            std::cerr << "velmoranth: chart " << received_ << " (start " << start
                      << ") could not be written: " << error.what() << '\n';
            events_.publish(chart_error_event(chart, error.what()));
            return;
        }
        ++written_;
        events_.publish(saved_event(chart, placed.paths, rate_hz_));
        // The number really used, which can be higher than the one asked for. If the first chart
        // had to move on to 3, the second asks for max(2, 3 + 1) = 4, so numbers rise in the order
        // received.
        last_number_ = placed.number;
        std::string phasing = phasing_text(chart.phasing);
        // Said only where a measurement was wanted and the program received the chart; otherwise a
        // missing measurement is no news.
        if (measure_phasing_ && chart.received_by_program && !chart.phasing) {
            phasing = ", no phasing heard: clock not corrected";
        }
        std::string moved;
        // Names the first file the chart would have had, so that the user sees why the number
        // jumped.
        if (placed.number != number) moved = " (" + files_.first_name(chart, name_.stem, number) + " is taken)";
        report_ << one_line(placed.paths.front().string()) << ": start " << start << ", "
                << chart_summary(chart) << phasing << tuning_text(chart) << moved << '\n'
                << std::flush;
    }

    int received() const { return received_; }
    int written() const { return written_; }
    int dropped() const { return dropped_; }

private:
    ChartName name_;
    const ChartFiles& files_;
    std::uint32_t rate_hz_;
    bool measure_phasing_;
    ProgressBar& progress_;
    std::ostream& report_;
    EventSink& events_;
    int received_ = 0;
    int written_ = 0;
    int dropped_ = 0;  // too little to keep
    int last_number_ = 0;
};

// Stops a program that runs on long after the recording's end.
class StuckGuard final : public IdleHook {
public:
    explicit StuckGuard(const signals::DemodulatedSource& source) : source_(source) {}

    // The first idle point that finds the source ended only notes the moment; later ones compare
    // against it. The limit is counted in the machine's own time, so a slow host does not shorten
    // it.
    void at_idle_point(pc::Machine& machine) override {
        if (!ended_at_) {
            if (source_.ended()) ended_at_ = machine.now();
        } else if (machine.now() - *ended_at_ > k_cycles_allowed_after_end) {
            // Leaves the idle point by exception, since the program itself will not return;
            // run_unattended then gives false because the run did not end by exit.
            throw pc::MachineStopped{};
        }
    }

private:
    const signals::DemodulatedSource& source_;
    std::optional<pc::Cycles> ended_at_;
};

}  // namespace

UnpacedDriver::UnpacedDriver(signals::DemodulatedSource& source, std::vector<IdleHook*> hooks)
    : source_(source), hooks_(std::move(hooks)) {}

void UnpacedDriver::idle_point(pc::Machine& machine) {
    // The count before and after the hooks shows whether any of them typed. All hooks are called
    // even when an early one has typed, and one that typed at every idle point would hold back the
    // timer for good.
    const std::uint64_t typed = machine.keyboard.typed();
    for (IdleHook* hook : hooks_) hook->at_idle_point(machine);
    // Keys typed now are read first; keys that wait where the program does
    // not read them (the start detector's second phase) hold up nothing.
    if (machine.keyboard.typed() != typed) return;
    machine.deliver_timer_interrupt();
    source_.advance_to(machine.now());
}

bool run_unattended(signals::DemodulatedSource& source, const pc::MachineConfig& config,
                    const std::vector<IdleHook*>& hooks, std::ostream* closing_notice) {
    // A fresh start of the program: its records as it is loaded.
    velmoranth::state = {};
    // These globals outlive the machine, so without the reset a second run in the same process
    // would begin with the first run's state and picture.
    velmoranth::picture = {};
    StuckGuard guard(source);
    std::vector<IdleHook*> all = hooks;
    // Last in line, so at the idle point where the limit passes the caller's hooks still have
    // their turn before the guard throws.
    all.push_back(&guard);
    UnpacedDriver driver(source, all);

    // The machine holds the PC's memories; too large for the stack.
    const auto machine = std::make_unique<pc::Machine>(config);
    machine->game_port.connect(&source);
    machine->set_idle_driver(&driver);
    const pc::Machine::RunResult result = machine->run(velmoranth::start_up);
    machine->set_idle_driver(nullptr);
    if (closing_notice) *closing_notice << text_screen_as_text(*machine) << std::flush;
    return result.ended == pc::Machine::Ended::exit;
}

bool receive_charts(signals::DemodulatedSource& source, const pc::MachineConfig& config,
                    ChartSink& sink, const ReceptionSettings& settings) {
    // Declared first so that it is destroyed last: the machine's current directory, the operator's
    // saves and the recorder's spool all lie in it.
    const PrivateFolder folder;
    pc::MachineConfig machine_config = config;
    machine_config.dos.current_directory = folder.path();
    ChartPairs pairs(sink, source.input_rate_hz(), false);
    OperatorSettings person_settings;
    person_settings.dos_directory = folder.path();
    person_settings.measure_phasing = settings.measure_phasing;
    person_settings.threshold_hz = settings.threshold_hz;
    person_settings.offset_hz = settings.offset_hz;
    person_settings.events = settings.events;
    person_settings.lines_per_minute = settings.lines_per_minute;
    person_settings.ioc = settings.ioc;
    person_settings.fixed_ppb = settings.fixed_ppb;
    std::unique_ptr<signals::ChartSignals> heard;
    std::optional<RecorderSettings> station = settings.recorder;
    if (station) {
        // Set on a copy, since the caller's settings are const; any folder given there is replaced
        // by the private one.
        station->spool_dir = folder.path();
        heard = chart_signals_for(source, *station);
    }
    // With the recorder on, the operator's charts go through `pairs`, to be joined with the
    // station's; without it they go straight to `sink`. A null `heard` makes the operator build
    // its own signal detector, while a shared one lets both work from the same signals heard.
    Operator person(source, station ? static_cast<ChartSink&>(pairs) : sink, person_settings, heard.get());
    std::optional<ChartRecorder> recorder;
    if (station) {
        recorder.emplace(source, *heard, pairs, *station);
        pairs.watch(person, *recorder);
    }
    TerminationHook termination(&person);
    // The order is the order of calls: the operator takes its step before the pairs and the
    // caller's hooks look, and the termination hook comes last.
    std::vector<IdleHook*> hooks{&person, &pairs};
    hooks.insert(hooks.end(), settings.hooks.begin(), settings.hooks.end());
    hooks.push_back(&termination);
    const bool finished = run_unattended(source, machine_config, hooks, settings.closing_notice);
    // A second signal ends the run at once, with nothing more saved.
    if (termination_signals() < 2) pairs.end_run();
    return finished;
}

int run_decode(const Options& options, EventSink& events) {
    const SignalChoice recording = parse_decode_recording(options.decode_recording->string());
    const ChartName name = chart_name_from_out(*options.decode_out);
    SetPlacement placement{options.overwrite, {}};
    // The recording itself is never replaced, even with --overwrite, should an output name lead to
    // it.
    if (const auto identity = identity_of(recording.target)) placement.never_replace.push_back(*identity);
    const ChartFiles files(placement, options.bilevel);
    // Done before the recording is opened for decoding, so that a bad name or folder is told at
    // once and not after a long run.
    files.check_before_start("--out", name);
    std::unique_ptr<signals::DemodulatedSource> source =
        demodulated(open_recording(recording).stream, options);
    install_termination_signals();
    const bool measure_phasing = options.clock_correction.mode == ClockCorrection::Mode::automatic;
    // When events take standard output, the plain report moves to standard error so that the two
    // do not mix.
    std::ostream& report = events_on_standard_output(options) ? std::cerr : std::cout;
    ProgressBar progress(*source);
    DecodedCharts charts(name, files, source->input_rate_hz(), measure_phasing, progress, report,
                         events);
    // A bar that is not drawn need not be looked at every idle point.
    const bool finished = receive_charts(
        *source, options.machine, charts,
        {measure_phasing, options.demodulation.threshold_hz,
         progress.shown() ? std::vector<IdleHook*>{&progress} : std::vector<IdleHook*>{},
         closing_notice_wanted(options) ? &report : nullptr, options.demodulation.offset_hz,
         &events, options.lines_per_minute, options.ioc, fixed_ppb(options),
         recorder_settings(options, {})});
    progress.clear();

    // Tells a fault both to the person and as an event; it does not touch the exit status.
    const auto fault = [&events](const std::string& message) {
        std::cerr << "velmoranth: " << message << '\n';
        events.publish(Event("error").set("message", message));
    };
    if (!source->error().empty()) fault(source->error());
    // Tested before the counts, since a run ended at once may leave charts unsaved. The status
    // follows the shell's custom: SIGINT, number 2, gives 130.
    if (termination_signals() >= 2) {
        std::cerr << "velmoranth: stopped at once by a second SIG"
                  << signal_name(termination_signal()) << '\n';
        return 128 + termination_signal();
    }
    if (termination_signals() == 1) {
        std::cerr << "velmoranth: stopped by SIG" << signal_name(termination_signal())
                  << " before the end of the recording\n";
    }
    if (!finished) fault("the program did not finish after the recording ended");
    if (charts.received() == 0) {
        // The user ended the run before a chart was received, so the lack of one is not reported
        // as a failure.
        if (termination_signals() > 0) return 0;
        const std::string quoted = in_quotes(options.decode_recording->string());
        if (charts.dropped() > 0) {
            std::cerr << "velmoranth: no chart saved from " << quoted << ": " << too_little_text(charts.dropped())
                      << " (fewer than " << k_fewest_lines_kept << " lines, or nearly all one colour)\n";
        } else {
            std::cerr << "velmoranth: no start of a chart found in " << quoted << '\n';
        }
        return k_exit_no_chart;
    }
    // Dropped charts are in neither count. With 3 received and 2 written the message below reads
    // "1 of 3 charts", and the status is the same as when none was written.
    if (charts.written() == charts.received()) return 0;
    if (charts.written() == 0) {
        std::cerr << "velmoranth: no chart could be written\n";
    } else {
        std::cerr << "velmoranth: " << charts.received() - charts.written() << " of "
                  << charts.received() << " charts could not be written\n";
    }
    return k_exit_no_chart;
}

}  // namespace host
