// EGA sequencer, ports 0x3C4 (index) and 0x3C5 (data).
//
//  index  register           what it does on the hardware
//  0      reset              bits 0-1 low stop the sequencer
//  1      clocking mode      bit 0 8-dot characters, bit 3 dot clock halved
//  2      map mask           bits 0-3: planes a processor write stores into
//  3      character map      font select for text modes
//  4      memory mode        bit 0 text, bit 1 extended memory, bit 2 planar
//                            (not odd/even) addressing
#pragma once

#include <cstdint>

namespace pc {

class EgaSequencer {
public:
    struct Registers {
        std::uint8_t reset = 0x03;
        std::uint8_t clocking_mode = 0x01;
        std::uint8_t map_mask = 0x0F;
        std::uint8_t character_map = 0x00;
        std::uint8_t memory_mode = 0x06;
    };

    static constexpr std::uint16_t k_index_port = 0x3C4;
    static constexpr std::uint16_t k_data_port = 0x3C5;

    void reset(const Registers& mode_values) {
        registers_ = mode_values;
        index_ = 0;
    }
    std::uint8_t read(std::uint16_t port) const;
    void write(std::uint16_t port, std::uint8_t value);
    const Registers& registers() const { return registers_; }

private:
    void write_data(std::uint8_t value);

    Registers registers_;
    std::uint8_t index_ = 0;
};

}  // namespace pc
