// The plotter on the emulated PC: samples from the game port become pixels
// in the four EGA planes, through the graphics controller's bit mask.
#include "receiver/plotter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"
#include "system/receiver_fixture.h"

namespace {

using receiver_test::constant;
using velmoranth::state;

constexpr std::uint64_t k_samples_per_line = 640;

class PlotterTest : public receiver_test::ReceiverTest {
protected:
    PlotterTest() { velmoranth::install_plot_handler(); }

    // The plotting position of a fresh clear: offset 0, lines aligned with
    // the screen rows, the first byte starting at its leftmost pixel.
    void start_at_home() {
        state.pixel_mask = 0x80;
        state.receiving = 1;
    }
};

// A sample pattern in which every input line differs from the ten before it.
bool line_sample(std::uint64_t line, std::uint64_t sample) { return (sample * 5 + line * 3) % 11 < 5; }
bool line_pattern(std::uint64_t read) {
    return line_sample(read / k_samples_per_line, read % k_samples_per_line);
}

// A screen row whose pixel 0 comes from one line and the rest from another.
std::vector<std::uint8_t> row_from(std::uint64_t pixel_0_line, std::uint64_t rest_line) {
    std::vector<std::uint8_t> row(80, 0);
    for (std::uint64_t pixel = 0; pixel < k_samples_per_line; ++pixel) {
        const bool set = pixel == 0 ? line_sample(pixel_0_line, 0) : line_sample(rest_line, pixel);
        if (set) row[pixel / 8] = static_cast<std::uint8_t>(row[pixel / 8] | 0x80 >> (pixel % 8));
    }
    return row;
}

TEST_F(PlotterTest, FirstByteAfterStartKeepsPixelZeroAndFillsTheRestFromTheRight) {
    // Pixel 0 set beforehand; samples alternate set, clear, set, ...
    fill_vram(0, 1, 0x80);
    fill_vram(80, 1, 0xFF);
    source.set_level([](std::uint64_t read) { return read % 2 == 0; });
    state.receiving = 1;

    // Each write covers every pixel from the current one to the byte's end.
    struct Step {
        std::uint8_t byte;
        std::uint8_t mask_after;
    };
    const std::array<Step, 7> steps{{{0xFF, 0x3F}, {0xC0, 0x1F}, {0xDF, 0x0F}, {0xD0, 0x07},
                                     {0xD7, 0x03}, {0xD4, 0x01}, {0xD5, 0x80}}};
    for (const Step& step : steps) {
        tick();
        EXPECT_EQ(vram(0), step.byte);
        EXPECT_EQ(state.pixel_mask, step.mask_after);
    }
    EXPECT_EQ(state.write_offset, 1);
    EXPECT_EQ(state.row_bytes, 1);

    // The first line holds 639 samples; the 640th begins the second line.
    ticks(638 - 7);
    EXPECT_EQ(state.row_bytes, 79);
    tick();
    EXPECT_EQ(state.row_bytes, 80);
    EXPECT_EQ(state.write_offset, 80);
    EXPECT_EQ(state.pixel_mask, 0x80);
    tick();  // sample 639, clear, lands in pixel 0 of row 1
    EXPECT_EQ(vram(80), 0x7F);
    EXPECT_EQ(state.row_bytes, 0);
    EXPECT_EQ(state.row_repeat, 1);
    EXPECT_EQ(state.write_offset, 0);
    EXPECT_EQ(state.pixel_mask, 0x40);
}

class RowLayoutTest : public PlotterTest, public ::testing::WithParamInterface<std::uint8_t> {};

// Each screen row shows pixel 0 of the first line of its group and the rest
// of the group's last line.
TEST_P(RowLayoutTest, EachRowShowsItsGroupsLastLineWithPixelZeroFromTheFirst) {
    const std::uint8_t lines_per_row = GetParam();
    state.lines_per_row = lines_per_row;
    source.set_level(line_pattern);
    start_at_home();
    // Whole groups within the first 1100 bytes, before the first pixel skip.
    const std::uint64_t rows = 13 / lines_per_row;
    for (std::uint64_t i = 0; i < rows * lines_per_row * k_samples_per_line; ++i) {
        tick();
        ASSERT_LT(state.row_repeat, lines_per_row) << "after tick " << i;
    }
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::uint64_t first_line = row * lines_per_row;
        EXPECT_EQ(vram_range(static_cast<std::uint16_t>(row * 80), 80),
                  row_from(first_line, first_line + lines_per_row - 1))
            << "row " << row;
    }
    // Below them only the stray first sample of the last group's last line.
    std::vector<std::uint8_t> next_row(80, 0);
    if (lines_per_row > 1 && line_sample(rows * lines_per_row - 1, 0)) next_row[0] = 0x80;
    EXPECT_EQ(vram_range(static_cast<std::uint16_t>(rows * 80), 80), next_row);
    EXPECT_EQ(state.write_offset, rows * 80);
    EXPECT_EQ(state.row_bytes, 80);
    EXPECT_EQ(state.row_repeat, lines_per_row == 1 ? 0 : lines_per_row - 1);
}

