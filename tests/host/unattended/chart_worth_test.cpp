// Charts begun by noise or static where none was sent are told and not
// saved: too few lines, or a picture nearly all one colour.
#include "host/unattended/chart_worth.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/picture_buffer.h"

namespace {

constexpr std::uint32_t k_rate = 12'000;

enum class Picture { mixed, black, white };

// A picture file whose first rows (two lines a row) are `picture`, the
// rest white as the program leaves a plane it has cleared.
std::vector<std::uint8_t> picture_file(Picture picture, std::int64_t lines) {
    std::vector<std::uint8_t> file(velmoranth::k_picture_file_bytes, 0);
    std::mt19937 engine(7);
    const auto rows = static_cast<std::size_t>((lines + 1) / 2);
    for (std::size_t at = velmoranth::k_header_bytes;
         at < std::min(file.size(), velmoranth::k_header_bytes + rows * 80); ++at) {
        file[at] = picture == Picture::black   ? 0xff
                   : picture == Picture::white ? 0x00
                                               : static_cast<std::uint8_t>(engine());
    }
    return file;
}

struct WorthCase {
    const char* name;
    std::int64_t lines;  // the program's, from its start to its end
    Picture picture = Picture::mixed;
    host::ReceivedChart::End end = host::ReceivedChart::End::stop_signal;
    std::optional<std::uint64_t> station_lines{};  // the station's chart made beside it
    bool by_program = true;
    std::optional<std::string> dropped_because{};
};
void PrintTo(const WorthCase& c, std::ostream* out) { *out << c.name; }

using End = host::ReceivedChart::End;

const std::vector<WorthCase> k_cases = {
    {.name = "a_chart", .lines = 500},
    {.name = "sixty_four_lines", .lines = 64},
    {.name = "sixty_three_lines", .lines = 63, .end = End::end_of_signal,
     .dropped_because = "only 63 lines"},
    {.name = "noise_in_the_black_after_a_stop", .lines = 20, .end = End::end_of_signal,
     .dropped_because = "only 20 lines"},
    {.name = "a_bare_black_tone", .lines = 900, .picture = Picture::black, .end = End::end_of_plane,
     .dropped_because = "nearly all black"},
    {.name = "a_bare_white_tone", .lines = 300, .picture = Picture::white,
     .dropped_because = "nearly all white"},
    // The user ended the run: what came is kept, however little.
    {.name = "cut_short_by_a_signal", .lines = 10, .end = End::interrupted},
    // The program's plane was cleared for a later phasing line: the
    // station's chart tells the chart's length.
    {.name = "short_for_the_program_long_for_the_station", .lines = 30, .station_lines = 400},
    {.name = "the_station_alone_long", .lines = 0, .station_lines = 400, .by_program = false},
    {.name = "the_station_alone_short", .lines = 0, .station_lines = 40, .by_program = false,
     .dropped_because = "only 40 lines"},
};

class ChartWorth : public testing::TestWithParam<WorthCase> {};

TEST_P(ChartWorth, KeepsChartsAndDropsWhatNoiseBegan) {
    const WorthCase& c = GetParam();
    host::ReceivedChart chart;
    chart.start_sample = 3 * k_rate;
    chart.end_sample = chart.start_sample + static_cast<std::uint64_t>(c.lines) * k_rate / 2;
    chart.end = c.end;
    chart.received_by_program = c.by_program;
    if (c.by_program) chart.picture_file = picture_file(c.picture, c.lines);
    if (c.station_lines) {
        chart.recorded.emplace();
        chart.recorded->facts.lines = *c.station_lines;
    }
    EXPECT_EQ(host::too_little_to_keep(chart, k_rate), c.dropped_because);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChartWorth, testing::ValuesIn(k_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
