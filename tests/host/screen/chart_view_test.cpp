// The station's chart as the window and the terminal show it: scaled to
// the area at true proportions, each pixel the mean of the chart's pixels
// under it, following the newest row until scrolled back.
#include "host/screen/chart_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/runner.h"

namespace host {
namespace {

// A chart 8 pixels wide whose row r holds r * 10 + x in pixel x.
class Chart : public testing::Test {
protected:
    void append_rows(std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t r = rows.rows();
            std::vector<std::uint8_t> row(8);
            for (std::uint8_t x = 0; x < 8; ++x) row[x] = static_cast<std::uint8_t>(r * 10 + x);
            rows.append(row);
        }
    }

    test_support::TempDir dir;
    RowSpool rows{dir.path(), 8};
    ChartView view;
    std::vector<std::uint8_t> image;
};

TEST_F(Chart, AveragesTheChartsPixelsUnderEachOfTheAreas) {
    append_rows(4);
    // 4 x 2 shows 4 rows: each pixel 2 x 2 of the chart's.
    ASSERT_TRUE(view.render(&rows, 4, 2, image));
    EXPECT_EQ(image, (std::vector<std::uint8_t>{5, 7, 9, 11, 25, 27, 29, 31}));
    EXPECT_EQ(view.lines_drawn(), 2);
    // Nothing new: nothing drawn.
    EXPECT_FALSE(view.render(&rows, 4, 2, image));
}

TEST_F(Chart, AShortChartStandsAtTheTopAboveDarkGrey) {
    append_rows(2);
    // 8 x 4 shows 4 rows, of which the chart has 2.
    ASSERT_TRUE(view.render(&rows, 8, 4, image));
    EXPECT_EQ(view.lines_drawn(), 2);
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[8 + 7], 17);
    EXPECT_EQ(image[2 * 8], 0x40);
    EXPECT_EQ(image[4 * 8 - 1], 0x40);
    // An area wider than the chart repeats its pixels both ways: 16 x 2
    // shows the newest row alone.
    ASSERT_TRUE(view.render(&rows, 16, 2, image));
    EXPECT_EQ(image[0], 10);
    EXPECT_EQ(image[1], 10);
    EXPECT_EQ(image[15], 17);
    EXPECT_EQ(image[16], 10);
}

TEST_F(Chart, FollowsTheNewestRowUntilScrolledBackAndAgainOnceScrolledToIt) {
    append_rows(10);
    // 8 x 2 shows 2 rows: the newest two.
    ASSERT_TRUE(view.render(&rows, 8, 2, image));
    EXPECT_EQ(image[0], 80);
    EXPECT_EQ(image[8], 90);

    view.scroll(-3);
    EXPECT_FALSE(view.following());
    ASSERT_TRUE(view.render(&rows, 8, 2, image));
    EXPECT_EQ(image[0], 50);
    append_rows(1);
    // Scrolled back, the view stays where it is as rows come.
    ASSERT_TRUE(view.render(&rows, 8, 2, image));
    EXPECT_EQ(image[0], 60);
    EXPECT_EQ(image[8], 70);

    // No further back than the chart's top.
    view.scroll(-100);
    ASSERT_TRUE(view.render(&rows, 8, 2, image));
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[8], 10);

    view.scroll(100);
    EXPECT_TRUE(view.following());
    ASSERT_TRUE(view.render(&rows, 8, 2, image));
    EXPECT_EQ(image[0], 90);
    EXPECT_EQ(image[8], 100);
}

TEST_F(Chart, NoChartYetIsAllDarkGrey) {
    ASSERT_TRUE(view.render(nullptr, 4, 2, image));
    EXPECT_EQ(image, std::vector<std::uint8_t>(8, 0x40));
    EXPECT_EQ(view.lines_drawn(), 0);
    ASSERT_TRUE(view.render(&rows, 4, 2, image));
    EXPECT_EQ(image, std::vector<std::uint8_t>(8, 0x40));
}

}  // namespace
}  // namespace host