INSTANTIATE_TEST_SUITE_P(LinesPerRow, RowLayoutTest, ::testing::Values(1, 2, 5),
                         [](const auto& test) { return std::to_string(test.param) + "_lines_a_row"; });

TEST_F(PlotterTest, SecondLineOfARowPutsItsFirstSampleOnTheNextRowUntilTheThirdReplacesIt) {
    source.set_level(line_pattern);
    start_at_home();
    ticks(k_samples_per_line + 1);
    ASSERT_TRUE(line_sample(1, 0));
    EXPECT_EQ(vram(80), 0x80) << "the stray first sample of line 1";
    EXPECT_EQ(state.write_offset, 0);
    EXPECT_EQ(state.pixel_mask, 0x40);
    ticks(k_samples_per_line);
    ASSERT_FALSE(line_sample(2, 0));
    EXPECT_EQ(vram(80), 0x00) << "replaced by the first sample of line 2";
    EXPECT_EQ(state.row_repeat, 0);
    EXPECT_EQ(state.write_offset, 80);
}

// Lowered below the lines already on the row, the count runs on through
// 255 and wraps before the row is left: 256 - 2 + 2 further line ends.
TEST_F(PlotterTest, LoweringLinesPerRowBelowTheRepeatCountKeepsTheRowFor256LineEnds) {
    state.lines_per_row = 3;
    source.set_level(constant(true));
    start_at_home();
    ticks(2 * k_samples_per_line + 1);
    ASSERT_EQ(state.row_repeat, 2);
    state.lines_per_row = 2;

    int line_ends = 0;
    while (line_ends < 256 && !HasFatalFailure()) {
        const bool line_complete = state.row_bytes == 80;
        tick();
        if (!line_complete) continue;
        ++line_ends;
        const std::uint16_t expected_offset = line_ends < 256 ? 0 : 80;
        ASSERT_EQ(state.write_offset, expected_offset) << "line end " << line_ends;
    }
    EXPECT_EQ(state.row_repeat, 0);
}

TEST_F(PlotterTest, EveryElevenHundredBytesOnePixelPositionIsSkipped) {
    // Everything set beforehand, every sample clear: only the pixels never
    // written stay set.
    fill_vram(0, 2202, 0xFF);
    state.lines_per_row = 1;
    start_at_home();

    ticks(1100 * 8);
    EXPECT_EQ(state.write_offset, 1100);
    EXPECT_EQ(state.skip_count, 0);
    EXPECT_EQ(state.pixel_mask, 0x40);

    ticks(7 + 1099 * 8 + 7);
    std::vector<std::uint8_t> expected(2202, 0x00);
    expected[13 * 80 + 60] = 0x80;
    expected[27 * 80 + 40] = 0x80;
    expected[2201] = 0xFF;
    EXPECT_EQ(vram_range(0, 2202), expected);
    EXPECT_EQ(state.write_offset, 2201);
    EXPECT_EQ(state.skip_count, 1);
    EXPECT_EQ(state.pixel_mask, 0x80);
}

TEST_F(PlotterTest, AReceptionFromTheStartStopsRightAfterItsFirstSampleAtTheStopOffset) {
    state.receiving = 1;
    std::uint16_t at = 0;
    std::uint64_t count = 0;
    while (state.receiving != 0 && count < 2'000'000 && !HasFatalFailure()) {
        at = state.write_offset;
        tick();
        ++count;
    }
    EXPECT_EQ(at, 0xFC00);
    EXPECT_EQ(state.receiving, 0);
    EXPECT_EQ(machine.pic.state().eoi_count, machine.ticks());
}

