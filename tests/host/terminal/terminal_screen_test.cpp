// The terminal view's drawing: the Braille downscaler, the text screen,
// the colours, and the painter that writes only what changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/terminal/terminal_braille.h"
#include "host/terminal/terminal_colours.h"
#include "host/terminal/terminal_frame.h"
#include "host/terminal/terminal_painter.h"
#include "platform/pc/ega.h"

namespace host {
namespace {

void set_pixel(ScreenBits& bits, int x, int y) {
    bits[static_cast<std::size_t>(y * k_screen_row_bytes + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// 80 x 25 cells: dots of 4 pixels across and 3 or 4 rows down.
constexpr int k_columns = 80;
constexpr int k_rows = 25;

TEST(BrailleDownscaleTest, EachDotOfACellHasItsBit) {
    // Cell (0, 0) covers pixels 0-7 across and rows 0-13 down; its dots
    // are 4 wide and their rows start at 0, 3, 7 and 10.
    struct Case {
        int x, y;
        std::uint8_t dot;
    };
    const std::vector<Case> cases{{0, 0, 0x01}, {0, 3, 0x02}, {0, 7, 0x04}, {0, 10, 0x40},
                                  {4, 0, 0x08}, {4, 3, 0x10}, {4, 7, 0x20}, {4, 10, 0x80}};
    for (const Case& c : cases) {
        ScreenBits bits{};
        for (int x = c.x; x < c.x + 4; ++x) set_pixel(bits, x, c.y);  // a line through the dot's box
        EXPECT_EQ(braille_dots(bits, k_columns, k_rows, 0, 0), c.dot) << c.x << "," << c.y;
    }
}

TEST(BrailleDownscaleTest, ThinLinesSurviveAndLoneSpecksDoNot) {
    ScreenBits horizontal{};
    for (int x = 0; x < k_screen_width; ++x) set_pixel(horizontal, x, 100);
    ScreenBits vertical{};
    for (int y = 0; y < k_screen_height; ++y) set_pixel(vertical, 321, y);
    ScreenBits speck{};
    set_pixel(speck, 321, 100);
    ScreenBits full{};
    full.fill(0xFF);

    // Row 100 lies in cell row 7 (rows 98-111), in its dot row 0 (98-100).
    EXPECT_EQ(braille_dots(horizontal, k_columns, k_rows, 13, 7), 0x01 | 0x08);
    EXPECT_EQ(braille_dots(horizontal, k_columns, k_rows, 13, 8), 0);
    // Column 321 lies in cell column 40 (320-327), its left dots (320-323).
    EXPECT_EQ(braille_dots(vertical, k_columns, k_rows, 40, 3), 0x01 | 0x02 | 0x04 | 0x40);
    EXPECT_EQ(braille_dots(vertical, k_columns, k_rows, 41, 3), 0);
    EXPECT_EQ(braille_dots(speck, k_columns, k_rows, 40, 7), 0);
    EXPECT_EQ(braille_dots(full, k_columns, k_rows, 79, 24), 0xFF);
    // Finer than the screen itself: a dot is one pixel, and a speck shows
    // (pixel 321 is dot 402 of 800, row 100 dot 115 of 400: bottom left).
    EXPECT_EQ(braille_dots(speck, 400, 100, 201, 28), 0x40);
}

class ReceivingScreenTest : public testing::Test {
protected:
    void SetUp() override { ega.set_mode(pc::VideoMode::ega_640x350); }
    void plot(std::size_t offset, std::uint8_t byte) {
        for (std::size_t plane = 0; plane < pc::k_plane_count; ++plane) ega.memory.plane(plane)[offset] = byte;
    }
    void attribute(std::uint8_t index, std::uint8_t value) {
        ega.read_port(0x3DA);
        ega.write_port(0x3C0, index);
        ega.write_port(0x3C0, value);
        ega.read_port(0x3DA);
        ega.write_port(0x3C0, 0x20);  // the display on again
    }
    void start_address(std::uint16_t address) {
        ega.write_port(0x3D4, 0x0C);
        ega.write_port(0x3D5, static_cast<std::uint8_t>(address >> 8));
        ega.write_port(0x3D4, 0x0D);
        ega.write_port(0x3D5, static_cast<std::uint8_t>(address));
    }

    pc::Ega ega;
};

TEST_F(ReceivingScreenTest, ScreenBitsFollowTheStartAddressAndThePlaneEnable) {
    start_address(800);
    plot(800, 0x80);
    plot(799, 0xFF);  // above the screen's first row
    ega.memory.plane(2)[801] = 0x01;  // in plane 2 only
    EXPECT_EQ(screen_bits(ega)[0], 0x80);
    EXPECT_EQ(screen_bits(ega)[1], 0x01);
    attribute(0x12, 0x03);
    EXPECT_EQ(screen_bits(ega)[1], 0x00);
    EXPECT_EQ(screen_bits(ega)[0], 0x80);
}

TEST_F(ReceivingScreenTest, DrawsAtFourToThreeInTheProgramsTwoColours) {
    attribute(0x00, 0x01);  // background blue
    attribute(0x12, 0x04);  // the chart in palette register 4 (red)
    for (std::size_t offset = 0; offset < 80 * 350; ++offset) plot(offset, 0xFF);
    TerminalFrame frame(100, 40);
    BrailleScreen screen;
    screen.draw(ega, screen_area(frame), frame);
    // 39 rows: 100 columns make a 4:3 picture 37 rows high, one row down.
    EXPECT_EQ(frame.at(0, 0), (TerminalCell{U' ', 0x00, 0x00}));
    EXPECT_EQ(frame.at(0, 1), (TerminalCell{U'\u28FF', 0x04, 0x01}));
    EXPECT_EQ(frame.at(99, 37), (TerminalCell{U'\u28FF', 0x04, 0x01}));
    EXPECT_EQ(frame.at(99, 38), (TerminalCell{U' ', 0x00, 0x00}));
    EXPECT_FALSE(frame.cursor);

    // New colours, nothing stored: every cell of the same frame takes them.
    attribute(0x04, 0x02);
    screen.draw(ega, screen_area(frame), frame);
    EXPECT_EQ(frame.at(0, 1), (TerminalCell{U'\u28FF', 0x02, 0x01}));
    EXPECT_EQ(frame.at(99, 37), (TerminalCell{U'\u28FF', 0x02, 0x01}));

    ega.read_port(0x3DA);
    ega.write_port(0x3C0, 0x00);  // palette to the processor: the screen goes black
    screen.draw(ega, screen_area(frame), frame);
    EXPECT_EQ(frame.at(50, 20), (TerminalCell{U' ', 0x00, 0x00}));
}

// Drawn frame after frame, only what was stored to is read again: the
// result must be what a screen drawn afresh shows, at a size where cell
// rows share lines of the screen too (89 rows: rows 14 and 15 both take
// in line 58).
TEST_F(ReceivingScreenTest, DrawnBitByBitItShowsWhatADrawAfreshShows) {
    TerminalFrame frame(238, 100);
    BrailleScreen screen;
    screen.draw(ega, screen_area(frame), frame);
    const auto stored = [this](std::size_t offset, std::uint8_t byte) {
        ega.write_port(0x3CE, 8);
        ega.write_port(0x3CF, 0xFF);  // the whole byte
        ega.write_memory(static_cast<std::uint16_t>(offset), byte);
    };
    const struct {
        std::size_t offset;
        std::uint8_t byte;
        std::uint16_t start;
    } steps[] = {
        {5 * 80 + 3, 0xFF, 0},     {5 * 80 + 3, 0xFF, 0},   {6 * 80 + 3, 0x18, 0},
        {58 * 80 + 10, 0xFF, 0},   {58 * 80 + 10, 0x00, 0},
        {349 * 80, 0x81, 0},       {5 * 80 + 3, 0x00, 0},   {200 * 80 + 79, 0x01, 0},
        {0x0010, 0xF0, 0xFFD8},    {0x0011, 0x0F, 0xFFD8},  {0xFFD8, 0xFF, 0xFFD8},
    };
    for (const auto& step : steps) {
        start_address(step.start);
        stored(step.offset, step.byte);
        screen.draw(ega, screen_area(frame), frame);
        TerminalFrame fresh(238, 100);
        BrailleScreen afresh;
        afresh.draw(ega, screen_area(fresh), fresh);
        ASSERT_EQ(frame.cells, fresh.cells) << "after " << step.offset;
    }
}

TEST_F(ReceivingScreenTest, OneChangedPixelRepaintsOneCell) {
    // 100 x 37 cells: dots of 3 or 4 pixels across and 2 or 3 rows down.
    // Dot 3 across covers pixels 9-11, dot row 0 rows 0-1: with one of its
    // pixels set it is a speck, with two it is set.
    ega.memory.plane(0)[1] = 0x40;  // pixel 9
    TerminalFrame frame(100, 40);
    BrailleScreen screen;
    TerminalPainter painter(ColourDepth::ansi16);
    screen.draw(ega, screen_area(frame), frame);
    const std::string first = painter.paint(frame);
    EXPECT_TRUE(first.starts_with("\x1b[0m\x1b[2J"));
    EXPECT_EQ(painter.paint(frame), "");

    // Pixel 10: the top-right dot of the picture's cell 1, on the
    // terminal's row 2, column 2, in white on black.
    ega.memory.plane(0)[1] = 0x60;
    screen.draw(ega, screen_area(frame), frame);
    EXPECT_EQ(painter.paint(frame), "\x1b[2;2H\x1b[97;40m\u2808\x1b[?25l");
    EXPECT_EQ(painter.paint(frame), "");
}

TEST(TextScreenTest, CellsInTheirColoursAndTheCursorCentredInTheArea) {
    pc::Ega ega;
    ega.set_mode(pc::VideoMode::text_80x25);
    pc::TextMemory text;
    const auto put = [&text](int row, int column, std::uint8_t character, std::uint8_t attribute) {
        const auto at = static_cast<std::uint16_t>(2 * (row * 80 + column));
        text.write(at, character);
        text.write(static_cast<std::uint16_t>(at + 1), attribute);
    };
    put(9, 7, 0xDA, 0x02);
    put(19, 34, 'V', 0x06);
    put(0, 0, 0x00, 0x1C);
    TerminalFrame frame(100, 40);
    draw_text_screen(ega, text, {5, 20}, screen_area(frame), frame);

    // 39 rows above the status line: the screen starts at column 10, row 7.
    EXPECT_EQ(frame.at(17, 16), (TerminalCell{U'\u250C', 0x02, 0x00}));
    EXPECT_EQ(frame.at(44, 26), (TerminalCell{U'V', 0x14, 0x00}));  // brown
    EXPECT_EQ(frame.at(10, 7), (TerminalCell{U' ', 0x3C, 0x01}));
    EXPECT_EQ(frame.cursor, (CellPosition{15, 27}));

    // A terminal smaller than the screen shows its middle: 60 columns show
    // columns 10-69, 19 rows show rows 3-21.
    TerminalFrame small(60, 20);
    draw_text_screen(ega, text, {5, 20}, screen_area(small), small);
    EXPECT_EQ(small.at(0, 6), (TerminalCell{U' ', 0x07, 0x00}));  // row 9, column 10
    EXPECT_FALSE(small.cursor);  // row 20 falls below the area
}

TEST(StatusLineTest, ControlCharactersCannotReachTheTerminal) {
    TerminalFrame frame(12, 3);
    draw_status_line("a\x1b[2Jb\xc3\xa9\xff\x9b", frame);
    std::u32string shown;
    for (int column = 0; column < frame.columns; ++column) shown.push_back(frame.at(column, 2).glyph);
    EXPECT_EQ(shown, U"a?[2Jb\u00e9??   ");
    EXPECT_EQ(frame.at(11, 2).background, 0x07);
}

TEST(TerminalColoursTest, EgaColoursAtEachDepth) {
    struct Case {
        std::uint8_t foreground, background;
        ColourDepth depth;
        std::string sequence;
    };
    const std::vector<Case> cases{
        {0x04, 0x00, ColourDepth::ansi16, "\x1b[31;40m"},
        {0x14, 0x01, ColourDepth::ansi16, "\x1b[33;44m"},  // brown on blue
        {0x3F, 0x39, ColourDepth::ansi16, "\x1b[97;104m"},
        {0x07, 0x38, ColourDepth::ansi16, "\x1b[37;100m"},
        {0x3F, 0x00, ColourDepth::palette256, "\x1b[38;5;231;48;5;16m"},
        {0x04, 0x14, ColourDepth::palette256, "\x1b[38;5;124;48;5;130m"},
        {0x14, 0x3C, ColourDepth::truecolour, "\x1b[38;2;170;85;0;48;2;255;85;85m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colour_sequence(c.foreground, c.background, c.depth), c.sequence) << int{c.foreground};
    }
    EXPECT_EQ(colour_depth("truecolor", "xterm"), ColourDepth::truecolour);
    EXPECT_EQ(colour_depth("24bit", nullptr), ColourDepth::truecolour);
    EXPECT_EQ(colour_depth(nullptr, "tmux-256color"), ColourDepth::palette256);
    EXPECT_EQ(colour_depth("", "xterm"), ColourDepth::ansi16);
    EXPECT_EQ(colour_depth(nullptr, nullptr), ColourDepth::ansi16);
}

TEST(TerminalPainterTest, RunsOfChangesColoursAndTheCursor) {
    TerminalFrame frame(6, 2);
    TerminalPainter painter(ColourDepth::ansi16);
    painter.paint(frame);

    frame.at(1, 0).glyph = U'a';
    frame.at(2, 0).glyph = U'b';
    frame.at(4, 0) = {U'c', 0x04, 0x00};
    frame.at(5, 1).glyph = U'd';
    frame.cursor = CellPosition{3, 1};
    EXPECT_EQ(painter.paint(frame),
              "\x1b[1;2Hab\x1b[1;5H\x1b[31;40mc\x1b[2;6H\x1b[37;40md\x1b[2;4H\x1b[?25h");
    frame.cursor = CellPosition{0, 0};
    EXPECT_EQ(painter.paint(frame), "\x1b[1;1H\x1b[?25h");

    TerminalFrame larger(7, 2);
    EXPECT_TRUE(painter.paint(larger).starts_with("\x1b[0m\x1b[2J\x1b[1;1H\x1b[37;40m       "));
    painter.forget();
    EXPECT_TRUE(painter.paint(larger).starts_with("\x1b[0m\x1b[2J"));
}

}  // namespace
}  // namespace host
