// 8253/8254 programmable interval timer, channel 0 (IRQ 0).
//
// Ports: 0x40 channel 0 count, 0x43 control word. Only what the PC's
// timer interrupt depends on is modelled: the count that sets the
// interrupt period. A count of 0 stands for 65,536.
#pragma once

#include <cstdint>

namespace pc {

class Pit {
public:
    struct State {
        std::uint8_t control = 0x36;        // last byte written to port 0x43
        std::uint16_t divisor = 0;          // last count written to channel 0
        std::uint16_t divisor_in_force = 0; // count that sets the next period
        std::uint8_t low_byte = 0;          // low byte held until the high byte
        bool expect_high = false;           // low/high access flip-flop
    };

    void reset() { state_ = {}; }
    void write(std::uint16_t port, std::uint8_t value);

    // Cycles from the last timer interrupt to the next one.
    std::uint32_t period_cycles() const {
        return state_.divisor_in_force == 0 ? 65'536u : state_.divisor_in_force;
    }
    const State& state() const { return state_; }

private:
    State state_;
};

}  // namespace pc
