#include "platform/pc/dos.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/pc/machine.h"

namespace pc {

namespace {

constexpr std::uint8_t k_break_vector = 0x23;

constexpr std::uint8_t k_extended_key = 0x00;  // a function or cursor key's first byte
constexpr std::uint8_t k_ctrl_c = 0x03;
constexpr std::uint8_t k_backspace = 0x08;
constexpr std::uint8_t k_enter = 0x0D;

// DOS reads a console line into a 128-byte buffer: 127 characters and the
// CR. Further characters are refused until Enter.
constexpr std::size_t k_line_capacity = 127;

constexpr std::uint32_t k_hundredths_per_day = 8'640'000;
// A BIOS tick is 65,536 cycles of the timer's input clock.
constexpr std::uint64_t k_cycles_per_bios_tick = 65'536;

std::uint32_t ticks_to_hundredths(std::uint64_t ticks) {
    return static_cast<std::uint32_t>(ticks * k_cycles_per_bios_tick * 100 / k_timer_input_hz);
}

std::uint32_t hundredths_to_ticks(std::uint64_t hundredths) {
    return static_cast<std::uint32_t>(hundredths * k_timer_input_hz /
                                      (k_cycles_per_bios_tick * 100));
}

std::filesystem::path drive_root(const DosConfig& config) {
    if (!config.current_directory.empty()) return config.current_directory;
    std::error_code error;
    std::filesystem::path working = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : working;
}

// What the console reports for each mode the adapter has, in the form the
// display-mode IOCTL exchanges. The EGA's 80x25 text uses 8x14 cells, so
// it reports 640x350 pixels as mode 16 does.
platform::DisplayModeBlock describe(VideoMode mode) {
    platform::DisplayModeBlock block;
    block.mode = mode == VideoMode::text_80x25 ? 1 : 2;
    block.colours = 4;
    block.width_pixels = 640;
    block.height_pixels = 350;
    block.columns = 80;
    block.rows = 25;
    return block;
}

// The mode a block asks for: a text mode is named by its character grid,
// a graphics mode by its pixel size, both with their colours.
std::optional<VideoMode> mode_named(const platform::DisplayModeBlock& block) {
    if (block.info_level != 0 || block.data_length < 14) return std::nullopt;
    for (const VideoMode mode : {VideoMode::text_80x25, VideoMode::ega_640x350}) {
        const platform::DisplayModeBlock known = describe(mode);
        if (block.mode != known.mode || block.colours != known.colours) continue;
        const bool size_matches = mode == VideoMode::text_80x25
                                      ? block.columns == known.columns && block.rows == known.rows
                                      : block.width_pixels == known.width_pixels &&
                                            block.height_pixels == known.height_pixels;
        if (size_matches) return mode;
    }
    return std::nullopt;
}

}  // namespace

Dos::Dos(Machine& machine, const DosConfig& config)
    : files(drive_root(config)),
      console(machine, config.ansi_installed),
      machine_(machine),
      config_(config) {}

void Dos::power_on() {
    machine_.memory.set_vector(k_break_vector, k_break_handler);
    // Until the time is first set, the clock is the BIOS count read as a
    // time of day.
    time_base_hundredths_ = 0;
    ticks_at_base_ = 0;
}

platform::dos::Version Dos::get_version() const {
    return {config_.version_major, config_.version_minor};
}

void Dos::print_string(const char* text) {
    for (; *text != '$'; ++text) console.write(static_cast<std::uint8_t>(*text));
}

void Dos::idle_unless_key_queued() {
    if (machine_.keyboard.empty()) machine_.idle_point();
}

std::uint8_t Dos::read_key_unchecked() {
    Keyboard& keyboard = machine_.keyboard;
    for (;;) {
        idle_unless_key_queued();
        if (keyboard.take_ctrl_break()) return 0x00;
        if (!keyboard.empty()) return keyboard.take();
    }
}

std::uint8_t Dos::read_key() {
    Keyboard& keyboard = machine_.keyboard;
    for (;;) {
        idle_unless_key_queued();
        if (keyboard.take_ctrl_break()) {
            raise_break();
            continue;
        }
        if (keyboard.empty()) continue;
        const std::uint8_t key = keyboard.take();
        if (key != k_ctrl_c) return key;
        raise_break();
    }
}

bool Dos::key_waiting() {
    idle_unless_key_queued();
    check_ctrl_c();
    return !machine_.keyboard.empty();
}

void Dos::check_ctrl_c() {
    Keyboard& keyboard = machine_.keyboard;
    if (keyboard.take_ctrl_break()) {
        raise_break();
    } else if (!keyboard.empty() && keyboard.peek() == k_ctrl_c) {
        keyboard.take();
        raise_break();
    }
}

void Dos::raise_break() {
    const platform::FarPtr handler = machine_.memory.vector(k_break_vector);
    if (handler != k_break_handler && machine_.call_program_handler(handler)) return;
    // DOS's own handler, or nothing the program loaded: the process ends.
    throw ProcessExit{0};
}

void Dos::flush_keyboard() {
    machine_.keyboard.flush();
    held_line_.clear();
}

platform::FarPtr Dos::get_vector(std::uint8_t number) const {
    return machine_.memory.vector(number);
}

void Dos::set_vector(std::uint8_t number, platform::FarPtr handler) {
    machine_.memory.set_vector(number, handler);
}

platform::dos::Result Dos::display_mode_ioctl(std::uint8_t minor_code,
                                              platform::DisplayModeBlock& block) {
    switch (minor_code) {
    case platform::dos::k_get_display_mode:
        block = describe(machine_.ega.mode());
        return {false, 0};
    case platform::dos::k_set_display_mode:
        if (const std::optional<VideoMode> mode = mode_named(block)) {
            machine_.bios.set_video_mode(*mode);
            return {false, 0};
        }
        return {true, k_dos_invalid_data};
    default:
        return {true, k_dos_invalid_function};
    }
}

std::uint8_t Dos::set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                           std::uint8_t hundredths) {
    if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) return 0xFF;
    time_base_hundredths_ = ((hours * 60u + minutes) * 60u + seconds) * 100u + hundredths;
    // DOS also moves the BIOS count to the time set, so that the two agree.
    // A day of BIOS ticks is 0.4 s short of 24 hours: a time in the day's
    // last 0.4 s stands for the last count, which rolls over at the next tick.
    ticks_at_base_ =
        std::min(hundredths_to_ticks(time_base_hundredths_), k_bios_ticks_per_day - 1);
    machine_.memory.set_bda32(k_bda_tick_count, ticks_at_base_);
    return 0x00;
}

