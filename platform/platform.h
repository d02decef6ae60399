// The PC as the receiver sees it: I/O ports, real-mode memory, the DOS and
// BIOS services it calls, and its timer-interrupt handlers.
//
// This is the only header of the machine that receiver/, display/, control/
// and files/ include. Every call acts on the PC the program is running on;
// what stands behind it (an emulated PC here) is not the program's concern.
// Calls return the registers the program looks at, nothing else.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// A real-mode far address, the form an interrupt vector holds.
struct FarPtr {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    friend bool operator==(FarPtr, FarPtr) = default;
};

// An interrupt handler of the program. The PC enters it with further
// interrupts held off; its return is the handler's IRET.
using InterruptHandler = void (*)();

// ---- I/O ports -----------------------------------------------------------
std::uint8_t in8(std::uint16_t port);
void out8(std::uint16_t port, std::uint8_t value);

// The PC's ports and the registers behind them, as the program drives them.
namespace ports {
inline constexpr std::uint16_t k_pic_command = 0x20;
inline constexpr std::uint8_t k_end_of_interrupt = 0x20;  // non-specific EOI
inline constexpr std::uint16_t k_pit_channel_0 = 0x40;
inline constexpr std::uint16_t k_pit_control = 0x43;
inline constexpr std::uint16_t k_game_port = 0x201;
inline constexpr std::uint8_t k_picture_input_bit = 0x80;  // of the game port
inline constexpr std::uint16_t k_attribute_controller = 0x3C0;
inline constexpr std::uint16_t k_gc_index = 0x3CE;
inline constexpr std::uint16_t k_gc_data = 0x3CF;
inline constexpr std::uint8_t k_gc_read_map = 0x04;
inline constexpr std::uint8_t k_gc_mode = 0x05;
inline constexpr std::uint8_t k_gc_bit_mask = 0x08;
inline constexpr std::uint16_t k_crtc_index = 0x3D4;
inline constexpr std::uint16_t k_crtc_data = 0x3D5;
inline constexpr std::uint8_t k_crtc_start_high = 0x0C;
inline constexpr std::uint8_t k_crtc_start_low = 0x0D;
inline constexpr std::uint16_t k_input_status = 0x3DA;  // its read resets the attribute flip-flop
}  // namespace ports

// ---- Real-mode memory, segment:offset ------------------------------------
std::uint8_t peek8(std::uint16_t segment, std::uint16_t offset);
void poke8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

// The BIOS data area, at segment 0x40.
namespace bios_data {
inline constexpr std::uint16_t k_segment = 0x0040;
inline constexpr std::uint16_t k_equipment_high = 0x0011;  // bits 1-3: serial ports
inline constexpr std::uint16_t k_break_flag = 0x0071;      // bit 7: Ctrl-Break pressed
}  // namespace bios_data

// ---- The program's interrupt handlers ------------------------------------
// The far address at which `handler` is loaded, so that a vector can hold
// it. The same handler always has the same address; `name` is how the
// machine reports it.
FarPtr handler_address(InterruptHandler handler, std::string_view name);

// A wait loop that tests nothing but memory calls this on every pass: it
// is a moment at which the PC may deliver an interrupt.
void idle();

// ---- The console's display mode, as the generic IOCTL exchanges it ------
struct DisplayModeBlock {
    std::uint8_t info_level = 0;
    std::uint8_t reserved_1 = 0;
    std::uint16_t data_length = 14;  // bytes that follow
    std::uint16_t flags = 0;
    std::uint8_t mode = 0;  // 1 text, 2 graphics
    std::uint8_t reserved_2 = 0;
    std::uint16_t colours = 0;  // bits per pixel (log2 of the colour count)
    std::uint16_t width_pixels = 0;
    std::uint16_t height_pixels = 0;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
};
static_assert(sizeof(DisplayModeBlock) == 18);

// ---- DOS, INT 21h ---------------------------------------------------------
namespace dos {

// Carry flag and AX after a call that reports through them.
struct Result {
    bool carry = false;
    std::uint16_t ax = 0;
};

struct Version {
    std::uint8_t major = 0;  // AL
    std::uint8_t minor = 0;  // AH
};

Version get_version();                        // AH=30h
void print_string(const char* text);          // AH=09h: text up to its "$"
std::uint8_t read_key_unchecked();            // AH=07h: no echo, no Ctrl-C test
std::uint8_t read_key();                      // AH=08h: no echo, Ctrl-C test
bool key_waiting();                           // AH=0Bh: AL = 0xFF
void flush_keyboard();                        // AX=0C00h
FarPtr get_vector(std::uint8_t number);       // AH=35h: ES:BX
void set_vector(std::uint8_t number, FarPtr handler);  // AH=25h: DS:DX

// AX=440Ch, BX=1 (the console), CH=03h; CL is the minor code:
// 7Fh gets the display mode into `block`, 5Fh sets it from `block`.
inline constexpr std::uint8_t k_get_display_mode = 0x7F;
inline constexpr std::uint8_t k_set_display_mode = 0x5F;
Result display_mode_ioctl(std::uint8_t minor_code, DisplayModeBlock& block);

// AH=2Dh. AL: 0x00 set, 0xFF invalid time.
std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes,
                      std::uint8_t seconds, std::uint8_t hundredths);

// File services. On failure carry is set and AX holds the DOS error code.
Result create_file(const char* name, std::uint16_t attributes);  // AH=3Ch
Result open_file(const char* name, std::uint8_t access);         // AH=3Dh
Result read_file(std::uint16_t handle, void* buffer,
                 std::uint16_t count);                            // AH=3Fh
Result write_file(std::uint16_t handle, const void* buffer,
                  std::uint16_t count);                           // AH=40h
Result seek_file(std::uint16_t handle, std::uint8_t origin,
                 std::uint32_t position);                         // AH=42h
Result close_file(std::uint16_t handle);                          // AH=3Eh

[[noreturn]] void exit(std::uint8_t code);  // AH=4Ch

}  // namespace dos

// ---- Multiplex, INT 2Fh ---------------------------------------------------
namespace multiplex {
std::uint8_t ansi_installation_check();  // AX=1A00h: AL = 0xFF when installed
}

// ---- BIOS -----------------------------------------------------------------
namespace bios {

void set_cursor(std::uint8_t page, std::uint8_t row,
                std::uint8_t column);  // INT 10h AH=02h

struct RtcTime {
    bool carry = false;  // set when the clock is not running
    std::uint8_t hours = 0;    // CH, packed BCD
    std::uint8_t minutes = 0;  // CL, packed BCD
    std::uint8_t seconds = 0;  // DH, packed BCD
};
RtcTime read_rtc_time();  // INT 1Ah AH=02h

}  // namespace bios

}  // namespace platform
