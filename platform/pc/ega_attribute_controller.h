// EGA attribute controller, port 0x3C0 (index and data through one port),
// with input status register 1 at 0x3DA, whose read resets the flip-flop.
//
// Index byte: bits 0-4 select the register; bit 5 (palette address
// source) clear hands the palette to the processor and blanks the display.
//  0x00-0x0F  palette: 6-bit colour (bits 5-0: r' g' b' R G B)
//  0x10       mode control: bit 0 graphics, bit 3 blink (text attribute
//             bit 7 blinks instead of brightening the background)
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

    static constexpr std::uint16_t k_port = 0x3C0;
    static constexpr std::uint16_t k_status_port = 0x3DA;

    // A mode set: the mode's registers, the flip-flop at the index, and the
    // display shown (index bit 5 set).
    void reset(const Registers& mode_values);
    std::uint8_t read_status();  // port 0x3DA
    void write(std::uint8_t value);  // port 0x3C0

    const Registers& registers() const { return registers_; }
    // Bit 5 of the last index written: the display shows only while it is set.
    bool display_enabled() const { return (index_ & 0x20) != 0; }
    bool expects_index() const { return !data_next_; }

private:
    void write_data(std::uint8_t value);

    Registers registers_;
    std::uint8_t index_ = 0x20;
    bool data_next_ = false;  // the flip-flop
    bool in_retrace_ = false;  // the retrace bits alternate on each status read
};

}  // namespace pc
