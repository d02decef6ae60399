#include "platform/pc/ega_attribute_controller.h"

namespace pc {

void EgaAttributeController::reset(const Registers& mode_values) {
    registers_ = mode_values;
    index_ = 0x20;
    data_next_ = false;
}

// Input status 1: bit 0 the display is not drawing (blanking), bit 3 the
// vertical retrace. No picture timing is modelled: the two bits turn on and
// off together from one read to the next, so that a loop waiting for a
// retrace to begin or end always sees it. The read also sets the port
// 0x3C0 flip-flop back to the index, which is how programs find it.
std::uint8_t EgaAttributeController::read_status() {
    data_next_ = false;
    in_retrace_ = !in_retrace_;
    return in_retrace_ ? 0x09 : 0x00;
}

void EgaAttributeController::write(std::uint8_t value) {
    if (data_next_) {
        write_data(value);
    } else {
        index_ = value & 0x3F;
    }
    data_next_ = !data_next_;
}

// Each register keeps the bits it has on the adapter.
void EgaAttributeController::write_data(std::uint8_t value) {
    const std::uint8_t index = index_ & 0x1F;
    if (index < registers_.palette.size()) {
        registers_.palette[index] = value & 0x3F;
        return;
    }
    switch (index) {
    case 0x10: registers_.mode_control = value & 0x0F; break;
    case 0x11: registers_.overscan = value & 0x3F; break;
    case 0x12: registers_.colour_plane_enable = value & 0x3F; break;  // bits 4-5: status mux
    case 0x13: registers_.pel_panning = value & 0x0F; break;
    default: break;  // no register at this index
    }
}

}  // namespace pc