std::uint32_t Dos::time_hundredths() const {
    const std::uint64_t count = machine_.memory.bda32(k_bda_tick_count);
    // The count may have rolled over at midnight since the base was taken.
    const std::uint64_t ticks_since = count >= ticks_at_base_
                                          ? count - ticks_at_base_
                                          : count + k_bios_ticks_per_day - ticks_at_base_;
    return (time_base_hundredths_ + ticks_to_hundredths(ticks_since)) % k_hundredths_per_day;
}

platform::dos::Result Dos::read_file(std::uint16_t handle, void* buffer, std::uint16_t count) {
    if (handle > 2) return files.read(handle, buffer, count);
    return read_console_line(buffer, count);
}

platform::dos::Result Dos::write_file(std::uint16_t handle, const void* buffer,
                                      std::uint16_t count) {
    if (handle > 2) return files.write(handle, buffer, count);
    const auto* const bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::uint16_t i = 0; i < count; ++i) console.write(bytes[i]);
    return {false, count};
}

platform::dos::Result Dos::read_console_line(void* buffer, std::uint16_t count) {
    if (count == 0) return {false, 0};
    if (held_line_.empty()) held_line_ = take_console_line();
    const std::size_t taken = std::min<std::size_t>(count, held_line_.size());
    std::memcpy(buffer, held_line_.data(), taken);
    held_line_.erase(0, taken);
    return {false, static_cast<std::uint16_t>(taken)};
}

std::string Dos::take_console_line() {
    Keyboard& keyboard = machine_.keyboard;
    std::string line;
    bool scan_code_next = false;
    for (;;) {
        idle_unless_key_queued();
        std::uint8_t key = 0;
        if (keyboard.take_ctrl_break()) {
            key = k_ctrl_c;
        } else if (keyboard.empty()) {
            continue;
        } else {
            key = keyboard.take();
            // A function or cursor key edits nothing here: its scan code
            // is dropped with its first byte.
            if (std::exchange(scan_code_next, false)) continue;
        }
        switch (key) {
        case k_enter:
            write_console("\r\n");
            return line + "\r\n";
        case k_ctrl_c:
            // Break abandons the line; if the handler returns, input starts
            // on a fresh one.
            write_console("^C\r\n");
            line.clear();
            scan_code_next = false;
            raise_break();
            break;
        case k_backspace:
            if (!line.empty()) {
                const int cells = static_cast<std::uint8_t>(line.back()) < 0x20 ? 2 : 1;
                for (int i = 0; i < cells; ++i) write_console("\b \b");
                line.pop_back();
            }
            break;
        case k_extended_key:
            scan_code_next = true;
            break;
        default:
            if (line.size() < k_line_capacity) {
                line.push_back(static_cast<char>(key));
                echo(key);
            }
            break;
        }
    }
}

// Control characters echo as a caret and a letter, as DOS shows them, so
// that none of them acts on the console (an escape would start a sequence).
void Dos::echo(std::uint8_t character) {
    if (character < 0x20) {
        console.write('^');
        console.write(static_cast<std::uint8_t>(character + 0x40));
    } else {
        console.write(character);
    }
}

void Dos::write_console(const char* text) {
    for (; *text != '\0'; ++text) console.write(static_cast<std::uint8_t>(*text));
}

void Dos::exit(std::uint8_t code) {
    // DOS closes whatever files the process left open.
    files.close_all();
    throw ProcessExit{code};
}

std::uint8_t Dos::ansi_installation_check() const {
    return console.driver_installed() ? 0xFF : 0x00;
}

}  // namespace pc
