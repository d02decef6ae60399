/*
 * Defines the record that the handlers and the command loop share, and flattens a given record
 * into bytes. The layout comes solely from the order of the calls in pack, each appending at a
 * running position, so padding in the struct never reaches the output.
 */
#include "receiver/program_state.h"

namespace velmoranth {

ProgramState state;

namespace {

class Packer {
public:
    explicit Packer(std::array<std::uint8_t, k_program_state_bytes>& out) : out_(out) {}
    // The index is not checked: the calls in pack must add up to exactly k_program_state_bytes.
    void byte(std::uint8_t value) { out_[at_++] = value; }
    // Low byte first whatever the host's byte order: 932 (0x03A4) goes out as A4 03.
    void word(std::uint16_t value) {
        byte(static_cast<std::uint8_t>(value));
        byte(static_cast<std::uint8_t>(value >> 8));
    }

private:
    std::array<std::uint8_t, k_program_state_bytes>& out_;
    std::size_t at_ = 0;
};

}  // namespace

std::array<std::uint8_t, k_program_state_bytes> pack(const ProgramState& s) {
    std::array<std::uint8_t, k_program_state_bytes> out{};
    Packer p(out);
    p.byte(s.palette_zero);
    p.byte(s.plane_enable);
    // The block takes 18 bytes, offsets 2 to 19 of the output.
    const platform::DisplayModeBlock& b = s.display_mode_block;
    p.byte(b.info_level);
    p.byte(b.reserved_1);
    p.word(b.data_length);
    p.word(b.flags);
    p.byte(b.mode);
    p.byte(b.reserved_2);
    p.word(b.colours);
    p.word(b.width_pixels);
    p.word(b.height_pixels);
    p.word(b.columns);
    p.word(b.rows);
    p.byte(s.cursor_row);
    p.byte(s.cursor_col);
    p.byte(s.miss_count);
    p.byte(s.match_count);
    p.byte(s.row_repeat);
    p.word(s.row_bytes);
    p.word(s.skip_count);
    p.byte(s.lines_per_row);
    p.word(s.home_offset);
    p.word(s.home_divisor);
    p.word(s.display_start);
    p.word(s.timer_divisor);
    p.byte(s.exiting);
    p.byte(s.receiving);
    p.word(s.saved_timer_vector.segment);
    p.word(s.saved_timer_vector.offset);
    p.word(s.write_offset);
    p.word(s.write_segment);
    p.byte(s.sample_value);
    p.byte(s.pixel_mask);
    return out;
}

}  // namespace velmoranth
