/*
 * Port access to the CRT controller: an index write selects the register that later data reads and
 * writes reach.
 */
#include "platform/pc/ega_crt_controller.h"

namespace pc {

std::uint8_t EgaCrtController::read(std::uint16_t port) const {
    if (port == k_index_port) return index_;
    if (index_ >= registers_.size()) return 0xFF;  // no register at this index
    return registers_[index_];
}

void EgaCrtController::write(std::uint16_t port, std::uint8_t value) {
    if (port == k_index_port) {
        // Five bits allow 0x19-0x1F, past the array's end.
        index_ = value & 0x1F;
    } else if (index_ < registers_.size()) {
        registers_[index_] = value;
    }
}

}  // namespace pc
