// The BIOS: power-on state, the timer interrupt, video and clock services.
#include <gtest/gtest.h>

#include "dos_machine.h"

namespace {

using dos_test::config_with;

TEST(BiosPowerOn, LeavesTheDataAreaVectorAndColourTextMode) {
    pc::Machine machine(config_with());
    // High byte of the equipment word: bits 1-3 the number of serial ports.
    EXPECT_EQ((machine.peek8(0x40, 0x11) >> 1) & 0x07, 2);
    EXPECT_EQ(machine.peek8(0x40, 0x10) & 0x30, 0x20);  // 80x25 colour
    EXPECT_EQ(machine.memory.vector(8), pc::Bios::k_timer_handler);
    EXPECT_EQ(machine.vector_name(machine.memory.vector(8)), "bios");
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::text_80x25);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_video_mode), 0x03);
    EXPECT_EQ(machine.bios.cursor_row(), 0);
    EXPECT_EQ(machine.bios.cursor_column(), 0);
    for (std::uint16_t at = 0; at < pc::k_text_screen_bytes; at += 2) {
        ASSERT_EQ(machine.text.read(at), ' ');
        ASSERT_EQ(machine.text.read(static_cast<std::uint16_t>(at + 1)), 0x07);
    }
}

TEST(BiosPowerOn, TimeOfDayCountIsTheFirstTickAtTheRealTimeClocksSecond) {
    for (const std::uint32_t seconds : {0u, 1u, 12u * 3600, 86'399u}) {
        const pc::Machine machine(config_with(true, seconds));
        const std::uint64_t count = machine.memory.bda32(pc::k_bda_tick_count);
        const std::uint64_t cycles = std::uint64_t{seconds} * pc::k_timer_input_hz;
        EXPECT_GE(count * 65'536, cycles) << seconds;
        if (count > 0) {
            EXPECT_LT((count - 1) * 65'536, cycles) << seconds;
        }
        EXPECT_LT(count, pc::k_bios_ticks_per_day);
        EXPECT_EQ(machine.memory.bda8(pc::k_bda_midnight), 0);
    }
}

TEST(BiosTimer, CountsAndSendsTheEndOfInterrupt) {
    pc::Machine machine(config_with(true, 3600));
    const std::uint32_t count = machine.memory.bda32(pc::k_bda_tick_count);
    for (int i = 0; i < 5; ++i) machine.deliver_timer_interrupt();
    EXPECT_EQ(machine.memory.bda32(pc::k_bda_tick_count), count + 5);
    EXPECT_EQ(machine.pic.state().eoi_count, 5u);
    EXPECT_EQ(machine.now(), 5u * 65'536u);
}

TEST(BiosTimer, RollsOverAtMidnightAndSetsTheFlag) {
    pc::Machine machine(config_with());
    machine.memory.set_bda32(pc::k_bda_tick_count, pc::k_bios_ticks_per_day - 2);
    machine.bios.timer_interrupt();
    EXPECT_EQ(machine.memory.bda32(pc::k_bda_tick_count), pc::k_bios_ticks_per_day - 1);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_midnight), 0);
    machine.bios.timer_interrupt();
    EXPECT_EQ(machine.memory.bda32(pc::k_bda_tick_count), 0u);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_midnight), 1);
    EXPECT_EQ(machine.pic.state().eoi_count, 2u);
}

TEST(BiosVideo, SetCursorWritesTheDataAreaAndTheCrtc) {
    pc::Machine machine(config_with());
    machine.bios.set_cursor(0, 24, 79);
    EXPECT_EQ(machine.memory.bda16(pc::k_bda_cursor_pos), 24 << 8 | 79);
    EXPECT_EQ(machine.ega.crtc.cursor_location(), 24 * 80 + 79);
    EXPECT_EQ(machine.bios.cursor_row(), 24);
    EXPECT_EQ(machine.bios.cursor_column(), 79);

    // Another page keeps its own cursor; the shown one stays.
    machine.bios.set_cursor(1, 3, 4);
    EXPECT_EQ(machine.memory.bda16(pc::k_bda_cursor_pos + 2), 3 << 8 | 4);
    EXPECT_EQ(machine.bios.cursor_row(1), 3);
    EXPECT_EQ(machine.ega.crtc.cursor_location(), 24 * 80 + 79);
}

TEST(BiosVideo, ModeSetsClearTheirMemoryAndHomeTheCursor) {
    pc::Machine machine(config_with());
    machine.text.write(0, 'X');
    machine.ega.memory.plane(3)[0xFFFF] = 0x01;
    machine.bios.set_cursor(0, 5, 5);

    machine.bios.set_video_mode(pc::VideoMode::ega_640x350);
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::ega_640x350);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_video_mode), 0x10);
    EXPECT_EQ(machine.ega.memory.plane(3)[0xFFFF], 0x00);
    EXPECT_EQ(machine.text.read(0), 'X');  // text memory is not the mode's
    EXPECT_EQ(machine.bios.cursor_row(), 0);

    machine.ega.memory.plane(3)[0xFFFF] = 0x01;
    machine.bios.set_cursor(0, 5, 5);
    machine.bios.set_video_mode(pc::VideoMode::text_80x25);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_video_mode), 0x03);
    EXPECT_EQ(machine.text.read(0), ' ');
    EXPECT_EQ(machine.ega.memory.plane(3)[0xFFFF], 0x01);
    EXPECT_EQ(machine.bios.cursor_row(), 0);
    EXPECT_EQ(machine.ega.crtc.cursor_location(), 0);
}

TEST(BiosClock, ReadsTheRealTimeClockInPackedBcdAsVirtualTimeRuns) {
    pc::Machine machine(config_with(true, 23 * 3600 + 59 * 60 + 58));
    platform::bios::RtcTime time = machine.bios.read_rtc_time();
    EXPECT_FALSE(time.carry);
    EXPECT_EQ(time.hours, 0x23);
    EXPECT_EQ(time.minutes, 0x59);
    EXPECT_EQ(time.seconds, 0x58);

    // 37 ticks of 65,536 cycles are 2.03 s: past midnight.
    for (int i = 0; i < 37; ++i) machine.deliver_timer_interrupt();
    time = machine.bios.read_rtc_time();
    EXPECT_EQ(time.hours, 0x00);
    EXPECT_EQ(time.minutes, 0x00);
    EXPECT_EQ(time.seconds, 0x00);

    const pc::Machine morning(config_with(true, 9 * 3600 + 5 * 60 + 7));
    time = morning.bios.read_rtc_time();
    EXPECT_EQ(time.hours, 0x09);
    EXPECT_EQ(time.minutes, 0x05);
    EXPECT_EQ(time.seconds, 0x07);
}

}  // namespace
