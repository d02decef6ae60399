#include "platform/pc/ega.h"

namespace pc {

namespace {

// The palette both modes load: the sixteen colours of the CGA, with brown
// (0x14) in place of dark yellow and the bright colours in the secondary
// bits.
constexpr std::array<std::uint8_t, 16> k_default_palette{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
};

// Mode 16 is what the register structs start at, apart from the attribute
// controller's palette and graphics bit.
constexpr EgaAttributeController::Registers k_graphics_attributes{
    .palette = k_default_palette, .mode_control = 0x01};

// Mode 3: on the adapter, characters and attributes in planes 0 and 1 by
// odd/even addressing, mapped at B800; attribute bit 7 blinks. Here text
// memory is a device of its own, so these are only what the registers
// read.
constexpr EgaSequencer::Registers k_text_sequencer{.map_mask = 0x03, .memory_mode = 0x03};
constexpr EgaGraphicsController::Registers k_text_graphics{.mode = 0x10, .miscellaneous = 0x0E};
constexpr EgaAttributeController::Registers k_text_attributes{
    .palette = k_default_palette, .mode_control = 0x08};

}  // namespace

std::uint8_t Ega::read_port(std::uint16_t port) {
    switch (port) {
    case EgaSequencer::k_index_port:
    case EgaSequencer::k_data_port: return sequencer.read(port);
    case EgaGraphicsController::k_index_port:
    case EgaGraphicsController::k_data_port: return graphics.read(port);
    case EgaCrtController::k_index_port:
    case EgaCrtController::k_data_port: return crtc.read(port);
    case EgaAttributeController::k_status_port: return attribute.read_status();
    default: return 0xFF;  // write-only or unmodelled
    }
}

void Ega::set_mode(VideoMode mode) {
    mode_ = mode;
    crtc.reset();
    if (mode == VideoMode::ega_640x350) {
        sequencer.reset({});
        graphics.reset({});
        attribute.reset(k_graphics_attributes);
        memory.clear();
    } else {
        sequencer.reset(k_text_sequencer);
        graphics.reset(k_text_graphics);
        attribute.reset(k_text_attributes);
    }
}

}  // namespace pc
