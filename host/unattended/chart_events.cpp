/*
 * Turns a received chart into the event that tells its fate: saved with its files, dropped with a
 * reason, or failed with a message. Each builder reads the chart, fills one Event and returns it,
 * and nothing is kept between calls. Sample positions become seconds and nominal lines through two
 * small helpers, which divide by the rate, so it must be the rate the samples were counted at and
 * not zero.
 */
#include "host/unattended/chart_events.h"

#include <variant>

#include <cmath>

namespace host {

namespace {

constexpr std::uint64_t k_nominal_lines_per_minute = 120;

// Rounded to whole milliseconds: sample 12,345 at 8000 Hz is 1.543125 s and is told as 1.543.
double seconds(std::uint64_t sample, std::uint32_t rate_hz) {
    return std::round(static_cast<double>(sample) * 1000.0 / rate_hz) / 1000.0;
}

}  // namespace

const char* chart_end_name(ReceivedChart::End end) {
    switch (end) {
    case ReceivedChart::End::stop_signal: return "stop_signal";
    case ReceivedChart::End::end_of_plane: return "end_of_plane";
    case ReceivedChart::End::end_of_signal: return "end_of_signal";
    case ReceivedChart::End::interrupted: return "interrupted";
    }
    return "";
}

// Multiplies before it divides, and drops a part line: at 8000 Hz, 23,999 samples give 2,879,880 /
// 480,000, so 5 lines, and 24,000 give 6.
std::int64_t nominal_lines(std::uint64_t samples, std::uint32_t rate_hz) {
    return static_cast<std::int64_t>(samples * k_nominal_lines_per_minute /
                                     (60 * std::uint64_t{rate_hz}));
}

Event saved_event(const ReceivedChart& chart, const std::vector<std::filesystem::path>& files,
                  std::uint32_t rate_hz) {
    std::vector<std::string> names;
    for (const std::filesystem::path& file : files) names.push_back(file.string());
    // Sample counts are unsigned: an end before the start has to count as 0 here, not wrap round
    // to a huge length.
    const std::uint64_t received = chart.end_sample - std::min(chart.end_sample, chart.start_sample);
    Event event("saved");
    event.set("chart", std::int64_t{chart.number})
        .set("files", std::move(names))
        .set("start", utc_text(chart.start_time))
        .set("position_s", seconds(chart.start_sample, rate_hz))
        .set("end_position_s", seconds(chart.end_sample, rate_hz))
        .set("lines", nominal_lines(received, rate_hz))
        .set("end", chart_end_name(chart.end))
        .set("offset_hz", std::round(chart.offset_hz * 10.0) / 10.0);
    if (chart.carrier_hz) event.set("carrier_hz", std::round(*chart.carrier_hz * 10.0) / 10.0);
    // Parts per billion go out as parts per million: 12,345 becomes 12.345.
    if (chart.phasing) {
        event.set("correction_ppm", static_cast<double>(chart.phasing->correction_ppb) / 1000.0)
            .set("transmitter_ppm", std::round(chart.phasing->transmitter_ppm * 1000.0) / 1000.0);
    }
    // The listed broadcast's, and the station's chart's facts, under the
    // names its PNG's text gives them.
    for (const ChartFact& fact : chart.listed) {
        std::visit([&](const auto& value) { event.set(fact.name, value); }, fact.value);
    }
    // The prefix keeps the recorder's facts apart from the keys set above.
    if (chart.recorded) {
        for (const ChartFact& fact : chart_facts(chart.recorded->facts)) {
            std::visit([&](const auto& value) { event.set("chart_" + fact.name, value); }, fact.value);
        }
    }
    return event;
}

Event dropped_event(const ReceivedChart& chart, const std::string& reason, std::uint32_t rate_hz) {
    Event event("dropped");
    event.set("chart", std::int64_t{chart.number})
        .set("position_s", seconds(chart.start_sample, rate_hz))
        .set("end_position_s", seconds(chart.end_sample, rate_hz))
        .set("end", chart_end_name(chart.end))
        .set("reason", reason);
    return event;
}

Event chart_error_event(const ReceivedChart& chart, const std::string& message) {
    Event event("error");
    event.set("chart", std::int64_t{chart.number}).set("message", message);
    return event;
}

}  // namespace host
