// A chart as the unattended operator received it, and who takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/recorder/chart_recorder.h"

namespace host {

// An unattended run's exit status besides 0 and k_exit_not_started: no
// chart found, or a chart that could not be saved.
inline constexpr int k_exit_no_chart = 1;

// What the phasing lines gave.
struct PhasingReport {
    double line_seconds = 0.0;       // of the transmission, on the source's clock
    double transmitter_ppm = 0.0;    // how fast the transmitter's clock ran, from 120 lines a minute
    std::int64_t correction_ppb = 0; // applied to the source from the picture's start
};

struct ReceivedChart {
    // interrupted: the process was asked to end during the chart.
    enum class End { stop_signal, end_of_plane, end_of_signal, interrupted };
    // The program's saved picture file; empty when the save failed.
    std::vector<std::uint8_t> picture_file;
    std::string save_error;  // the program's message, when it failed
    int number = 0;          // 1 for the run's first chart, 2 for the next ...
    // Where reception began: the source's input sample, and the host's time.
    std::uint64_t start_sample = 0;
    std::chrono::system_clock::time_point start_time;
    std::uint64_t end_sample = 0;  // where the operator ended it
    End end = End::stop_signal;
    std::optional<PhasingReport> phasing;
    // False for a chart that only the chart recorder heard.
    bool received_by_program = true;
    // The station's chart that the chart recorder made of the same
    // transmission.
    std::optional<RecordedChart> recorded;
    // With a schedule, the listed broadcast it was received in (station,
    // call, frequency_khz, contents, valid, area, listed): the PNG's text
    // and the saved event carry them.
    std::vector<ChartFact> listed;
    // The radio's tuning error taken off at the chart's end, as given or as
    // followed (--offset auto), and a steady carrier notched out during it.
    double offset_hz = 0.0;
    std::optional<double> carrier_hz;
};

// Takes each chart as it is saved.
class ChartSink {
public:
    virtual ~ChartSink() = default;
    virtual void chart_received(const ReceivedChart& chart) = 0;
};

}  // namespace host
