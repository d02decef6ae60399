// Conventional memory, 0000:0000 to 9FFF:FFFF, with the two areas at its
// bottom that the machine itself uses: the interrupt vector table
// (0000:0000, four bytes a vector, offset then segment) and the BIOS data
// area (0040:0000).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace pc {

inline constexpr std::uint32_t k_conventional_bytes = 0xA0000;

// BIOS data area fields, as offsets into segment 0x40.
inline constexpr std::uint16_t k_bda_equipment = 0x10;   // word
inline constexpr std::uint16_t k_bda_cursor_pos = 0x50;  // 8 words: column, row
inline constexpr std::uint16_t k_bda_video_mode = 0x49;  // byte
inline constexpr std::uint16_t k_bda_tick_count = 0x6C;  // dword, since midnight
inline constexpr std::uint16_t k_bda_midnight = 0x70;    // byte, set at rollover
inline constexpr std::uint16_t k_bda_break = 0x71;       // byte, bit 7 set by Ctrl-Break

class Memory {
public:
    Memory() : bytes_(k_conventional_bytes, 0) {}

    std::uint8_t read(std::uint32_t linear) const { return bytes_[linear]; }
    void write(std::uint32_t linear, std::uint8_t value) { bytes_[linear] = value; }
    std::uint16_t read16(std::uint32_t linear) const {
        return static_cast<std::uint16_t>(bytes_[linear] | bytes_[linear + 1] << 8);
    }
    void write16(std::uint32_t linear, std::uint16_t value);
    std::uint32_t read32(std::uint32_t linear) const;
    void write32(std::uint32_t linear, std::uint32_t value);

    // Read on every timer interrupt, so inline.
    platform::FarPtr vector(std::uint8_t number) const {
        const std::uint32_t at = number * 4u;
        return {read16(at + 2), read16(at)};
    }
    void set_vector(std::uint8_t number, platform::FarPtr handler);

    std::uint16_t bda16(std::uint16_t offset) const { return read16(0x400u + offset); }
    void set_bda16(std::uint16_t offset, std::uint16_t v) { write16(0x400u + offset, v); }
    std::uint32_t bda32(std::uint16_t offset) const { return read32(0x400u + offset); }
    void set_bda32(std::uint16_t offset, std::uint32_t v) { write32(0x400u + offset, v); }
    std::uint8_t bda8(std::uint16_t offset) const { return read(0x400u + offset); }
    void set_bda8(std::uint16_t offset, std::uint8_t v) { write(0x400u + offset, v); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace pc
