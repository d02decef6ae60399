#include "platform/pc/pit.h"

namespace pc {

void Pit::write(std::uint16_t port, std::uint8_t value) {
    if (port == 0x43) {
        // A control word for channel 0 (bits 7-6 = 00) that sets an access
        // mode re-arms the low/high byte sequence; other channels are not
        // connected to anything here.
        state_.control = value;
        if ((value >> 6) == 0 && (value & 0x30) != 0) state_.expect_high = false;
        return;
    }
    if (port != 0x40) return;
    // Access mode 3 (bits 5-4 = 11): low byte, then high byte. The count
    // takes effect once complete, from the next tick on.
    if (!state_.expect_high) {
        state_.low_byte = value;
        state_.expect_high = true;
    } else {
        state_.divisor = static_cast<std::uint16_t>(value << 8 | state_.low_byte);
        state_.divisor_in_force = state_.divisor;
        state_.expect_high = false;
    }
}

}  // namespace pc
