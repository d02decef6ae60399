#include "receiver/plotter.h"

#include <cstdint>

#include "platform/platform.h"
#include "receiver/handler_frame.h"
#include "receiver/program_state.h"

namespace velmoranth {

namespace {

using namespace platform::ports;

constexpr std::uint16_t k_line_bytes = 80;
constexpr std::uint8_t k_mask_at_byte_start = 0x80;
constexpr std::uint16_t k_skip_interval_bytes = 1100;
constexpr std::uint8_t k_mask_after_skip = 0x40;
constexpr std::uint16_t k_stop_offset = 0xFC00;

// Every field changes by one store or one read-modify-write on that field
// alone: the command loop that this handler interrupts may be in the middle
// of its own updates of the same record.

void end_input_line() {
    ++state.row_repeat;
    state.row_bytes = 0;
    if (state.lines_per_row == 1) {
        state.row_repeat = 0;
    } else if (state.lines_per_row == state.row_repeat) {
        state.row_repeat = 0;
    } else {
        // Draw the new line over the same screen row again.
        state.write_offset -= k_line_bytes;
    }
}

// Write mode 0: the read loads the four latches, so the pixels outside the
// bit mask keep their colour in every plane; only the last write counts.
void write_pixel(std::uint16_t at) {
    platform::out8(k_gc_index, k_gc_bit_mask);
    platform::out8(k_gc_data, state.pixel_mask);
    static_cast<void>(platform::peek8(state.write_segment, at));
    platform::poke8(state.write_segment, at, 0x00);
    platform::poke8(state.write_segment, at, state.sample_value);
}

void complete_byte() {
    state.pixel_mask = k_mask_at_byte_start;
    ++state.write_offset;
    ++state.row_bytes;
    ++state.skip_count;
    if (state.skip_count == k_skip_interval_bytes) {
        state.skip_count = 0;
        state.pixel_mask = k_mask_after_skip;  // leave one pixel position out
    }
}

void plot_sample() {
    state.sample_value = input_bit_set() ? 0xFF : 0x00;
    // The sample goes where the line stood before a line end moves it back.
    const std::uint16_t at = state.write_offset;
    if (state.row_bytes == k_line_bytes) end_input_line();
    write_pixel(at);
    state.pixel_mask >>= 1;
    if (state.pixel_mask == 0) complete_byte();
    if (at == k_stop_offset) state.receiving = 0;
}

}  // namespace

void plot_tick() {
    if (state.receiving != 0) plot_sample();
    end_of_interrupt();
}

}  // namespace velmoranth
