// --signal demo as a person first runs it: the start detector armed, the
// synthesized transmission through the demodulator, the chart arriving.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "support/runner.h"

namespace {

using test_support::TempDir;

constexpr std::size_t k_row_bytes = 80;

// The share of a picture row's pixels that are set (black).
double black_share(const std::vector<std::uint8_t>& plane, std::size_t row) {
    int set = 0;
    for (std::size_t i = row * k_row_bytes; i < (row + 1) * k_row_bytes; ++i)
        set += std::popcount(plane[i]);
    return set / 640.0;
}

TEST(DemoSignal, StartDetectorTakesThePhasingAndTheChartFollows) {
    TempDir dir;
    // 60,000 ticks: 47 s, past the 35 s of start signal and phasing.
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "demo", "--keys",
         "keys \\r;keys a;wait 60000;dump " + (dir / "dump").string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const test_support::Dump dump = test_support::read_dump(dir / "dump");
    EXPECT_EQ(dump.machine["vector8"], "plot_tick");
    const std::vector<std::uint8_t>& plane = dump.planes[0];

    // Reception began on a phasing line's pulse: the first rows are black
    // but for the pulse, 5 % of the line.
    EXPECT_NEAR(black_share(plane, 0), 0.95, 0.02);
    std::size_t chart_row = 0;
    while (chart_row < 60 && black_share(plane, chart_row) > 0.5) ++chart_row;
    EXPECT_GT(chart_row, 1u);
    EXPECT_LE(chart_row, 40u);  // 30 s of phasing and the chart's border
    // Then the chart: ink on white.
    for (std::size_t row = chart_row; row < chart_row + 10; ++row)
        EXPECT_LT(black_share(plane, row), 0.5) << "row " << row;
}

}  // namespace
