// The emulated BIOS: its timer-interrupt handler, the video services the
// console and the program use, and the real-time-clock read.
#pragma once

#include <cstdint>

#include "platform/pc/ega.h"
#include "platform/platform.h"

namespace pc {

class Machine;

// The number of BIOS timer ticks in a day; the count at 0040:006C rolls
// over to 0 when it reaches this.
inline constexpr std::uint32_t k_bios_ticks_per_day = 0x1800B0;

class Bios {
public:
    // Where the BIOS's own INT 8 handler lives, as vector 8 holds it.
    static constexpr platform::FarPtr k_timer_handler{0xF000, 0xFEA5};

    explicit Bios(Machine& machine) : machine_(machine) {}

    // Power-on self test: the data area, vector 8, the time-of-day count
    // read from the real-time clock, the console in colour text mode.
    void power_on();

    // INT 8: counts the time of day (with the midnight flag at rollover)
    // and sends the end of interrupt.
    void timer_interrupt();

    // The keyboard's Ctrl-Break: bit 7 of 0040:0071 is set, which a
    // program may test in memory, and DOS is told, which acts on it at its
    // next keyboard check. The emulated keyboard raises no interrupt.
    void ctrl_break();

    // INT 10h AH=00h: mode set through the adapter, text memory blanked for
    // the text mode, cursor home.
    void set_video_mode(VideoMode mode);
    // INT 10h AH=02h; AH=03h reads it back.
    void set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t column);
    std::uint8_t cursor_row(std::uint8_t page = 0) const;
    std::uint8_t cursor_column(std::uint8_t page = 0) const;

    // INT 1Ah AH=02h.
    platform::bios::RtcTime read_rtc_time() const;

private:
    Machine& machine_;
};

}  // namespace pc
