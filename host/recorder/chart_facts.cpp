/*
 * Turns an ended chart's facts into one ordered list of named, typed values, and each value into
 * text on request. chart_facts keeps numbers as numbers; write_chart_png calls text() on each for
 * its chunks.
 */
#include "host/recorder/chart_facts.h"

#include <cstdio>
#include <ctime>

namespace host {

namespace {

std::string utc_seconds(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

const char* chart_end_name(ChartEnd end) {
    switch (end) {
    case ChartEnd::stop_signal: return "stop_signal";
    case ChartEnd::next_start: return "next_start";
    case ChartEnd::end_of_signal: return "end_of_signal";
    case ChartEnd::interrupted: return "interrupted";
    case ChartEnd::no_room: return "no_room";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string ChartFact::text() const {
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
    if (const auto* number = std::get_if<double>(&value)) {
        char text[32];
        // Six significant digits, trailing zeros dropped: 120.0 gives 120, 1234567.0 gives
        // 1.23457e+06.
        std::snprintf(text, sizeof text, "%.6g", *number);
        return text;
    }
    return std::get<std::string>(value);
}

std::vector<ChartFact> chart_facts(const ChartFacts& facts) {
    std::vector<ChartFact> list;
    // An unknown time, like an unknown clock error below, is left out, so positions in the list
    // shift and facts must be found by name.
    if (facts.start_utc) list.push_back({"start_utc", utc_seconds(*facts.start_utc)});
    list.push_back({"start_seconds", facts.start_seconds});
    list.push_back({"lines_per_minute", facts.lines_per_minute});
    list.push_back({"ioc", std::int64_t{facts.ioc}});
    // Here "settings" also covers the 576 taken when no start signal was heard and no IOC was
    // given.
    list.push_back({"ioc_from", std::string(facts.ioc_heard ? "start_signal" : "settings")});
    list.push_back({"width", std::int64_t{facts.width}});
    list.push_back({"lines", static_cast<std::int64_t>(facts.lines)});
    if (facts.clock_error_ppm) list.push_back({"clock_error_ppm", *facts.clock_error_ppm});
    list.push_back({"offset_hz", facts.offset_hz});
    list.push_back({"end", std::string(chart_end_name(facts.end))});
    return list;
}

}  // namespace host
