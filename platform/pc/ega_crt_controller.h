// EGA CRT controller, ports 0x3D4 (index) and 0x3D5 (data).
//
// Only the registers the machine shows are modelled beyond storage:
//  0x0A, 0x0B  cursor start and end scan line
//  0x0C, 0x0D  display start address, high and low byte (in bytes)
//  0x0E, 0x0F  cursor location, high and low byte
// All 25 registers (0x00-0x18) read back as written, which the saving of a
// picture relies on to find the start address.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class EgaCrtController {
public:
    static constexpr std::uint16_t k_index_port = 0x3D4;
    static constexpr std::uint16_t k_data_port = 0x3D5;

    void reset() { *this = {}; }
    std::uint8_t read(std::uint16_t port) const;
    void write(std::uint16_t port, std::uint8_t value);

    std::uint16_t start_address() const {
        return static_cast<std::uint16_t>(registers_[0x0C] << 8 | registers_[0x0D]);
    }
    std::uint16_t cursor_location() const {
        return static_cast<std::uint16_t>(registers_[0x0E] << 8 | registers_[0x0F]);
    }
    void set_cursor_location(std::uint16_t location) {
        registers_[0x0E] = static_cast<std::uint8_t>(location >> 8);
        registers_[0x0F] = static_cast<std::uint8_t>(location);
    }

private:
    std::array<std::uint8_t, 0x19> registers_{};
    std::uint8_t index_ = 0;
};

}  // namespace pc
