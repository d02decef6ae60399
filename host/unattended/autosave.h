// --autosave DIR: the host plays the operator on a demodulated signal in
// any display, and each chart goes into DIR as YYYYMMDD-HHMMSSZ.tif and
// .png, named by its start (UTC, the host's clock or the recording's
// own), never over an existing file (-2, -3 ... where the name is taken).
// With a schedule, a chart that began in a listed broadcast is named for
// it instead: YYYYMMDD-HHMMZ_CALL_CONTENTS. A line on `report` names each.
// The program saves through a private folder of the run's own, whatever the
// display; asked to end, the operator first saves the chart in reception.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "host/cli/options.h"
#include "host/events/event.h"
#include "host/run/idle_hook.h"
#include "host/run/termination.h"
#include "host/gallery/keep.h"
#include "host/unattended/chart_files.h"
#include "host/unattended/chart_pairs.h"
#include "host/unattended/operator.h"
#include "host/unattended/station_services.h"
#include "signals/sources/signal_source.h"

namespace host {

// The name a chart that began at `start` is saved under, without extension.
std::string autosave_stem(std::chrono::system_clock::time_point start);

class Autosave final : public IdleHook, public GracefulEnd {
public:
    // The program saves into `dos_directory` (its current directory, a
    // PrivateFolder's) under a name no file there has, and the file is
    // taken from there. Throws UsageError when `source` is not demodulated
    // (no stop signal could be heard) or DIR cannot take the charts. The
    // operator's events and each chart saved or lost are told on `events`.
    // `station`, where given, names the charts from its schedule and
    // clock; it outlives the Autosave.
    Autosave(signals::SignalSource& source, const Options& options,
             const std::filesystem::path& dos_directory, std::ostream& report, EventSink& events,
             const StationServices* station = nullptr);

    // Once the operator has left, the station's chart in reception ends too.
    void at_idle_point(pc::Machine& machine) override;
    bool end_by_itself() override { return operator_.end_by_itself(); }
    const ChartRecorder& recorder() const { return recorder_; }
    const Operator& person() const { return operator_; }
    int saved() const { return charts_.saved(); }
    // Charts received that could not be saved.
    int lost() const { return charts_.lost(); }

private:
    class Charts final : public ChartSink {
    public:
        Charts(std::filesystem::path dir, std::uint32_t rate_hz, bool bilevel, std::ostream& report,
               EventSink& events, const StationServices* station, KeepPolicy keep, bool thumbnails);
        void chart_received(const ReceivedChart& chart) override;
        int saved() const { return saved_; }
        int lost() const { return lost_; }

    private:
        // --keep, --keep-size: after each chart saved, and once at the start.
        void keep_folder(const std::string& spared);
        // The chart's name without extension and the broadcast it was, if any.
        std::pair<std::string, std::optional<Occurrence>> name(const ReceivedChart& chart) const;

        int saved_ = 0;
        int lost_ = 0;
        std::filesystem::path dir_;
        ChartFiles files_;
        std::uint32_t rate_hz_;
        std::ostream& report_;
        EventSink& events_;
        const StationServices* station_;
        KeepPolicy keep_;
    };

    Charts charts_;
    ChartPairs pairs_;
    std::unique_ptr<signals::ChartSignals> signals_;  // the operator's and the recorder's
    Operator operator_;
    ChartRecorder recorder_;
};

// Headless, with a recording or the demonstration and no script: the
// signal received unattended as fast as the host goes, each chart saved
// into DIR. Returns 0, or k_exit_no_chart when no chart was saved or one
// could not be. Throws UsageError.
int run_autosave_headless(const Options& options, EventSink& events);

}  // namespace host
