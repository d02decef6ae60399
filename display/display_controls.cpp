#include "display/display_controls.h"

#include <cstdint>

#include "display/text_screens.h"
#include "platform/platform.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"

namespace velmoranth {

namespace {

using namespace platform::ports;

constexpr char esc_mode_16[] = "\x1B[=16h$";

// Attribute-controller indices. Bit 5 clear hands the palette to the
// processor and blanks the screen, so the last index written sets it.
constexpr std::uint8_t k_palette_zero_blanked = 0x00;
constexpr std::uint8_t k_plane_enable_shown = 0x12 | 0x20;

// 12 rows of 80 bytes.
constexpr std::uint16_t k_scroll_step = 960;
// From 0 the 39th u is the last that moves the window: it then shows rows
// 468-817, past the picture's 800.
constexpr std::uint16_t k_scroll_up_limit = 0x9000;

}  // namespace

void send_graphics_escapes() {
    platform::dos::print_string(esc_mode_16);
    platform::dos::print_string(esc_green_on_blue);
}

void program_colours() {
    // Each read of the input status resets the attribute flip-flop, so the
    // next byte on 0x3C0 is an index.
    platform::in8(k_input_status);
    platform::out8(k_attribute_controller, k_palette_zero_blanked);
    platform::out8(k_attribute_controller, state.palette_zero);
    platform::in8(k_input_status);
    platform::out8(k_attribute_controller, k_plane_enable_shown);
    platform::out8(k_attribute_controller, state.plane_enable);
}

void write_start_address() {
    platform::out8(k_crtc_index, k_crtc_start_high);
    platform::out8(k_crtc_data, static_cast<std::uint8_t>(state.display_start >> 8));
    platform::out8(k_crtc_index, k_crtc_start_low);
    platform::out8(k_crtc_data, static_cast<std::uint8_t>(state.display_start));
}

void scroll_down() {
    if (state.display_start >= k_scroll_step) {
        state.display_start = static_cast<std::uint16_t>(state.display_start - k_scroll_step);
    }
    write_start_address();
}

void scroll_up() {
    if (state.display_start <= k_scroll_up_limit) {
        state.display_start = static_cast<std::uint16_t>(state.display_start + k_scroll_step);
    }
    write_start_address();
}

void shift_start() {
    ++state.display_start;
    write_start_address();
}

void next_set_colour() {
    ++state.plane_enable;
    program_colours();
}

void next_background_colour() {
    ++state.palette_zero;
    program_colours();
}

void clear_picture() {
    // Reception off first, so that the plotter only acknowledges ticks
    // while the position is reset and the adapter reprogrammed.
    state.receiving = 0;
    state.row_repeat = 0;
    state.skip_count = 0;
    state.row_bytes = 0;
    state.write_offset = state.home_offset;
    // The mode set below puts the CRT start address to 0, home_offset's
    // value, so the start address is not written here.
    state.display_start = state.home_offset;
    state.timer_divisor = state.home_divisor;
    program_timer();
    send_graphics_escapes();
    program_colours();
}

}  // namespace velmoranth
