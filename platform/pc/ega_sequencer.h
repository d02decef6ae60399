// EGA sequencer, ports 0x3C4 (index) and 0x3C5 (data).
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class EgaSequencer {
public:
    struct Registers {
        std::uint8_t reset = 0x03;          // 0: synchronous/asynchronous reset off
        std::uint8_t clocking_mode = 0x01;  // 1: 8-dot characters
        std::uint8_t map_mask = 0x0F;       // 2: planes a processor write stores into
        std::uint8_t character_map = 0x00;  // 3: font select
        std::uint8_t memory_mode = 0x06;    // 4: extended memory, sequential addressing
    };

    void reset(const Registers& mode_values) {
        registers_ = mode_values;
        index_ = 0;
    }
    std::uint8_t read(std::uint16_t port) const;
    void write(std::uint16_t port, std::uint8_t value);
    const Registers& registers() const { return registers_; }

private:
    Registers registers_;
    std::uint8_t index_ = 0;
};

}  // namespace pc
