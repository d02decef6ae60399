#include "host/unattended/decode.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "control/start_up.h"
#include "files/picture_buffer.h"
#include "receiver/program_state.h"
#include "host/events/event_outputs.h"
#include "host/unattended/chart_events.h"
#include "host/unattended/chart_files.h"
#include "host/unattended/operator.h"
#include "host/cli/signal_factory.h"
#include "host/run/text_screen.h"

namespace host {

namespace {

// Once the recording has ended the operator has the program save and exit
// at once; a program still running this much later is stuck.
constexpr pc::Cycles k_cycles_allowed_after_end = 120ULL * pc::k_timer_input_hz;

std::string minutes_seconds(std::uint64_t sample, std::uint32_t rate_hz) {
    const std::uint64_t seconds = sample / rate_hz;
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
    return text;
}

const char* how_it_ended(ReceivedChart::End end) {
    switch (end) {
    case ReceivedChart::End::stop_signal:
        return "ended by its stop signal";
    case ReceivedChart::End::end_of_plane:
        return "ended at the end of the picture plane";
    case ReceivedChart::End::end_of_signal:
        return "cut short by the end of the recording, saved as far as received";
    }
    return "";
}

std::string phasing_text(const std::optional<PhasingReport>& phasing) {
    if (!phasing) return "";
    char text[96];
    std::snprintf(text, sizeof text, ", clock corrected by %+.1f ppm (transmitter %+.1f ppm)",
                  static_cast<double>(phasing->correction_ppb) / 1000.0, phasing->transmitter_ppm);
    return text;
}

// Writes each chart under the next numbered name and says so, on `report`
// and as an event.
class DecodedCharts final : public ChartSink {
public:
    DecodedCharts(std::filesystem::path first, std::uint32_t rate_hz, bool measure_phasing,
                  std::ostream& report, EventSink& events)
        : first_(std::move(first)),
          rate_hz_(rate_hz),
          measure_phasing_(measure_phasing),
          report_(report),
          events_(events) {}

    void chart_received(const ReceivedChart& chart) override {
        ++received_;
        const std::filesystem::path tif = numbered_chart_path(first_, received_);
        const std::string start = minutes_seconds(chart.start_sample, rate_hz_);
        if (chart.picture_file.empty()) {
            std::cerr << "velmoranth: chart " << received_ << " (start " << start
                      << ") could not be saved: " << chart.save_error << '\n';
            events_.publish(chart_error_event(chart, "could not be saved: " + chart.save_error));
            return;
        }
        ChartPaths paths;
        try {
            paths = write_chart(tif, chart.picture_file);
        } catch (const ChartFileError& error) {
            std::cerr << "velmoranth: " << error.what() << '\n';
            events_.publish(chart_error_event(chart, error.what()));
            return;
        }
        ++written_;
        events_.publish(saved_event(chart, {paths.tif, paths.png}, rate_hz_));
        std::string phasing = phasing_text(chart.phasing);
        if (measure_phasing_ && !chart.phasing) phasing = ", no phasing heard: clock not corrected";
        report_ << tif.string() << ": start " << start << ", " << how_it_ended(chart.end)
                << phasing << '\n'
                << std::flush;
    }

    int received() const { return received_; }
    int written() const { return written_; }

private:
    std::filesystem::path first_;
    std::uint32_t rate_hz_;
    bool measure_phasing_;
    std::ostream& report_;
    EventSink& events_;
    int received_ = 0;
    int written_ = 0;
};

// A bar on standard error, when that is a terminal, of how much of the
// recording has been decoded.
class ProgressBar final : public IdleHook {
public:
    ProgressBar(const signals::DemodulatedSource& source)
        : source_(source), shown_(isatty(STDERR_FILENO) == 1 && source.length_samples()) {}
    ~ProgressBar() override {
        if (shown_ && drawn_percent_ >= 0) std::cerr << "\r\033[K" << std::flush;
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void at_idle_point(pc::Machine& machine) override {
        if (!shown_ || ++calls_ % k_calls_between_looks != 0) return;
        const std::uint64_t length = std::max<std::uint64_t>(1, *source_.length_samples());
        const auto percent = static_cast<int>(
            std::min<std::uint64_t>(100, source_.input_sample_at(machine.now()) * 100 / length));
        if (percent == drawn_percent_) return;
        drawn_percent_ = percent;
        constexpr int k_width = 40;
        const int filled = percent * k_width / 100;
        std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(k_width - filled), ' ') << "] "
                  << percent << " %" << std::flush;
    }

private:
    static constexpr std::uint64_t k_calls_between_looks = 4096;
    const signals::DemodulatedSource& source_;
    bool shown_;
    std::uint64_t calls_ = 0;
    int drawn_percent_ = -1;
};

// Stops a program that runs on long after the recording's end.
class StuckGuard final : public IdleHook {
public:
    explicit StuckGuard(const signals::DemodulatedSource& source) : source_(source) {}

