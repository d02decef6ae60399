// Unattended decoding of a recording (--decode RECORDING --out PATH.tif):
// the program on an emulated PC, headless and as fast as the host goes,
// with the host playing the operator. Every chart received is written as
// PATH.tif and PATH.png, the second as PATH-2.tif and PATH-2.png, and so
// on, and named on standard output in one line. Without --overwrite no
// file is replaced: a chart whose names are taken goes to the next free
// number. SIGINT, SIGTERM or SIGHUP end the chart in reception there and
// save it; a second one ends the run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "host/events/event.h"
#include "host/run/idle_hook.h"
#include "host/recorder/chart_recorder.h"
#include "host/unattended/operator.h"
#include "host/cli/options.h"
#include "platform/pc/machine.h"
#include "signals/sources/demodulated_source.h"

namespace host {

// Delivers one timer interrupt an idle point, as fast as the host goes,
// after the hooks have had their say; at an idle point at which a hook
// typed keys the program reads them first, with no interrupt. After each interrupt the
// source is demodulated up to the moment reached, so that its listeners
// have heard everything by the next idle point.
class UnpacedDriver final : public pc::IdleDriver {
public:
    UnpacedDriver(signals::DemodulatedSource& source, std::vector<IdleHook*> hooks);
    void idle_point(pc::Machine& machine) override;

private:
    signals::DemodulatedSource& source_;
    std::vector<IdleHook*> hooks_;
};

// Runs the program on `source` with `hooks`, one of which plays the
// operator, as fast as the host goes, until it exits; the program's
// records start afresh. The text screen it ends with (its closing notice)
// goes to `closing_notice` where one is given. False when the program had
// to be stopped, still running long after the source's end.
bool run_unattended(signals::DemodulatedSource& source, const pc::MachineConfig& config,
                    const std::vector<IdleHook*>& hooks, std::ostream* closing_notice = nullptr);

struct ReceptionSettings {
    bool measure_phasing = false;  // --ppm auto
    double threshold_hz = signals::k_centre_hz;
    std::vector<IdleHook*> hooks;  // beside the operator's
    std::ostream* closing_notice = nullptr;  // --verbose: the program's last text screen
    double offset_hz = 0.0;
    EventSink* events = nullptr;   // the operator's events; none when null
    // --lpm, --ioc and --ppm N, for the operator (see OperatorSettings).
    std::optional<std::uint32_t> lines_per_minute{};
    std::optional<std::uint32_t> ioc{};
    std::int64_t fixed_ppb = 0;
    // When set, the chart recorder runs beside the program and each chart
    // goes to the sink with the station's chart (its spool_dir is the run's
    // private folder).
    std::optional<RecorderSettings> recorder{};
};

// Runs the program with the host as its operator on `source`, as fast as
// the host goes, until the source has ended (or an end is asked for) and
// the last chart is saved; each chart goes to `sink`. False when the
// program had to be stopped, stuck.
bool receive_charts(signals::DemodulatedSource& source, const pc::MachineConfig& config,
                    ChartSink& sink, const ReceptionSettings& settings);

// Returns the process's exit status: 0 when every chart received was
// written, k_exit_no_chart when none was found or one could not be
// written, 128 + N after a second signal N. Throws UsageError, before the
// first sample is read, when the recording cannot be read or the charts'
// names or folder cannot take them. Each chart and each fault is told on
// `events` too.
int run_decode(const Options& options, EventSink& events);

}  // namespace host