TEST_F(PlotterTest, AfterTheStopEachStartAddsOneSampleUntilTheByteIsComplete) {
    // Row 806, byte 32, begun at its leftmost pixel; samples alternate.
    state.lines_per_row = 1;
    state.write_offset = 0xFC00;
    state.row_bytes = 32;
    source.set_level([](std::uint64_t read) { return read % 2 == 0; });
    start_at_home();
    tick();
    EXPECT_EQ(state.receiving, 0);

    const std::array<std::uint8_t, 7> masks_after{0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80};
    for (std::size_t start = 0; start < masks_after.size(); ++start) {
        ticks(3);  // idle: no samples taken
        EXPECT_EQ(source.reads(), start + 1);
        state.receiving = 1;  // key g
        tick();
        EXPECT_EQ(state.receiving, 0) << "start " << start + 1;
        EXPECT_EQ(state.pixel_mask, masks_after[start]);
    }
    EXPECT_EQ(vram(0xFC00), 0xAA);
    EXPECT_EQ(state.write_offset, 0xFC01);

    state.receiving = 1;
    ticks(2);
    EXPECT_EQ(state.receiving, 1) << "the eighth start continues";
    EXPECT_EQ(state.write_offset, 0xFC01);
    EXPECT_EQ(vram(0xFC01), 0x80);
}

TEST_F(PlotterTest, ALineThatReachesTheEndOfThePlaneWrapsToOffsetZero) {
    // The line from row 819 begins 16 bytes before the end of the plane.
    state.lines_per_row = 1;
    state.write_offset = 819 * 80;
    state.row_bytes = 80;
    source.set_level(constant(true));
    start_at_home();
    ticks(k_samples_per_line);
    EXPECT_EQ(vram_range(0xFFF0, 16), std::vector<std::uint8_t>(16, 0xFF));
    EXPECT_EQ(vram_range(0x0000, 64), std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(vram(0xFFEF), 0x00);
    EXPECT_EQ(vram(0x0040), 0x00);
    EXPECT_EQ(state.write_offset, 0x0040);
    tick();
    EXPECT_EQ(vram(0x0040), 0x80) << "the next line begins at byte 64 of a row";
}

TEST_F(PlotterTest, AMoveBackByALineFromBelowEightyWrapsToTheEndOfThePlane) {
    state.write_offset = 0x0040;
    state.row_bytes = 80;
    source.set_level(constant(true));
    start_at_home();
    tick();
    EXPECT_EQ(vram(0x0040), 0x80) << "this tick's sample still goes to the old offset";
    EXPECT_EQ(state.write_offset, 0xFFF0);
    ticks(7);
    EXPECT_EQ(vram(0xFFF0), 0x7F);
    EXPECT_EQ(state.write_offset, 0xFFF1);
}

TEST_F(PlotterTest, WhileNotReceivingATickTouchesNothingButIsStillAcknowledged) {
    for (std::size_t plane = 0; plane < 4; ++plane) {
        for (std::size_t i = 0; i < pc::k_plane_bytes; ++i) {
            machine.ega.memory.plane(plane)[i] = static_cast<std::uint8_t>(i * 7 + plane);
        }
    }
    std::vector<pc::EgaMemory::Plane> planes_before;
    for (std::size_t plane = 0; plane < 4; ++plane) planes_before.push_back(machine.ega.memory.plane(plane));
    platform::out8(0x3CE, 4);  // leave the read map register selected
    static_cast<void>(platform::peek8(0xA000, 0x1234));
    const pc::PlaneBytes latches_before = machine.ega.memory.latches();
    const std::uint8_t bit_mask_before = machine.ega.graphics.registers().bit_mask;
    state.write_offset = 0x1234;
    const auto state_before = velmoranth::pack(state);
    const std::uint64_t eoi_before = machine.pic.state().eoi_count;

    ticks(1000);

    EXPECT_EQ(machine.pic.state().eoi_count, eoi_before + 1000);
    EXPECT_EQ(source.reads(), 0u);
    EXPECT_EQ(velmoranth::pack(state), state_before);
    EXPECT_EQ(machine.ega.graphics.index(), 4);
    EXPECT_EQ(machine.ega.graphics.registers().bit_mask, bit_mask_before);
    EXPECT_EQ(machine.ega.memory.latches(), latches_before);
    for (std::size_t plane = 0; plane < 4; ++plane) {
        EXPECT_TRUE(machine.ega.memory.plane(plane) == planes_before[plane]) << "plane " << plane;
    }
}

}  // namespace
