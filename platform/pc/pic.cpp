/*
 * Port 0x21 holds the interrupt mask; the other port reads as 0 and only counts 0x20 commands.
 */
#include "platform/pc/pic.h"

namespace pc {

std::uint8_t Pic::read(std::uint16_t port) const {
    return port == 0x21 ? state_.mask : 0x00;
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
    if (port == 0x21) {
        state_.mask = value;
    } else if (value == 0x20) {
        ++state_.eoi_count;  // non-specific end of interrupt
    }
}

}  // namespace pc