    void at_idle_point(pc::Machine& machine) override {
        if (!ended_at_) {
            if (source_.ended()) ended_at_ = machine.now();
        } else if (machine.now() - *ended_at_ > k_cycles_allowed_after_end) {
            throw pc::MachineStopped{};
        }
    }

private:
    const signals::DemodulatedSource& source_;
    std::optional<pc::Cycles> ended_at_;
};

}  // namespace

PrivateDirectory::PrivateDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmoranth-decode-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw UsageError("cannot make a temporary directory: " +
                         std::error_code(errno, std::generic_category()).message());
    }
    path_ = pattern;
}

PrivateDirectory::~PrivateDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

UnpacedDriver::UnpacedDriver(signals::DemodulatedSource& source, std::vector<IdleHook*> hooks)
    : source_(source), hooks_(std::move(hooks)) {}

void UnpacedDriver::idle_point(pc::Machine& machine) {
    const std::size_t queued = machine.keyboard.queued().size();
    for (IdleHook* hook : hooks_) hook->at_idle_point(machine);
    // Keys typed now are read first; keys that wait where the program does
    // not read them (the start detector's second phase) hold up nothing.
    if (machine.keyboard.queued().size() > queued) return;
    machine.deliver_timer_interrupt();
    source_.advance_to(machine.now());
}

bool run_unattended(signals::DemodulatedSource& source, const pc::MachineConfig& config,
                    const std::vector<IdleHook*>& hooks, std::ostream* closing_notice) {
    // A fresh start of the program: its records as it is loaded.
    velmoranth::state = {};
    velmoranth::picture = {};
    StuckGuard guard(source);
    std::vector<IdleHook*> all = hooks;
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
    const PrivateDirectory directory;
    pc::MachineConfig machine_config = config;
    machine_config.dos.current_directory = directory.path();
    Operator person(source, sink,
                    {directory.path(), settings.measure_phasing, settings.threshold_hz,
                     settings.offset_hz, settings.events});
    std::vector<IdleHook*> hooks{&person};
    hooks.insert(hooks.end(), settings.hooks.begin(), settings.hooks.end());
    return run_unattended(source, machine_config, hooks, settings.closing_notice);
}

int run_decode(const Options& options, EventSink& events) {
    std::unique_ptr<signals::DemodulatedSource> source =
        open_demodulated_recording(*options.decode_recording, options);
    const bool measure_phasing = options.clock_correction.mode == ClockCorrection::Mode::automatic;
    std::ostream& report = events_on_standard_output(options) ? std::cerr : std::cout;
    DecodedCharts charts(*options.decode_out, source->input_rate_hz(), measure_phasing, report,
                         events);
    ProgressBar progress(*source);
    const bool finished = receive_charts(
        *source, options.machine, charts,
        {measure_phasing, options.demodulation.threshold_hz, {&progress},
         closing_notice_wanted(options) ? &report : nullptr, options.demodulation.offset_hz,
         &events});

    const auto fault = [&events](const std::string& message) {
        std::cerr << "velmoranth: " << message << '\n';
        events.publish(Event("error").set("message", message));
    };
    if (!source->error().empty()) fault(source->error());
    if (!finished) fault("the program did not finish after the recording ended");
    if (charts.written() > 0) return 0;
    if (charts.received() == 0) {
        std::cerr << "velmoranth: no start of a chart found in "
                  << options.decode_recording->string() << '\n';
    } else {
        std::cerr << "velmoranth: no chart could be written\n";
    }
    return k_exit_no_chart;
}

}  // namespace host
