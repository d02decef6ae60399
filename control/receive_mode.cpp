#include "control/receive_mode.h"

#include <cstdint>

#include "display/display_controls.h"
#include "display/text_screens.h"
#include "platform/platform.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"

namespace velmoranth {

namespace {

// The console's 80x25 colour text mode, as the display-mode get reports it.
constexpr platform::DisplayModeBlock k_colour_text_80x25{
    .info_level = 0,
    .reserved_1 = 0,
    .data_length = 14,
    .flags = 0,
    .mode = 1,
    .reserved_2 = 0,
    .colours = 4,
    .width_pixels = 640,
    .height_pixels = 350,
    .columns = 80,
    .rows = 25,
};

constexpr std::uint8_t from_bcd(std::uint8_t packed) {
    return static_cast<std::uint8_t>((packed >> 4) * 10 + (packed & 0x0F));
}

// Steps 1-4 of leaving the receiving screen. The vector goes back before
// the display mode is restored, and the standard rate only after that.
void take_down_receiving_screen() {
    state.receiving = 0;
    unhook_timer();
    restore_display_mode();
    reset_timer();
}

// The way out once the receiving screen is down: the clock is set after
// both the vector and the rate are back, so the DOS clock runs on from it.
[[noreturn]] void close_program() {
    resync_clock();
    show_notice(nullptr, NoticeColour::coloured);
    platform::dos::exit(0);
}

}  // namespace

void enter_receive_mode() {
    program_timer();
    send_graphics_escapes();
    // The mode set has put the CRT start address to 0; keeping an older
    // display_start would make the next d, u or l jump from a window the
    // screen does not show.
    state.display_start = 0;
    hook_timer();
    program_colours();
}

void leave_receive_mode() {
    take_down_receiving_screen();
    if (state.exiting == 1) close_program();
}

void save_display_mode() {
    const platform::dos::Result result =
        platform::dos::display_mode_ioctl(platform::dos::k_get_display_mode, state.display_mode_block);
    // Without the console's answer, assume the colour text mode, so that
    // leaving the receiving screen still gives the operator a text console.
    if (result.carry) state.display_mode_block = k_colour_text_80x25;
}

void restore_display_mode() {
    // A failed set is no reason to stop: the standard timer rate and, on
    // the way out, the clock and the notice must still follow.
    platform::dos::display_mode_ioctl(platform::dos::k_set_display_mode, state.display_mode_block);
}

void resync_clock() {
    const platform::bios::RtcTime clock = platform::bios::read_rtc_time();
    // A clock that is not running gives no time worth setting; the DOS
    // time, however stale, is better than a made-up one.
    if (clock.carry) return;
    // Only the time of day: the date is left as DOS holds it.
    platform::dos::set_time(from_bcd(clock.hours), from_bcd(clock.minutes), from_bcd(clock.seconds), 0);
}

void exit_command() {
    state.receiving = 0;
    state.exiting = 1;
    take_down_receiving_screen();
    close_program();
}

}  // namespace velmoranth
