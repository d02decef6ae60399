/*
 * Matches charts from the operator with charts from the recorder by the samples they share, and
 * sends each pair or single chart to the sink. Each arrival first looks for a partner in the other
 * side's queue, then waits in its own queue if the other side is still receiving a chart that
 * could match, and otherwise goes on alone. watch has to be called first: without it nothing waits
 * and end_run does nothing. end_run finishes the recorder and empties both queues.
 */
#include "host/unattended/chart_pairs.h"

#include <algorithm>
#include <utility>

#include "host/run/termination.h"

namespace host {

namespace {

// Both ends count: 100 to 500 and 500 to 900 overlap, 100 to 500 and 501 to 900 do not.
bool overlap(const ReceivedChart& program, const RecordedChart& station) {
    return program.start_sample <= station.end_sample && station.start_sample <= program.end_sample;
}

}  // namespace

RecorderSettings recorder_settings(const Options& options, std::filesystem::path spool_dir) {
    RecorderSettings settings;
    settings.lines_per_minute = options.lines_per_minute;
    settings.ioc = options.ioc;
    settings.bilevel = options.bilevel;
    settings.threshold_hz = options.demodulation.threshold_hz;
    settings.offset_hz = options.demodulation.offset_hz;
    settings.spool_dir = std::move(spool_dir);
    return settings;
}

ChartPairs::ChartPairs(ChartSink& sink, std::uint32_t rate_hz, bool live)
    : sink_(sink), rate_hz_(rate_hz), live_(live) {}

void ChartPairs::chart_received(const ReceivedChart& chart) {
    const auto station = std::find_if(stations_.begin(), stations_.end(),
                                      [&](const RecordedChart& s) { return overlap(chart, s); });
    if (station != stations_.end()) {
        // Copied before the erase, which makes the iterator invalid.
        const RecordedChart found = *station;
        stations_.erase(station);
        pass_on(chart, found);
        return;
    }
    // Worth waiting only if the recorder's chart began by the time this one ended. For an end at
    // sample 5000, a recording since 4800 may be the same transmission; one since 5200 cannot
    // overlap it.
    const auto since = recorder_ ? recorder_->recording_since() : std::nullopt;
    if (since && *since <= chart.end_sample) {
        programs_.push_back(chart);
        return;
    }
    pass_on(chart, std::nullopt);
}

void ChartPairs::chart_recorded(const RecordedChart& chart) {
    const auto program = std::find_if(programs_.begin(), programs_.end(),
                                      [&](const ReceivedChart& p) { return overlap(p, chart); });
    if (program != programs_.end()) {
        const ReceivedChart found = *program;
        programs_.erase(program);
        pass_on(found, chart);
        return;
    }
    // The same test the other way round. flush clears operator_ to switch this wait off.
    const auto since = operator_ ? operator_->chart_begun_at() : std::nullopt;
    if (since && *since <= chart.end_sample) {
        stations_.push_back(chart);
        return;
    }
    // Stands in for the program's chart, with no picture file. Its start is counted back from now:
    // 4,800,000 samples at 8000 Hz put it 600 s ago.
    ReceivedChart alone;
    alone.received_by_program = false;
    alone.start_sample = chart.start_sample;
    alone.end_sample = chart.end_sample;
    // Heard as it ends, a few seconds after its last line.
    alone.start_time = std::chrono::system_clock::now() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(
                               static_cast<double>(chart.end_sample - chart.start_sample) / rate_hz_));
    pass_on(alone, chart);
}

void ChartPairs::at_idle_point(pc::Machine&) {
    if (operator_ && operator_->leaving()) end_run();
}

// The flag is set before the recorder is finished, so a further call returns at once. finish comes
// before flush so that a chart it delivers can still meet a program's chart in the queue.
void ChartPairs::end_run() {
    if (finished_ || !recorder_) return;
    finished_ = true;
    recorder_->finish(termination_signals() > 0 ? ChartEnd::interrupted : ChartEnd::end_of_signal);
    flush();
}

// Goes by start sample, the program's chart first on a tie, so waiting charts leave in the order
// they began.
void ChartPairs::flush() {
    while (!programs_.empty() || !stations_.empty()) {
        const bool program_first =
            stations_.empty() ||
            (!programs_.empty() && programs_.front().start_sample <= stations_.front().start_sample);
        if (program_first) {
            const ReceivedChart chart = programs_.front();
            programs_.pop_front();
            pass_on(chart, std::nullopt);
        } else {
            const RecordedChart chart = stations_.front();
            stations_.pop_front();
            // With no operator to ask, chart_recorded cannot put the chart back in the queue,
            // which would keep this loop running for ever.
            const Operator* person = std::exchange(operator_, nullptr);
            chart_recorded(chart);
            operator_ = person;
        }
    }
}

void ChartPairs::pass_on(ReceivedChart chart, const std::optional<RecordedChart>& station) {
    // A station's chart that ended before its first line (its stop or the
    // next start heard at once) has nothing to save: the program's chart
    // goes on alone, and without one there is no chart.
    if (station && station->facts.lines == 0) {
        if (chart.received_by_program) sink_.chart_received(chart);
        return;
    }
    if (station) {
        chart.recorded = *station;
        // Samples become doubles before the subtraction because the difference may be negative: a
        // program start at 80,000 and a station start at 96,000 give -2 s at 8000 Hz, so the
        // station's start is 2 s after the program's.
        if (live_) {
            // The station's start by the host's clock at the program's start.
            const double before = (static_cast<double>(chart.start_sample) -
                                   static_cast<double>(station->start_sample)) / rate_hz_;
            chart.recorded->facts.start_utc =
                chart.start_time - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(before));
        }
    }
    sink_.chart_received(chart);
}

}  // namespace host
