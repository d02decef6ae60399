// The program's charts and the station's charts put together into one set
// each, or passed on alone.
#include "host/unattended/chart_pairs.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/runner.h"

namespace host {
namespace {

class Kept final : public ChartSink {
public:
    void chart_received(const ReceivedChart& chart) override { charts.push_back(chart); }
    std::vector<ReceivedChart> charts;
};

ReceivedChart program_chart(std::uint64_t start, std::uint64_t end) {
    ReceivedChart chart;
    chart.picture_file.assign(64'000, 0);
    chart.start_sample = start;
    chart.end_sample = end;
    return chart;
}

RecordedChart station_chart(std::uint64_t start, std::uint64_t end, std::uint64_t lines,
                            const std::filesystem::path& spool_dir) {
    RecordedChart chart;
    auto rows = std::make_shared<RowSpool>(spool_dir, 8);
    for (std::uint64_t i = 0; i < lines; ++i) rows->append(std::vector<std::uint8_t>(8, 255));
    chart.rows = rows;
    chart.facts.lines = lines;
    chart.start_sample = start;
    chart.end_sample = end;
    return chart;
}

// Unwatched (no operator, no recorder to ask), each chart goes on as it
// comes: a station's chart that ended before its first line is no chart.
TEST(ChartPairs, AStationsChartOfNoLinesIsNoChart) {
    const test_support::TempDir dir;
    Kept kept;
    ChartPairs pairs(kept, 11'025, false);
    pairs.chart_recorded(station_chart(900, 1'000, 0, dir.path()));
    EXPECT_TRUE(kept.charts.empty());

    pairs.chart_recorded(station_chart(50'000, 59'000, 5, dir.path()));
    pairs.chart_received(program_chart(60'000, 69'000));
    ASSERT_EQ(kept.charts.size(), 2u);
    EXPECT_FALSE(kept.charts[0].received_by_program);
    ASSERT_TRUE(kept.charts[0].recorded);
    EXPECT_EQ(kept.charts[0].recorded->facts.lines, 5u);
    EXPECT_TRUE(kept.charts[1].received_by_program);
    EXPECT_FALSE(kept.charts[1].recorded);
}

}  // namespace
}  // namespace host
