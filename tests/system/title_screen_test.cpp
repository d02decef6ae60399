// The title screen as the real program leaves it while it waits for the
// key that ends it, read from the runner's dump.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "scripted_run.h"

namespace control_tests {
namespace {

// One run serves every check: the script is used up at the title's key
// wait, and the machine stops there.
class TitleScreen : public testing::Test {
protected:
    static void SetUpTestSuite() { run_ = new ScriptedRun("# no keys: stop at the title\n"); }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static const test_support::Dump& dump() { return run_->dump(); }

private:
    static inline ScriptedRun* run_ = nullptr;
};

TEST_F(TitleScreen, RunStopsAtTheKeyWaitWithTheCursorAfterThePrompt) {
    EXPECT_EQ(dump().machine["ended"], "script");
    EXPECT_EQ(dump().machine["video_mode"], "text");
    EXPECT_EQ(dump().machine["cursor"], nlohmann::json::array({20, 18}));
    EXPECT_EQ(dump().machine["vector8"], "bios");
    EXPECT_EQ(dump().machine["pit_divisor"], 0);
    EXPECT_EQ(dump().row_text(20).substr(5, 13), "Press any key");
}

TEST_F(TitleScreen, SpotChecks) {
    struct Cell {
        int row;
        int column;
        std::uint8_t character;
        std::uint8_t attribute;
    };
    const Cell cells[] = {
        {0, 0, 0x00, 0x00},  {8, 40, 0x00, 0x00},  {9, 6, 0x00, 0x00},   {9, 7, 0xDA, 0x02},
        {9, 8, 0xC4, 0x02},  {9, 67, 0xC4, 0x02},  {9, 68, 0xBF, 0x02},  {9, 69, 0x00, 0x00},
        {10, 7, 0xB3, 0x02}, {10, 8, 0x00, 0x00},  {15, 7, 0xB3, 0x02},  {15, 68, 0xB3, 0x02},
        {16, 7, 0xC0, 0x02}, {16, 37, 0xC4, 0x02}, {16, 68, 0xD9, 0x02}, {17, 7, 0x00, 0x00},
        {14, 62, 't', 0x01}, {14, 63, 'm', 0x01},  {14, 64, 0x00, 0x00}, {18, 33, 0x00, 0x00},
        {18, 34, 'V', 0x04}, {18, 43, 'H', 0x04},  {18, 44, 0x00, 0x00}, {19, 34, 'V', 0x06},
        {19, 40, 'n', 0x06}, {19, 41, 0x00, 0x00}, {19, 42, '2', 0x06},  {19, 43, '.', 0x06},
        {19, 44, '1', 0x06}, {19, 45, 0x00, 0x0C}, {19, 79, 0x00, 0x0C}, {20, 0, 0x00, 0x0C},
        {20, 4, 0x00, 0x0C}, {20, 18, 0x00, 0x0C}, {21, 5, 0x00, 0x0C},  {24, 79, 0x00, 0x0C},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", column " << c.column);
        EXPECT_EQ(dump().cell(c.row, c.column).character, c.character);
        EXPECT_EQ(dump().cell(c.row, c.column).attribute, c.attribute);
    }
    EXPECT_EQ(dump().row_text(18).substr(34, 10), "VELMORANTH");
    EXPECT_EQ(dump().row_text(19).substr(34, 7), "Version");
}

// The single-line box over rows 9-16, columns 7-68.
std::uint8_t box_character(int row, int column) {
    if (row == 9) return column == 7 ? 0xDA : column == 68 ? 0xBF : 0xC4;
    if (row == 16) return column == 7 ? 0xC0 : column == 68 ? 0xD9 : 0xC4;
    return 0xB3;
}

// What the whole screen may hold, cell by cell: the box, the logo's bands,
// the caption, the title lines and the light-red foot; nothing elsewhere.
TEST_F(TitleScreen, EveryCellBelongsToItsRegion) {
    struct LogoBand {
        int row;
        int last_column;
        std::uint8_t attribute;
        std::string_view characters;
    };
    const LogoBand bands[] = {
        {11, 62, 0x03, "\xDB\xDF"}, {12, 58, 0x09, "\xDB\xDC"}, {13, 58, 0x01, "\xDB\xDF"}, {14, 58, 0x01, "\xDF"}};
    int logo_cells = 0;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << column);
            const test_support::TextCell cell = dump().cell(row, column);
            const bool in_box = row >= 9 && row <= 16 && column >= 7 && column <= 68;
            const bool box_edge = in_box && (row == 9 || row == 16 || column == 7 || column == 68);
            if (box_edge) {
                EXPECT_EQ(cell.character, box_character(row, column));
                EXPECT_EQ(cell.attribute, 0x02);
                continue;
            }
            const LogoBand* band = nullptr;
            for (const LogoBand& b : bands) {
                if (b.row == row && column >= 12 && column <= b.last_column) band = &b;
            }
            if (band != nullptr && cell.character != 0x00) {
                EXPECT_NE(band->characters.find(static_cast<char>(cell.character)), std::string_view::npos);
                EXPECT_EQ(cell.attribute, band->attribute);
                ++logo_cells;
                continue;
            }
            if (row == 15 && column >= 35 && column <= 42) {
                EXPECT_TRUE(std::isupper(cell.character)) << int{cell.character};
                EXPECT_EQ(cell.attribute, 0x03);
                continue;
            }
            if ((row == 14 && (column == 62 || column == 63)) || (row == 18 && column >= 34 && column <= 43) ||
                (row == 19 && column >= 34 && column <= 44 && column != 41)) {
                continue;  // the spot checks cover these
            }
            if (row == 20 && column >= 5 && column <= 17) continue;  // "Press any key"
            const bool foot = row >= 20 || (row == 19 && column >= 45);
            EXPECT_EQ(cell.character, 0x00);
            EXPECT_EQ(cell.attribute, foot ? 0x0C : 0x00);
        }
    }
    // The logo is drawn, not left blank: on average at least a block cell
    // for each of its 47 columns.
    EXPECT_GE(logo_cells, 47);
}

}  // namespace
}  // namespace control_tests
