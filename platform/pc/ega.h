// The EGA adapter: sequencer, graphics controller, attribute controller,
// CRT controller and the four 64 KiB planes behind segment A000.
//
// Each block lives in its own file (ega_sequencer, ega_graphics_controller,
// ega_attribute_controller, ega_crt_controller, ega_memory); this class
// routes the adapter's ports and memory to them and knows the mode sets.
// Text cells are not kept in the planes here: text memory at B800 is a
// device of its own (text_memory.h), which the monitor shows in text mode.
#pragma once

#include <cstdint>

#include "platform/pc/ega_attribute_controller.h"
#include "platform/pc/ega_crt_controller.h"
#include "platform/pc/ega_graphics_controller.h"
#include "platform/pc/ega_memory.h"
#include "platform/pc/ega_sequencer.h"

namespace pc {

enum class VideoMode {
    text_80x25,  // mode 3: 80x25 colour text, shown from text memory at B800
    ega_640x350, // mode 16: 640x350, 16 colours, four planes at A000
};

class Ega {
public:
    // Ports 0x3C0-0x3CF and 0x3D4, 0x3D5, 0x3DA belong to the adapter.
    static bool owns_port(std::uint16_t port) {
        return (port >= 0x3C0 && port <= 0x3CF) || port == EgaCrtController::k_index_port ||
               port == EgaCrtController::k_data_port || port == EgaAttributeController::k_status_port;
    }
    std::uint8_t read_port(std::uint16_t port);
    // Inline: the plotter writes the bit mask on every sample.
    void write_port(std::uint16_t port, std::uint8_t value) {
        switch (port) {
        case EgaAttributeController::k_port: attribute.write(value); break;
        case EgaSequencer::k_index_port:
        case EgaSequencer::k_data_port: sequencer.write(port, value); break;
        case EgaGraphicsController::k_index_port:
        case EgaGraphicsController::k_data_port: graphics.write(port, value); break;
        case EgaCrtController::k_index_port:
        case EgaCrtController::k_data_port: crtc.write(port, value); break;
        default: break;  // miscellaneous output, feature control: nothing to model
        }
    }

    // Processor access to A000:offset.
    std::uint8_t read_memory(std::uint16_t offset) {
        return memory.read(offset, graphics);
    }
    void write_memory(std::uint16_t offset, std::uint8_t value) {
        memory.write(offset, value, graphics, sequencer);
    }

    // What the BIOS leaves after a mode set: every register at the mode's
    // value, the default palette, all planes enabled, start address 0, the
    // display shown. The mode-16 set clears all four planes; the text set
    // leaves them alone.
    void set_mode(VideoMode mode);
    VideoMode mode() const { return mode_; }

    EgaSequencer sequencer;
    EgaGraphicsController graphics;
    EgaAttributeController attribute;
    EgaCrtController crtc;
    EgaMemory memory;

private:
    VideoMode mode_ = VideoMode::text_80x25;
};

}  // namespace pc
