#include "control/start_up.h"

#include <cstdint>

#include "control/command_loop.h"
#include "control/receive_mode.h"
#include "display/text_screens.h"
#include "platform/platform.h"
#include "receiver/program_state.h"

namespace velmoranth {

namespace {

constexpr std::uint8_t k_ctrl_break_vector = 0x23;
constexpr std::uint8_t k_ansi_installed = 0xFF;
constexpr std::uint8_t k_first_dos_version = 4;

[[noreturn]] void refuse(const char* headline) {
    show_notice(headline, NoticeColour::plain);
    platform::dos::exit(0);
}

// Ctrl-C and Ctrl-Break lead to the exit command's way out: DOS's own
// handler would end the process with the plotter hooked and the timer
// running at the sampling rate.
void on_break() { exit_command(); }

void serial_port_line() {
    // The high byte of the equipment word: bits 1-3 count the serial ports.
    const std::uint8_t equipment =
        platform::peek8(platform::bios_data::k_segment, platform::bios_data::k_equipment_high);
    msg_serial_ports[k_serial_digit_at] = static_cast<char>('0' + ((equipment & 0x0E) >> 1));
    state.cursor_row = 21;
    state.cursor_col = 5;
    set_cursor();
    // Printed from its leading "$": the line shows nothing, and the
    // graphics mode set that follows would take it off the screen at once.
    platform::dos::print_string(msg_serial_ports.data());
}

}  // namespace

void start_up() {
    // Both checks come before anything but the text screen is changed.
    if (platform::dos::get_version().major < k_first_dos_version) refuse(msg_need_dos4);
    if (platform::multiplex::ansi_installation_check() != k_ansi_installed) refuse(msg_no_ansi);
    // Only after the checks, so that a refusal leaves every vector as found.
    platform::dos::set_vector(k_ctrl_break_vector, platform::handler_address(&on_break, "on_break"));
    save_display_mode();
    show_title();
    // No Ctrl-C test here: Ctrl-C is just the key that ends the title.
    platform::dos::read_key_unchecked();
    serial_port_line();
    enter_receive_mode();
    command_loop();
}

}  // namespace velmoranth
