/*
 * Port access to the sequencer: the selected index stays until the next index write or reset, and
 * data bytes go to that register.
 */
#include "platform/pc/ega_sequencer.h"

namespace pc {

std::uint8_t EgaSequencer::read(std::uint16_t port) const {
    if (port == k_index_port) return index_;
    switch (index_) {
    case 0: return registers_.reset;
    case 1: return registers_.clocking_mode;
    case 2: return registers_.map_mask;
    case 3: return registers_.character_map;
    case 4: return registers_.memory_mode;
    default: return 0xFF;  // no register at this index
    }
}

void EgaSequencer::write(std::uint16_t port, std::uint8_t value) {
    if (port == k_index_port) {
        // 5 to 7 select no register: data writes are dropped.
        index_ = value & 0x07;
    } else {
        write_data(value);
    }
}

// Masks on the way in, so 0xFF written to the map mask reads back as 0x0F.
void EgaSequencer::write_data(std::uint8_t value) {
    switch (index_) {
    case 0: registers_.reset = value & 0x03; break;
    case 1: registers_.clocking_mode = value & 0x3F; break;
    case 2: registers_.map_mask = value & 0x0F; break;
    case 3: registers_.character_map = value & 0x0F; break;
    case 4: registers_.memory_mode = value & 0x07; break;
    default: break;
    }
}

}  // namespace pc
