#include "platform/pc/ega_graphics_controller.h"

namespace pc {

// The registers read back as written, as the saving of a picture expects
// of the adapter.
std::uint8_t EgaGraphicsController::read(std::uint16_t port) const {
    if (port == k_index_port) return index_;
    switch (index_) {
    case 0: return registers_.set_reset;
    case 1: return registers_.enable_set_reset;
    case 2: return registers_.colour_compare;
    case 3: return registers_.data_rotate;
    case 4: return registers_.read_map;
    case 5: return registers_.mode;
    case 6: return registers_.miscellaneous;
    case 7: return registers_.colour_dont_care;
    case 8: return registers_.bit_mask;
    default: return 0xFF;  // no register at this index
    }
}

}  // namespace pc
