// The receiving screen's display controls, called directly on a machine
// that is already in graphics mode.
#include <gtest/gtest.h>

#include <cstdint>

#include "display/display_controls.h"
#include "program_fixture.h"

namespace control_tests {
namespace {

using velmoranth::state;

// SetUp boots the machine and puts it into graphics mode before each test, so a test can call the
// key functions directly, without a script. Results are checked both in the program's state record
// and in the machine's registers, since the two must agree.
class DisplayControls : public ProgramFixture {
protected:
    void SetUp() override {
        boot();
        velmoranth::send_graphics_escapes();
    }
    // The start address the CRT controller holds, as the ports read it.
    std::uint16_t crtc_start() { return machine().ega.crtc.start_address(); }
    // The CRT controller takes a register number at port 0x3D4 and its value at 0x3D5. Register
    // 0x0C is the high byte of the start address and 0x0D the low one, so 0x1234 goes out as 0x12,
    // then 0x34.
    void put_crtc_start(std::uint16_t address) {
        machine().out8(0x3D4, 0x0C);
        machine().out8(0x3D5, static_cast<std::uint8_t>(address >> 8));
        machine().out8(0x3D4, 0x0D);
        machine().out8(0x3D5, static_cast<std::uint8_t>(address));
    }
};

TEST_F(DisplayControls, GraphicsEscapesSetMode16AndGreenOnBlue) {
    EXPECT_EQ(machine().ega.mode(), pc::VideoMode::ega_640x350);
    // The high digit 1 is the blue background, the low digit 2 the green text.
    EXPECT_EQ(machine().dos.console.attribute(), 0x12);
    EXPECT_EQ(crtc_start(), 0);
}

struct WindowCase {
    const char* name;
    void (*key)();
    std::uint16_t from;
    std::uint16_t to;
};

// The CRT controller holds some other address first, so that each case
// shows the start address written even when it did not change.
TEST_F(DisplayControls, WindowKeysMoveWithinTheirLimitsAndAlwaysWriteTheStart) {
    // A step is 960 bytes, 12 rows of 80. scroll_down does nothing below 960: 959 stays, 960
    // becomes 0. scroll_up still steps from 0x9000, to 0x93C0, but not from 0x9001. shift_start
    // has no limit and wraps from 0xFFFF to 0.
    const WindowCase cases[] = {
        {"d at 0", velmoranth::scroll_down, 0, 0},
        {"d at 959", velmoranth::scroll_down, 959, 959},
        {"d at 960", velmoranth::scroll_down, 960, 0},
        {"d at 0xFFFF", velmoranth::scroll_down, 0xFFFF, 0xFFFF - 960},
        {"u at 0", velmoranth::scroll_up, 0, 960},
        {"u at 0x9000", velmoranth::scroll_up, 0x9000, 0x9000 + 960},
        {"u at 0x9001", velmoranth::scroll_up, 0x9001, 0x9001},
        {"u at 0xFFFF", velmoranth::scroll_up, 0xFFFF, 0xFFFF},
        {"l at 0", velmoranth::shift_start, 0, 1},
        {"l at 0xFFFF", velmoranth::shift_start, 0xFFFF, 0},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        state.display_start = c.from;
        put_crtc_start(0x1234);
        c.key();
        EXPECT_EQ(state.display_start, c.to);
        EXPECT_EQ(crtc_start(), c.to);
    }
}

TEST_F(DisplayControls, ColourKeysWrapTheirByteAndShowTheScreen) {
    struct Case {
        const char* name;
        void (*key)();
        int presses;
        std::uint8_t palette_zero;
        std::uint8_t plane_enable;
    };
    // The presses count up from plane_enable 0x11 and palette_zero 0x38, and both bytes wrap at
    // 256: 0x11 + 239 and 0x38 + 200 each make 0x100, which leaves 0.
    const Case cases[] = {
        {"x once", velmoranth::next_set_colour, 1, 0x38, 0x12},
        // 0x20: no plane reaches the palette, set pixels look like the background.
        {"x 15 times", velmoranth::next_set_colour, 15, 0x38, 0x20},
        {"x 16 times", velmoranth::next_set_colour, 16, 0x38, 0x21},
        {"x 239 times", velmoranth::next_set_colour, 239, 0x38, 0x00},
        {"z 64 times", velmoranth::next_background_colour, 64, 0x78, 0x11},
        {"z 200 times", velmoranth::next_background_colour, 200, 0x00, 0x11},
        {"z 256 times", velmoranth::next_background_colour, 256, 0x38, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a case would count on from the colours the case before it left.
        state = {};
        // An index byte leaves the flip-flop waiting for data, as any code
        // may have left it: only the status reads make the next byte an index.
        machine().out8(0x3C0, 0x31);
        for (int i = 0; i < c.presses; ++i) c.key();
        EXPECT_EQ(state.palette_zero, c.palette_zero);
        EXPECT_EQ(state.plane_enable, c.plane_enable);
        const auto& registers = machine().ega.attribute.registers();
        // Only six bits reach the palette register: after 64 presses the byte is 0x78, but the
        // register holds 0x38 again.
        EXPECT_EQ(registers.palette[0], c.palette_zero & 0x3F);
        EXPECT_EQ(registers.colour_plane_enable & 0x0F, c.plane_enable & 0x0F);
        // An index written to 0x3C0 with bit 5 clear blanks the screen, so the key has to end with
        // that bit set.
        EXPECT_TRUE(machine().ega.attribute.display_enabled());
        EXPECT_TRUE(machine().ega.attribute.expects_index());
    }
}

TEST_F(DisplayControls, ColoursSurviveAModeSetOnlyThroughProgramColours) {
    state.palette_zero = 0x2A;
    state.plane_enable = 0x13;
    velmoranth::send_graphics_escapes();
    // Checked before program_colours, so that the match after it must come from that call and not
    // from the mode set.
    EXPECT_NE(machine().ega.attribute.registers().palette[0], 0x2A);
    velmoranth::program_colours();
    EXPECT_EQ(machine().ega.attribute.registers().palette[0], 0x2A);
    EXPECT_EQ(machine().ega.attribute.registers().colour_plane_enable & 0x0F, 0x03);
}

TEST_F(DisplayControls, ClearResetsPositionAndRateButKeepsMaskLinesAndColours) {
    // The fields to be reset start away from their reset values, and the two colours away from
    // their initial 0x38 and 0x11, so that resetting too little or too much would show.
    state.receiving = 1;
    state.row_repeat = 1;
    state.row_bytes = 41;
    state.skip_count = 1099;
    state.write_offset = 0x1F40;
    state.display_start = 1921;
    state.timer_divisor = 940;
    state.pixel_mask = 0x08;
    state.lines_per_row = 4;
    state.palette_zero = 0x3F;
    state.plane_enable = 0x14;
    state.sample_value = 0x00;
    for (std::size_t plane = 0; plane < pc::k_plane_count; ++plane) machine().ega.memory.plane(plane)[0x0100] = 0xFF;
    put_crtc_start(1921);

    velmoranth::clear_picture();

    EXPECT_EQ(state.receiving, 0);
    EXPECT_EQ(state.row_repeat, 0);
    EXPECT_EQ(state.row_bytes, 0);
    EXPECT_EQ(state.skip_count, 0);
    EXPECT_EQ(state.write_offset, 0);
    EXPECT_EQ(state.display_start, 0);
    EXPECT_EQ(state.timer_divisor, 932);
    // The record alone does not change the tick rate; the timer chip must hold the divisor too.
    EXPECT_EQ(machine().pit.state().divisor, 932);
    EXPECT_EQ(state.pixel_mask, 0x08);
    EXPECT_EQ(state.lines_per_row, 4);
    EXPECT_EQ(state.palette_zero, 0x3F);
    EXPECT_EQ(state.plane_enable, 0x14);
    EXPECT_EQ(state.sample_value, 0x00);
    EXPECT_EQ(state.home_offset, 0);
    EXPECT_EQ(state.home_divisor, 932);
    // The mode set erased the picture and put the start address to 0.
    for (std::size_t plane = 0; plane < pc::k_plane_count; ++plane) {
        EXPECT_EQ(machine().ega.memory.plane(plane)[0x0100], 0x00) << "plane " << plane;
    }
    EXPECT_EQ(crtc_start(), 0);
    // A mode set does not carry the chosen colours over, so these values hold only if
    // clear_picture programs them again after it.
    EXPECT_EQ(machine().ega.attribute.registers().palette[0], 0x3F);
    EXPECT_EQ(machine().ega.attribute.registers().colour_plane_enable & 0x0F, 0x04);
}

}  // namespace
}  // namespace control_tests
