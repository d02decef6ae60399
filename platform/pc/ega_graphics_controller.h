// EGA graphics controller, ports 0x3CE (index) and 0x3CF (data).
//
//  index  register            what it does on the hardware
//  0      set/reset           value written in planes whose enable bit is set
//  1      enable set/reset    planes that take set/reset instead of the data
//  2      colour compare      read mode 1's reference colour
//  3      data rotate         bits 0-2 rotate count, bits 3-4 function:
//                             0 replace, 1 AND, 2 OR, 3 XOR with the latches
//  4      read map select     plane that a read mode 0 read returns
//  5      mode                bits 0-1 write mode, bit 3 read mode
//  6      miscellaneous       graphics/text, memory map
//  7      colour don't care   planes that read mode 1 compares
//  8      bit mask            bits a write takes from the pipeline; the rest
//                             come from the latches
//
// The plotter writes the bit mask on every sample, so the port write lives
// here, inline.
#pragma once

#include <cstdint>

namespace pc {

class EgaGraphicsController {
public:
    struct Registers {
        std::uint8_t set_reset = 0x00;
        std::uint8_t enable_set_reset = 0x00;
        std::uint8_t colour_compare = 0x00;
        std::uint8_t data_rotate = 0x00;
        std::uint8_t read_map = 0x00;
        std::uint8_t mode = 0x00;
        std::uint8_t miscellaneous = 0x05;  // graphics, A000 for 64 KiB
        std::uint8_t colour_dont_care = 0x0F;
        std::uint8_t bit_mask = 0xFF;

        constexpr std::uint8_t write_mode() const { return mode & 0x03; }
        constexpr std::uint8_t read_mode() const { return (mode >> 3) & 0x01; }
        constexpr std::uint8_t rotate_count() const { return data_rotate & 0x07; }
        constexpr std::uint8_t function_select() const { return (data_rotate >> 3) & 0x03; }
    };

    static constexpr std::uint16_t k_index_port = 0x3CE;
    static constexpr std::uint16_t k_data_port = 0x3CF;

    void reset(const Registers& mode_values) {
        registers_ = mode_values;
        index_ = 0;
    }
    std::uint8_t read(std::uint16_t port) const;
    void write(std::uint16_t port, std::uint8_t value) {
        if (port == k_index_port) {
            index_ = value & 0x0F;
        } else {
            write_data(value);
        }
    }
    const Registers& registers() const { return registers_; }
    std::uint8_t index() const { return index_; }

private:
    // Each register keeps the bits it has on the adapter; an index past 8
    // selects nothing.
    void write_data(std::uint8_t value) {
        switch (index_) {
        case 0: registers_.set_reset = value & 0x0F; break;
        case 1: registers_.enable_set_reset = value & 0x0F; break;
        case 2: registers_.colour_compare = value & 0x0F; break;
        case 3: registers_.data_rotate = value & 0x1F; break;
        case 4: registers_.read_map = value & 0x03; break;
        case 5: registers_.mode = value & 0x3F; break;
        case 6: registers_.miscellaneous = value & 0x0F; break;
        case 7: registers_.colour_dont_care = value & 0x0F; break;
        case 8: registers_.bit_mask = value; break;
        default: break;
        }
    }

    Registers registers_;
    std::uint8_t index_ = 0;
};

}  // namespace pc
