// What is known of a station's chart once it has ended: where it began,
// its line rate and index of cooperation, its lines, the clock error and
// tuning offset, and how it ended. One list of named facts serves every
// place they go: the PNG's text chunks, the `saved` event.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

enum class ChartEnd {
    stop_signal,    // its stop signal, alternating or as a plain tone
    next_start,     // the next chart's start signal
    end_of_signal,  // the recording ended, or the live source
    interrupted,    // the run was asked to end
    no_room,        // its rows found no room on the disk
};

struct ChartFacts {
    // Where the chart began (its start signal, or its phasing where no
    // start signal was heard): UTC where the source's time is known, and
    // seconds into the source.
    std::optional<std::chrono::system_clock::time_point> start_utc;
    double start_seconds = 0.0;
    double lines_per_minute = 120.0;  // the standard rate within 1 %, else as measured
    std::uint32_t ioc = 576;
    bool ioc_heard = false;  // from the start signal, not given or taken as 576
    std::uint32_t width = 0;
    std::uint64_t lines = 0;
    // How fast the transmitter's clock ran (its lines came short), from
    // the phasing period against the standard rate; none where the rate
    // is not a standard one.
    std::optional<double> clock_error_ppm;
    double offset_hz = 0.0;  // the tuning offset taken off
    ChartEnd end = ChartEnd::end_of_signal;
};

// "stop_signal", "next_start", "end_of_signal", "interrupted", "no_room".
const char* chart_end_name(ChartEnd end);

struct ChartFact {
    std::string name;
    std::variant<std::int64_t, double, std::string> value;
    std::string text() const;  // as the PNG's text gives it
};

// In a fixed order, each under the name the PNG's text and the events use.
std::vector<ChartFact> chart_facts(const ChartFacts& facts);

}  // namespace host
