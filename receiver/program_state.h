// The one record of the receiver's variables, shared by the timer handlers
// and the command loop. Every field is unsigned and wraps at its width.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace velmoranth {

struct ProgramState {
    std::uint8_t palette_zero = 0x38;  // colour of pixels of value 0 (dark grey)
    std::uint8_t plane_enable = 0x11;  // colour plane enable: set pixels show register 1
    platform::DisplayModeBlock display_mode_block{};  // the console's mode at start-up
    std::uint8_t cursor_row = 0;
    std::uint8_t cursor_col = 0;
    std::uint8_t miss_count = 0;   // start detector: ticks at the other level
    std::uint8_t match_count = 0;  // start detector: ticks at the awaited level
    std::uint8_t row_repeat = 0;   // input lines completed onto the current row
    std::uint16_t row_bytes = 0;   // bytes completed in the current input line
    std::uint16_t skip_count = 0;  // bytes completed since the last pixel skip
    std::uint8_t lines_per_row = 2;
    std::uint16_t home_offset = 0;
    std::uint16_t home_divisor = 932;
    std::uint16_t display_start = 0;  // start address last written to the CRTC
    std::uint16_t timer_divisor = 932;
    std::uint8_t exiting = 0;
    std::uint8_t receiving = 0;
    platform::FarPtr saved_timer_vector{};  // vector 8 as hook_timer found it
    std::uint16_t write_offset = 0;         // graphics byte being filled
    std::uint16_t write_segment = 0xA000;
    std::uint8_t sample_value = 0xFF;
    // 0x7F, not 0x80: the first byte after start-up begins one pixel in.
    std::uint8_t pixel_mask = 0x7F;
};

extern ProgramState state;

// The record as the PC holds it: fields in order, packed, words
// little-endian, the saved vector as segment word then offset word.
inline constexpr std::size_t k_program_state_bytes = 50;
std::array<std::uint8_t, k_program_state_bytes> pack(const ProgramState& record);

}  // namespace velmoranth
