// DOS services besides the keyboard and the files: version, vectors, the
// display-mode IOCTL, the clock, exit.
#include <gtest/gtest.h>

#include "dos_machine.h"

namespace {

using dos_test::config_with;
using dos_test::DosMachine;
using dos_test::exit_code_of;
using platform::DisplayModeBlock;

using DosServices = DosMachine;

// The fixture's machine is built from config_with(), which sets no version, so 6.22 is what a
// default MachineConfig gives.
TEST_F(DosServices, VersionComesFromTheConfiguration) {
    pc::MachineConfig config;
    config.dos.version_major = 3;
    config.dos.version_minor = 30;
    const pc::Machine dos3(config);
    EXPECT_EQ(dos3.dos.get_version().major, 3);
    EXPECT_EQ(dos3.dos.get_version().minor, 30);
    EXPECT_EQ(machine.dos.get_version().major, 6);
    EXPECT_EQ(machine.dos.get_version().minor, 22);
}

// Vector n is the far pointer at address 4 * n, so vector 8 starts at 0x20. For 1234:5678 the
// bytes from there are 78 56 34 12; the peeks take the first and the last, which a swap of words
// or of bytes would change.
TEST_F(DosServices, VectorsAreTheTableInLowMemory) {
    EXPECT_EQ(machine.dos.get_vector(8), pc::Bios::k_timer_handler);
    EXPECT_EQ(machine.dos.get_vector(0x23), pc::Dos::k_break_handler);
    machine.dos.set_vector(8, {0x1234, 0x5678});
    EXPECT_EQ(machine.peek8(0, 0x20), 0x78);  // offset word, then segment word
    EXPECT_EQ(machine.peek8(0, 0x23), 0x12);
    EXPECT_EQ(machine.dos.get_vector(8), (platform::FarPtr{0x1234, 0x5678}));
}

// exit() leaves by throwing pc::ProcessExit, which exit_code_of turns into the code; a plain
// return would give -1.
TEST_F(DosServices, ExitEndsTheProcessWithItsCode) {
    EXPECT_EQ(exit_code_of([&] { machine.dos.exit(7); }), 7);
}

// ---- display-mode IOCTL ---------------------------------------------------

DisplayModeBlock fresh_block() { return {}; }  // level 0, length 14, the rest 0

TEST_F(DosServices, DisplayModeGetDescribesTheCurrentMode) {
    DisplayModeBlock block = fresh_block();
    const platform::dos::Result result =
        machine.dos.display_mode_ioctl(platform::dos::k_get_display_mode, block);
    EXPECT_FALSE(result.carry);
    EXPECT_EQ(block.info_level, 0);
    EXPECT_EQ(block.data_length, 14);
    EXPECT_EQ(block.flags, 0);
    EXPECT_EQ(block.mode, 1);
    EXPECT_EQ(block.colours, 4);
    // Text mode is described in dots as well: 640 by 350 over 80 columns and 25 rows makes a cell
    // of 8 by 14.
    EXPECT_EQ(block.width_pixels, 640);
    EXPECT_EQ(block.height_pixels, 350);
    EXPECT_EQ(block.columns, 80);
    EXPECT_EQ(block.rows, 25);

    machine.bios.set_video_mode(pc::VideoMode::ega_640x350);
    // The block still holds the text mode's values, so the 2 found below must have been written by
    // this call.
    machine.dos.display_mode_ioctl(platform::dos::k_get_display_mode, block);
    EXPECT_EQ(block.mode, 2);
    EXPECT_EQ(block.colours, 4);
    EXPECT_EQ(block.width_pixels, 640);
    EXPECT_EQ(block.height_pixels, 350);
}

TEST_F(DosServices, DisplayModeSavedInTextRestoresTextFromGraphics) {
    DisplayModeBlock saved = fresh_block();
    machine.dos.display_mode_ioctl(platform::dos::k_get_display_mode, saved);
    // The ANSI sequence for mode 16 enters graphics; it depends on the ANSI driver, which
    // config_with() installs by default. The $ ends the string.
    machine.dos.print_string("\x1b[=16h$");
    // Takes the cursor off row 0, so that finding it there after the restore shows that the mode
    // set homed it.
    machine.bios.set_cursor(0, 10, 10);

    const platform::dos::Result result =
        machine.dos.display_mode_ioctl(platform::dos::k_set_display_mode, saved);
    EXPECT_FALSE(result.carry);
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::text_80x25);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_video_mode), 0x03);
    EXPECT_EQ(machine.bios.cursor_row(), 0);

    // Changing the mode number is enough to ask for graphics, because the size, colours, columns
    // and rows of the text block are accepted for mode 2 too.
    DisplayModeBlock graphics = saved;
    graphics.mode = 2;
    machine.dos.display_mode_ioctl(platform::dos::k_set_display_mode, graphics);
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::ega_640x350);
}

