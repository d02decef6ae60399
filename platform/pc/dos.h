// The emulated DOS kernel: INT 21h as the program calls it, the keyboard
// services with DOS's Ctrl-C handling, the console device, file handles,
// the clock kept from the BIOS time-of-day count, and process exit.
//
// The keyboard services take an idle point exactly when no key is queued,
// and then answer from the state after it, so that a key queued at that
// idle point is seen by the same call.
//
// Break (Ctrl-C typed, or Ctrl-Break pressed) raises INT 23h: a handler the
// program set is called and the interrupted call goes on when it returns;
// DOS's own handler ends the process with exit code 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/pc/ansi_console.h"
#include "platform/pc/dos_files.h"
#include "platform/platform.h"

namespace pc {

class Machine;

struct DosConfig {
    std::uint8_t version_major = 6;
    std::uint8_t version_minor = 22;
    bool ansi_installed = true;
    // The emulated drive's root and current directory; empty stands for the
    // process's working directory.
    std::filesystem::path current_directory;
};

class Dos {
public:
    // DOS's own Ctrl-C handler, as vector 23h holds it until a program
    // sets its own: it ends the process.
    static constexpr platform::FarPtr k_break_handler{0x0070, 0x0300};

    Dos(Machine& machine, const DosConfig& config);

    void power_on();  // vector 23h, the clock from the BIOS count

    platform::dos::Version get_version() const;
    void print_string(const char* text);
    // AH=07h: a pending Ctrl-Break arrives as the character 0x00.
    std::uint8_t read_key_unchecked();
    std::uint8_t read_key();
    bool key_waiting();
    // Typed-ahead keys and the rest of a console line an earlier read left;
    // a pending Ctrl-Break stays.
    void flush_keyboard();
    platform::FarPtr get_vector(std::uint8_t number) const;
    void set_vector(std::uint8_t number, platform::FarPtr handler);
    platform::dos::Result display_mode_ioctl(std::uint8_t minor_code,
                                             platform::DisplayModeBlock& block);
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths);
    // Handles 0-2 are the console (a read is line input), the rest files.
    platform::dos::Result read_file(std::uint16_t handle, void* buffer, std::uint16_t count);
    platform::dos::Result write_file(std::uint16_t handle, const void* buffer,
                                     std::uint16_t count);
    [[noreturn]] void exit(std::uint8_t code);

    std::uint8_t ansi_installation_check() const;

    // The DOS time of day in hundredths of a second since midnight.
    std::uint32_t time_hundredths() const;

    DosFiles files;
    AnsiConsole console;

private:
    void idle_unless_key_queued();
    void check_ctrl_c();          // acts on a queued Ctrl-C or a Ctrl-Break
    void raise_break();           // INT 23h
    platform::dos::Result read_console_line(void* buffer, std::uint16_t count);
    std::string take_console_line();  // with echo and editing, up to Enter
    std::uint8_t wait_line_key();     // a key for line input; Ctrl-Break as ^C
    void echo(std::uint8_t character);
    void write_console(const char* text);

    Machine& machine_;
    DosConfig config_;
    // The clock: the time set last, and the BIOS count at that moment.
    std::uint32_t time_base_hundredths_ = 0;
    std::uint32_t ticks_at_base_ = 0;
    // The bytes of the last console line that a read of handle 0 did not
    // take; the next such read returns them first.
    std::string held_line_;
};

}  // namespace pc
