/*
 * Decides whether a chart is dropped, by returning the reason, or kept, by returning nothing.
 * Length is tested first, then the program's picture is tested for being almost one colour over
 * the rows its lines should have filled. The rate must be the one the chart's samples were counted
 * at.
 */
#include "host/unattended/chart_worth.h"

#include <algorithm>
#include <bit>

#include "files/picture_buffer.h"
#include "host/unattended/chart_events.h"

namespace host {

namespace {

constexpr double k_most_of_one_colour = 0.998;
constexpr std::size_t k_row_bytes = 80;
// The program draws two lines a row unless told otherwise.
constexpr std::int64_t k_lines_per_row = 2;

// The share of black pixels in the first `rows` rows of a picture file.
double black_share(const std::vector<std::uint8_t>& file, std::size_t rows) {
    // Cut to the file's size, since a long chart can have more lines than the picture has rows.
    const std::size_t end = std::min(file.size(), velmoranth::k_header_bytes + rows * k_row_bytes);
    if (end <= velmoranth::k_header_bytes) return 0.0;
    std::size_t black = 0;
    for (std::size_t at = velmoranth::k_header_bytes; at < end; ++at) black += static_cast<std::size_t>(std::popcount(file[at]));
    return static_cast<double>(black) / static_cast<double>(8 * (end - velmoranth::k_header_bytes));
}

}  // namespace

std::optional<std::string> too_little_to_keep(const ReceivedChart& chart, std::uint32_t rate_hz) {
    // A chart cut short by the end of the run is kept, however short or blank.
    if (chart.end == ReceivedChart::End::interrupted) return std::nullopt;
    const std::int64_t lines =
        chart.received_by_program
            ? nominal_lines(chart.end_sample - std::min(chart.end_sample, chart.start_sample), rate_hz)
            : static_cast<std::int64_t>(chart.recorded ? chart.recorded->facts.lines : 0);
    // A program's chart that is too short still passes when the station's record of it is long
    // enough.
    const bool station_long_enough =
        chart.recorded && static_cast<std::int64_t>(chart.recorded->facts.lines) >= k_fewest_lines_kept;
    if (lines < k_fewest_lines_kept && !station_long_enough) {
        return "only " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
    }
    if (!chart.received_by_program || chart.picture_file.empty()) return std::nullopt;
    // Rounded up, so that an odd last line counts its row: 5 lines are 3 rows.
    const auto rows = static_cast<std::size_t>((lines + k_lines_per_row - 1) / k_lines_per_row);
    const double black = black_share(chart.picture_file, rows);
    // 200 lines are 100 rows or 64,000 pixels: 63,872 black ones or more are too many, 128 or
    // fewer too few.
    if (black >= k_most_of_one_colour) return "nearly all black";
    if (black <= 1.0 - k_most_of_one_colour) return "nearly all white";
    return std::nullopt;
}

}  // namespace host
