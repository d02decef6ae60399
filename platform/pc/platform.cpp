// The platform interface, served by the emulated PC the program runs on.
#include "platform/platform.h"

#include "platform/pc/machine.h"

namespace platform {

using pc::current_machine;

// Like every call below, this dereferences the current machine without a check, so
// set_current_machine must have been given one before the program runs. A port that no device
// claims reads as 0xFF.
std::uint8_t in8(std::uint16_t port) { return current_machine().in8(port); }
// Writes to ports that no device claims are dropped.
void out8(std::uint16_t port, std::uint8_t value) { current_machine().out8(port, value); }
// The address picks the device: B800:0002 is linear 0xB8002, byte 2 of text memory, while segment
// A000 reaches the EGA planes.
std::uint8_t peek8(std::uint16_t segment, std::uint16_t offset) {
    return current_machine().peek8(segment, offset);
}
void poke8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    current_machine().poke8(segment, offset, value);
}

// The address stands for the handler within the machine, so it can be stored in a vector and
// called back from there.
FarPtr handler_address(InterruptHandler handler, std::string_view name) {
    return current_machine().handler_address(handler, name);
}

// Virtual time moves on here. Without an idle driver this delivers one timer interrupt, so the
// program's own handler may run before the call returns.
void idle() { current_machine().idle_point(); }

namespace dos {

Version get_version() { return current_machine().dos.get_version(); }
void print_string(const char* text) { current_machine().dos.print_string(text); }
std::uint8_t read_key_unchecked() { return current_machine().dos.read_key_unchecked(); }
std::uint8_t read_key() { return current_machine().dos.read_key(); }
bool key_waiting() { return current_machine().dos.key_waiting(); }
void flush_keyboard() { current_machine().dos.flush_keyboard(); }
FarPtr get_vector(std::uint8_t number) { return current_machine().dos.get_vector(number); }
void set_vector(std::uint8_t number, FarPtr handler) {
    current_machine().dos.set_vector(number, handler);
}
Result display_mode_ioctl(std::uint8_t minor_code, DisplayModeBlock& block) {
    return current_machine().dos.display_mode_ioctl(minor_code, block);
}
std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                      std::uint8_t hundredths) {
    return current_machine().dos.set_time(hours, minutes, seconds, hundredths);
}
// The attributes are ignored; only the name reaches the file layer.
Result create_file(const char* name, std::uint16_t /*attributes*/) {
    return current_machine().dos.files.create(name);
}
Result open_file(const char* name, std::uint8_t access) {
    return current_machine().dos.files.open(name, access);
}
// Reads and writes go through the DOS object itself, whereas create, open, seek and close go
// straight to its file table.
Result read_file(std::uint16_t handle, void* buffer, std::uint16_t count) {
    return current_machine().dos.read_file(handle, buffer, count);
}
Result write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) {
    return current_machine().dos.write_file(handle, buffer, count);
}
Result seek_file(std::uint16_t handle, std::uint8_t origin, std::uint32_t position) {
    return current_machine().dos.files.seek(handle, origin, position);
}
Result close_file(std::uint16_t handle) { return current_machine().dos.files.close(handle); }
void exit(std::uint8_t code) { current_machine().dos.exit(code); }

}  // namespace dos

namespace multiplex {
std::uint8_t ansi_installation_check() {
    return current_machine().dos.ansi_installation_check();
}
}  // namespace multiplex

namespace bios {
void set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
    current_machine().bios.set_cursor(page, row, column);
}
// Asks the BIOS model, not the machine's clock device directly.
RtcTime read_rtc_time() { return current_machine().bios.read_rtc_time(); }
}  // namespace bios

}  // namespace platform
