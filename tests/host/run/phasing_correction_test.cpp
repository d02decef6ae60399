// --ppm auto where nobody plays the operator: a script that only arms the
// receiver and saves gets the chart straight, as --decode --ppm auto does,
// and without it the chart slants as the program plots it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/runner.h"

namespace {

using test_support::TempDir;

constexpr std::size_t k_header_bytes = 480;
constexpr std::size_t k_row_bytes = 80;

// Where the first black pixel of a saved chart's row is, if any.
std::optional<int> first_black(const std::vector<std::uint8_t>& chart, int row) {
    for (int x = 0; x < 640; ++x) {
        const std::uint8_t byte = chart[k_header_bytes + static_cast<std::size_t>(row) * k_row_bytes +
                                        static_cast<std::size_t>(x / 8)];
        if ((byte >> (7 - x % 8)) & 1) return x;
    }
    return std::nullopt;
}

// The chart a script saves as C.TIF: Enter at the title, a, the whole
// recording's time, then b and w.
std::vector<std::uint8_t> scripted_chart(const std::filesystem::path& recording,
                                         const std::filesystem::path& dir, bool automatic) {
    std::vector<std::string> args = {"--display", "headless", "--signal", "wav:" + recording.string(),
                                     "--dir", dir.string(), "--keys",
                                     "keys \\r;keys a;wait 97000;keys b;keys w;wait 200;keys C.TIF\\r;wait 200"};
    if (automatic) args.insert(args.end(), {"--ppm", "auto"});
    const auto run = test_support::run_velmoranth(args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return test_support::read_bytes(dir / "C.TIF");
}

TEST(PhasingCorrection, StraightensAScriptsChartAsTheOperatorsIs) {
    const TempDir dir;
    // A black band a tenth of the width in from the left, on white: 120
    // lines, a minute; the receiver shows two a row.
    {
        std::ofstream chart(dir / "band.pgm", std::ios::binary);
        chart << "P5\n40 120\n255\n";
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 40; ++x) chart.put(x == 4 || x == 5 ? '\0' : '\xff');
        }
    }
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--phasing", "10", "--black", "2", (dir / "band.pgm").string(),
                              (dir / "band.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto decoded = test_support::run_velmoranth({"--decode", (dir / "band.wav").string(), "--out",
                                                       (dir / "decoded.tif").string(), "--ppm", "auto"});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    const auto operators = test_support::read_bytes(dir / "decoded.tif");

    std::filesystem::create_directories(dir / "auto");
    std::filesystem::create_directories(dir / "none");
    const auto automatic = scripted_chart(dir / "band.wav", dir / "auto", true);
    const auto uncorrected = scripted_chart(dir / "band.wav", dir / "none", false);
    ASSERT_EQ(automatic.size(), 64'000u);
    ASSERT_EQ(uncorrected.size(), 64'000u);

    // The rows the operator's chart has the band on, first and last (the
    // stop signal's rows after them are black from the left edge).
    int first_row = -1, last_row = -1;
    for (int row = 0; row < 794; ++row) {
        const auto band = first_black(operators, row);
        if (!band || *band < 40) continue;
        if (first_row < 0) first_row = row;
        last_row = row;
    }
    ASSERT_GT(last_row - first_row, 50);
    for (const int row : {first_row + 2, last_row - 2}) {
        EXPECT_EQ(first_black(automatic, row), first_black(operators, row)) << "row " << row;
    }
    std::size_t same = 0;
    for (std::size_t i = k_header_bytes; i < operators.size(); ++i) same += automatic[i] == operators[i];
    EXPECT_GT(same, (operators.size() - k_header_bytes) * 995 / 1000);

    // Uncorrected, the band moves by about 0.38 pixel a line.
    const auto top = first_black(uncorrected, first_row + 2);
    const auto bottom = first_black(uncorrected, last_row - 2);
    ASSERT_TRUE(top && bottom);
    EXPECT_GT(std::abs(*bottom - *top), 10);
}

}  // namespace
