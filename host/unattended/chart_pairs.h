// The program's charts and the chart recorder's, made of the same
// transmissions, put together: each chart the operator saved with the
// station's chart whose time it shares, so that both go into one set of
// files. The two end apart (the program's picture plane fills long before
// a long chart's stop signal): the first to end waits for the other while
// it is still in reception. A chart that only one of them heard goes on
// alone.
#pragma once

#include <chrono>
#include <deque>

#include "host/cli/options.h"
#include "host/recorder/chart_recorder.h"
#include "host/run/idle_hook.h"
#include "host/unattended/operator.h"
#include "host/unattended/received_chart.h"

namespace host {

// The recorder's settings from the command line: --lpm, --ioc, --bilevel,
// the threshold and the offset.
RecorderSettings recorder_settings(const Options& options, std::filesystem::path spool_dir);

class ChartPairs final : public ChartSink, public RecordedChartSink, public IdleHook {
public:
    // Hands each chart, paired or alone, to `sink`. With `live`, the
    // station's chart's start is given in UTC, from the host's clock.
    ChartPairs(ChartSink& sink, std::uint32_t rate_hz, bool live);

    // Whom to ask whether a chart is still in reception.
    void watch(const Operator& person, ChartRecorder& recorder) {
        operator_ = &person;
        recorder_ = &recorder;
    }

    void chart_received(const ReceivedChart& chart) override;
    void chart_recorded(const RecordedChart& chart) override;
    // Once the operator has left the program (the signal over, or an end
    // asked for), the station's chart in reception ends as well and every
    // chart still waiting goes on.
    void at_idle_point(pc::Machine& machine) override;
    // The same at the run's end, however it ended; once.
    void end_run();

private:
    void flush();
    void pass_on(ReceivedChart chart, const std::optional<RecordedChart>& station);

    ChartSink& sink_;
    std::uint32_t rate_hz_;
    bool live_;
    const Operator* operator_ = nullptr;
    ChartRecorder* recorder_ = nullptr;
    bool finished_ = false;
    std::deque<ReceivedChart> programs_;  // waiting for their station's chart
    std::deque<RecordedChart> stations_;  // waiting for the program's chart
};

}  // namespace host