TEST_F(DosServices, DisplayModeSetRefusesABlockOfNoModeTheAdapterHas) {
    DisplayModeBlock text = fresh_block();
    machine.dos.display_mode_ioctl(platform::dos::k_get_display_mode, text);
    machine.bios.set_video_mode(pc::VideoMode::ega_640x350);
    // A marker: a refused call that set the graphics mode anyway would clear it, and one that set
    // text would show in ega.mode().
    machine.ega.memory.plane(0)[5] = 0xAA;

    // Each case starts from the valid text block, so what it changes is the reason for its
    // refusal.
    const auto changed = [&](void (*change)(DisplayModeBlock&)) {
        DisplayModeBlock block = text;
        change(block);
        return block;
    };
    for (const DisplayModeBlock& block :
         {fresh_block(), changed([](DisplayModeBlock& b) { b.rows = 43; }),
          changed([](DisplayModeBlock& b) { b.colours = 8; }),
          changed([](DisplayModeBlock& b) { b.mode = 3; }),
          changed([](DisplayModeBlock& b) { b.info_level = 1; }),
          changed([](DisplayModeBlock& b) {
              b.mode = 2;
              b.width_pixels = 320;
          })}) {
        // The list's elements are const and the call takes a block it may fill in, hence the copy.
        DisplayModeBlock asked = block;
        const platform::dos::Result result =
            machine.dos.display_mode_ioctl(platform::dos::k_set_display_mode, asked);
        EXPECT_TRUE(result.carry);
        EXPECT_EQ(result.ax, pc::k_dos_invalid_data);
    }
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::ega_640x350);
    EXPECT_EQ(machine.ega.memory.plane(0)[5], 0xAA);

    // The block is valid here, so the refusal is for the function number and has its own error
    // code.
    const platform::dos::Result unknown = machine.dos.display_mode_ioctl(0x7E, text);
    EXPECT_TRUE(unknown.carry);
    EXPECT_EQ(unknown.ax, pc::k_dos_invalid_function);
}

// ---- the clock ------------------------------------------------------------

constexpr std::uint32_t hundredths(unsigned h, unsigned m, unsigned s, unsigned hh) {
    return ((h * 60 + m) * 60 + s) * 100 + hh;
}

// A timer handler of the program's that counts nothing: while it holds
// vector 8 the BIOS count stands still.
void acknowledge_only() { pc::current_machine().out8(0x20, 0x20); }

