// The sampling clock on timer channel 0 and the hook on vector 8.
#include "receiver/sample_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/pc/bios.h"
#include "platform/pc/memory.h"
#include "platform/platform.h"
#include "receiver/program_state.h"
#include "system/receiver_fixture.h"

namespace {

using velmoranth::state;

// Checks work on machine state that the receiver's calls leave behind: the count and control byte
// in channel 0, the time one tick takes, and the vector at interrupt 8. The base fixture makes a
// fresh PC and a fresh program record for each test, so vector 8 starts at the BIOS handler.
class SampleClockTest : public receiver_test::ReceiverTest {
protected:
    // The channel-0 count last written, and the period it gives the next ticks.
    void expect_channel_0(std::uint16_t divisor) {
        EXPECT_EQ(machine.pit.state().control, 0x36);
        EXPECT_EQ(machine.pit.state().divisor, divisor);
        const pc::Cycles before = machine.now();
        tick();
        // A count of 0 stands for 65,536 on the timer chip, the longest period 16 bits can give,
        // so it can't be compared with the elapsed cycles directly.
        EXPECT_EQ(machine.now() - before, divisor == 0 ? 65'536u : divisor);
    }
    // The BIOS handler advances this count, so it tells whether a tick reached the BIOS or stopped
    // at the plotter's handler.
    std::uint32_t bios_ticks() const { return machine.memory.bda32(pc::k_bda_tick_count); }
};

TEST_F(SampleClockTest, ProgramTimerRunsChannelZeroAtTheDivisorAndResetTimerAtTheStandardRate) {
    velmoranth::program_timer();
    expect_channel_0(932);
    // A second value shows that the divisor comes from the program's record at each call, since
    // 932 is just its start value.
    state.timer_divisor = 0x1234;
    velmoranth::program_timer();
    expect_channel_0(0x1234);
    velmoranth::reset_timer();
    expect_channel_0(0);
    // Resetting changes the chip alone; the record keeps the divisor, so a later program_timer can
    // bring the same rate back.
    EXPECT_EQ(state.timer_divisor, 0x1234);
}

struct DivisorCase {
    std::uint16_t before = 0;
    std::string keys;
    std::uint16_t after = 0;
};
void PrintTo(const DivisorCase& c, std::ostream* out) {
    *out << c.before << " then " << c.keys << " gives " << c.after;
}

class DivisorKeysTest : public SampleClockTest, public ::testing::WithParamInterface<DivisorCase> {};

// Keys s and f move the divisor by one with 16-bit wrapping and program it
// at once; reception goes on where it stands.
TEST_P(DivisorKeysTest, KeysMoveTheDivisorByOneAndProgramItAtOnce) {
    const DivisorCase& c = GetParam();
    state.timer_divisor = c.before;
    // Values from the middle of a picture, so that a key which restarted reception or moved the
    // plotting position would show.
    state.receiving = 1;
    state.write_offset = 0x2345;
    state.pixel_mask = 0x08;
    state.row_bytes = 17;
    for (const char key : c.keys) {
        if (key == 's') velmoranth::sample_slower();
        if (key == 'f') velmoranth::sample_faster();
    }
    EXPECT_EQ(state.timer_divisor, c.after);
    EXPECT_EQ(state.receiving, 1);
    EXPECT_EQ(state.write_offset, 0x2345);
    EXPECT_EQ(state.pixel_mask, 0x08);
    EXPECT_EQ(state.row_bytes, 17);
    expect_channel_0(c.after);
}

// Wrapping runs both ways: from 1, "ff" goes through 0 to 0xFFFF, and from 0xFFFF, "s" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Wraps, DivisorKeysTest,
    ::testing::Values(DivisorCase{932, "s", 933}, DivisorCase{932, "f", 931},
                      DivisorCase{932, "sf", 932}, DivisorCase{932, "ssssfff", 933},
                      DivisorCase{1, "f", 0}, DivisorCase{1, "ff", 0xFFFF},
                      DivisorCase{0xFFFF, "s", 0}, DivisorCase{0, "s", 1}),
    [](const auto& test) {
        // Test names must be unique and hold only letters, digits and underscores, which before,
        // keys and after together give, as in 932_ssssfff_933.
        return std::to_string(test.param.before) + "_" + test.param.keys + "_" +
               std::to_string(test.param.after);
    });

TEST_F(SampleClockTest, HookSavesTheVectorInPlaceAndUnhookPutsItBack) {
    ASSERT_EQ(platform::dos::get_vector(8), pc::Bios::k_timer_handler);
    velmoranth::hook_timer();
    EXPECT_EQ(state.saved_timer_vector, pc::Bios::k_timer_handler);
    EXPECT_EQ(vector8(), "plot_tick");

    // The tick no longer reaches the BIOS: its time of day stands still.
    const std::uint32_t bios_before = bios_ticks();
    ticks(50);
    EXPECT_EQ(bios_ticks(), bios_before);

    velmoranth::unhook_timer();
    EXPECT_EQ(platform::dos::get_vector(8), pc::Bios::k_timer_handler);
    ticks(3);
    EXPECT_EQ(bios_ticks(), bios_before + 3);
}

TEST_F(SampleClockTest, HookSavesWhateverVectorEightHolds) {
    // An address with no handler behind it will do, because no tick is delivered while it is in
    // the vector.
    const platform::FarPtr other{0x0BAD, 0x0123};
    platform::dos::set_vector(8, other);
    velmoranth::hook_timer();
    EXPECT_EQ(state.saved_timer_vector, other);
    velmoranth::unhook_timer();
    EXPECT_EQ(platform::dos::get_vector(8), other);
}

TEST_F(SampleClockTest, InstallPlotHandlerLeavesTheSavedVectorAlone) {
    velmoranth::hook_timer();
    platform::dos::set_vector(8, state.saved_timer_vector);  // as a file command leaves it
    velmoranth::install_plot_handler();
    EXPECT_EQ(vector8(), "plot_tick");
    EXPECT_EQ(state.saved_timer_vector, pc::Bios::k_timer_handler);
    // Unhooking relies on the record alone, so the vector saved by the first hook still serves
    // after the handler was installed again.
    velmoranth::unhook_timer();
    EXPECT_EQ(platform::dos::get_vector(8), pc::Bios::k_timer_handler);
}

}  // namespace
