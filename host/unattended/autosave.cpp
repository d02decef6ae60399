#include "host/unattended/autosave.h"

#include <ctime>
#include <iostream>
#include <memory>
#include <system_error>

#include "host/events/event_outputs.h"
#include "host/unattended/chart_events.h"
#include "host/unattended/chart_files.h"
#include "host/unattended/decode.h"
#include "host/cli/signal_factory.h"
#include "signals/sources/demodulated_source.h"

namespace host {

namespace {

signals::DemodulatedSource& demodulated(signals::SignalSource& source) {
    auto* found = dynamic_cast<signals::DemodulatedSource*>(&source);
    if (!found) {
        throw UsageError("--autosave listens for the charts of --signal wav:, audio or demo");
    }
    return *found;
}

const std::filesystem::path& checked_directory(const std::filesystem::path& dir) {
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        throw UsageError("--autosave: " + dir.string() + " is not a directory");
    }
    return dir;
}

}  // namespace

std::string autosave_stem(std::chrono::system_clock::time_point start) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(start);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%SZ", &utc);
    return text;
}

Autosave::Autosave(signals::SignalSource& source, const Options& options,
                   const std::filesystem::path& dos_directory, std::ostream& report,
                   EventSink& events)
    : charts_(checked_directory(*options.autosave_dir), demodulated(source).input_rate_hz(), report,
              events),
      operator_(demodulated(source), charts_,
                {dos_directory,
                 options.clock_correction.mode == ClockCorrection::Mode::automatic,
                 options.demodulation.threshold_hz, options.demodulation.offset_hz, &events}) {}

void Autosave::Charts::chart_received(const ReceivedChart& chart) {
    if (chart.picture_file.empty()) {
        report_ << "velmoranth: a chart could not be saved: " << chart.save_error << '\n'
                << std::flush;
        events_.publish(chart_error_event(chart, "could not be saved: " + chart.save_error));
        return;
    }
    try {
        const ChartPaths paths = write_new_chart(dir_, autosave_stem(chart.start_time), chart.picture_file);
        ++saved_;
        events_.publish(saved_event(chart, {paths.tif, paths.png}, rate_hz_));
        report_ << "saved " << paths.tif.string() << " and " << paths.png.filename().string()
                << '\n'
                << std::flush;
    } catch (const ChartFileError& error) {
        report_ << "velmoranth: " << error.what() << '\n' << std::flush;
        events_.publish(chart_error_event(chart, error.what()));
    }
}

int run_autosave_headless(const Options& options, EventSink& events) {
    const std::unique_ptr<signals::SignalSource> source = open_signal_source(options);
    const PrivateDirectory directory;
    pc::MachineConfig config = options.machine;
    config.dos.current_directory = directory.path();
    std::ostream& report = events_on_standard_output(options) ? std::cerr : std::cout;
    Autosave autosave(*source, options, directory.path(), report, events);
    run_unattended(demodulated(*source), config, {&autosave},
                   closing_notice_wanted(options) ? &report : nullptr);
    if (autosave.saved() > 0) return 0;
    std::cerr << "velmoranth: no chart was saved\n";
    return k_exit_no_chart;
}

}  // namespace host
