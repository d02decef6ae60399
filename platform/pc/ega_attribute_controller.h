// EGA attribute controller, port 0x3C0 (index and data through one port),
// with input status register 1 at 0x3DA, whose read resets the flip-flop.
//
// Index byte: bits 0-4 select the register; bit 5 (palette address
// source) clear hands the palette to the processor and blanks the display.
//  0x00-0x0F  palette: 6-bit colour (bits 5-0: r' g' b' R G B)
//  0x10       mode control
//  0x11       overscan colour
//  0x12       colour plane enable: bits 0-3 mask a pixel's plane bits
//  0x13       horizontal pel panning
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class EgaAttributeController {
public:
    struct Registers {
        std::array<std::uint8_t, 16> palette{};
        std::uint8_t mode_control = 0x00;
        std::uint8_t overscan = 0x00;
        std::uint8_t colour_plane_enable = 0x0F;
        std::uint8_t pel_panning = 0x00;
    };

    void reset(const Registers& mode_values);
    std::uint8_t read_status();  // port 0x3DA
    void write(std::uint8_t value);  // port 0x3C0

    const Registers& registers() const { return registers_; }
    // Bit 5 of the last index written: the display shows only while it is set.
    bool display_enabled() const { return (index_ & 0x20) != 0; }
    bool expects_index() const { return !data_next_; }

private:
    Registers registers_;
    std::uint8_t index_ = 0x20;
    bool data_next_ = false;  // the flip-flop
    std::uint8_t status_toggle_ = 0;  // retrace bits alternate on each read
};

}  // namespace pc
