// 8259 programmable interrupt controller, master (ports 0x20, 0x21).
//
// The emulated PC raises only IRQ 0, so the model keeps the mask register
// and counts the non-specific end-of-interrupt commands. Every timer
// handler writes here once a tick, so the port handlers are inline.
#pragma once

#include <cstdint>

namespace pc {

class Pic {
public:
    struct State {
        std::uint64_t eoi_count = 0;  // 0x20 written to port 0x20
        std::uint8_t mask = 0xB8;     // interrupt mask register (port 0x21)
    };

    void reset() { state_ = {}; }
    std::uint8_t read(std::uint16_t port) const { return port == 0x21 ? state_.mask : 0x00; }
    void write(std::uint16_t port, std::uint8_t value) {
        if (port == 0x21) {
            state_.mask = value;
        } else if (value == 0x20) {
            ++state_.eoi_count;  // non-specific end of interrupt
        }
    }
    const State& state() const { return state_; }

private:
    State state_;
};

}  // namespace pc
