#include "platform/pc/bios.h"

#include "platform/pc/machine.h"

namespace pc {

namespace {

// Equipment word: bits 5-4 = 10 for an 80x25 colour display, bits 11-9 the
// number of serial ports (two).
constexpr std::uint16_t k_equipment_colour_80x25 = 0x0020;
constexpr std::uint16_t k_equipment_two_serial_ports = 2u << 9;

// The BIOS leaves channel 0 at count 0: a tick every 65,536 cycles.
constexpr std::uint64_t k_cycles_per_tick = 65'536;

constexpr std::uint8_t k_pages = 8;
constexpr std::uint8_t k_bios_mode_text = 0x03;
constexpr std::uint8_t k_bios_mode_ega_640x350 = 0x10;

constexpr std::uint8_t k_pic_command_port = 0x20;
constexpr std::uint8_t k_end_of_interrupt = 0x20;

}  // namespace

void Bios::power_on() {
    Memory& memory = machine_.memory;
    memory.set_bda16(k_bda_equipment, k_equipment_colour_80x25 | k_equipment_two_serial_ports);
    memory.set_vector(8, k_timer_handler);
    // The count of the first tick at or after the clock's second, so that
    // the count read back as a time shows the clock's second.
    const std::uint64_t cycles =
        std::uint64_t{machine_.rtc.seconds_of_day(machine_.now())} * k_timer_input_hz;
    const auto count = static_cast<std::uint32_t>((cycles + k_cycles_per_tick - 1) / k_cycles_per_tick);
    memory.set_bda32(k_bda_tick_count, count);
    memory.set_bda8(k_bda_midnight, 0);
    set_video_mode(VideoMode::text_80x25);
}

void Bios::timer_interrupt() {
    Memory& memory = machine_.memory;
    std::uint32_t count = memory.bda32(k_bda_tick_count) + 1;
    if (count >= k_bios_ticks_per_day) {
        count = 0;
        memory.set_bda8(k_bda_midnight, 1);
    }
    memory.set_bda32(k_bda_tick_count, count);
    machine_.out8(k_pic_command_port, k_end_of_interrupt);
}

void Bios::ctrl_break() {
    Memory& memory = machine_.memory;
    memory.set_bda8(k_bda_break, static_cast<std::uint8_t>(memory.bda8(k_bda_break) | 0x80));
    machine_.keyboard.press_ctrl_break();
}

void Bios::set_video_mode(VideoMode mode) {
    machine_.ega.set_mode(mode);
    if (mode == VideoMode::text_80x25) machine_.text.clear();
    machine_.memory.set_bda8(k_bda_video_mode, mode == VideoMode::text_80x25
                                                   ? k_bios_mode_text
                                                   : k_bios_mode_ega_640x350);
    // A mode set homes the cursor of every page.
    for (std::uint8_t page = 0; page < k_pages; ++page) set_cursor(page, 0, 0);
}

void Bios::set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
    if (page >= k_pages) return;
    machine_.memory.set_bda16(static_cast<std::uint16_t>(k_bda_cursor_pos + 2 * page),
                              static_cast<std::uint16_t>(row << 8 | column));
    // Only page 0 is ever shown, so only its cursor reaches the CRTC.
    if (page == 0) {
        machine_.ega.crtc.set_cursor_location(
            static_cast<std::uint16_t>(row * k_text_columns + column));
    }
}

std::uint8_t Bios::cursor_row(std::uint8_t page) const {
    if (page >= k_pages) return 0;
    return static_cast<std::uint8_t>(
        machine_.memory.bda16(static_cast<std::uint16_t>(k_bda_cursor_pos + 2 * page)) >> 8);
}

std::uint8_t Bios::cursor_column(std::uint8_t page) const {
    if (page >= k_pages) return 0;
    return static_cast<std::uint8_t>(
        machine_.memory.bda16(static_cast<std::uint16_t>(k_bda_cursor_pos + 2 * page)));
}

platform::bios::RtcTime Bios::read_rtc_time() const {
    const std::uint32_t seconds = machine_.rtc.seconds_of_day(machine_.now());
    return {false, to_bcd(seconds / 3600), to_bcd(seconds / 60 % 60), to_bcd(seconds % 60)};
}

}  // namespace pc