// At the PC timer's 1,193,182 Hz, 86,398 s are 1,573,006.26 ticks, and the count holds the whole
// ones. Those alone would read as 23:59:57.98, so the exact reading needs the lost part of a tick
// to be kept apart from the count.
TEST_F(DosServices, SetTimeReadsBackExactlyAndStandsStillWithoutBiosTicks) {
    EXPECT_EQ(machine.dos.set_time(23, 59, 58, 0), 0x00);
    EXPECT_EQ(machine.dos.time_hundredths(), hundredths(23, 59, 58, 0));
    // The count the time stands for: 8,639,800 hundredths at 65,536 cycles a tick.
    EXPECT_EQ(machine.memory.bda32(pc::k_bda_tick_count), 1'573'006u);

    // The handler finds its machine through pc::current_machine(), so this must come before the
    // first interrupt. It is undone after the loop, before the fixture's machine goes away.
    pc::set_current_machine(&machine);
    machine.dos.set_vector(8, machine.handler_address(acknowledge_only, "acknowledge_only"));
    for (int i = 0; i < 1000; ++i) machine.deliver_timer_interrupt();
    EXPECT_EQ(machine.dos.time_hundredths(), hundredths(23, 59, 58, 0));
    pc::set_current_machine(nullptr);

    // With the BIOS handler back the count moves again. The reading drops its fraction: 98.86
    // hundredths show as 98, not 99.
    machine.dos.set_vector(8, pc::Bios::k_timer_handler);
    for (int i = 0; i < 18; ++i) machine.deliver_timer_interrupt();
    // 18 ticks of 65,536 cycles: 0.9886 s.
    EXPECT_EQ(machine.dos.time_hundredths(), hundredths(23, 59, 58, 98));
}

TEST_F(DosServices, ClockRunsOverMidnight) {
    EXPECT_EQ(machine.dos.set_time(23, 59, 59, 99), 0x00);
    EXPECT_EQ(machine.dos.time_hundredths(), hundredths(23, 59, 59, 99));
    // 23:59:59.99 works out at about 1,573,042 ticks, past the usual BIOS day of 1,573,040, so the
    // count has to be held below the day's end for the next tick to roll it to 0.
    EXPECT_LT(machine.memory.bda32(pc::k_bda_tick_count), pc::k_bios_ticks_per_day);
    machine.deliver_timer_interrupt();
    EXPECT_EQ(machine.memory.bda32(pc::k_bda_tick_count), 0u);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_midnight), 1);
    EXPECT_EQ(machine.dos.time_hundredths(), 4u);  // one tick, 5.49 hundredths, past 23:59:59.99
}

TEST_F(DosServices, SetTimeRefusesAnInvalidTimeAndKeepsTheClock) {
    machine.dos.set_time(9, 5, 7, 0);
    const std::uint32_t count = machine.memory.bda32(pc::k_bda_tick_count);
    struct Time {
        std::uint8_t h, m, s, hh;
    };
    // The first four times each pass one field's limit by one; the last passes them all.
    for (const Time t : {Time{24, 0, 0, 0}, Time{0, 60, 0, 0}, Time{0, 0, 60, 0},
                         Time{0, 0, 0, 100}, Time{255, 255, 255, 255}}) {
        EXPECT_EQ(machine.dos.set_time(t.h, t.m, t.s, t.hh), 0xFF);
    }
    EXPECT_EQ(machine.dos.time_hundredths(), hundredths(9, 5, 7, 0));
    EXPECT_EQ(machine.memory.bda32(pc::k_bda_tick_count), count);
    // Midnight is the lowest valid time, and setting it shows that the refusals left the clock
    // usable.
    EXPECT_EQ(machine.dos.set_time(0, 0, 0, 0), 0x00);
    EXPECT_EQ(machine.dos.time_hundredths(), 0u);
}

class ClockAtPowerOn : public DosMachine {
protected:
    // The start time goes in through the constructor because the machine is built there, before a
    // test body could set it.
    ClockAtPowerOn() : DosMachine(config_with(true, 12 * 3600)) {}
};

// Noon is 786,521.34 ticks into the day. Taken up to 786,522, the count stands 0.66 of a tick
// late, about 3.6 hundredths, so the clock reads 12:00:00.03.
TEST_F(ClockAtPowerOn, IsTakenFromTheBiosCount) {
    // The first tick at or after noon: within one tick (5.49 hundredths).
    const std::uint32_t noon = machine.dos.time_hundredths();
    EXPECT_GE(noon, hundredths(12, 0, 0, 0));
    EXPECT_LT(noon, hundredths(12, 0, 0, 6));
    for (int i = 0; i < 91; ++i) machine.deliver_timer_interrupt();
    // 91 ticks are 4.9983 s.
    EXPECT_NEAR(machine.dos.time_hundredths(), noon + 500, 1);
}

}  // namespace
