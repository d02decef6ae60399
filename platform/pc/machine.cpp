#include "platform/pc/machine.h"

namespace pc {

namespace {

Machine* g_current = nullptr;

// The program's code segment; its handlers are loaded one after another.
constexpr std::uint16_t k_program_code_segment = 0x1010;
constexpr std::uint16_t k_first_handler_offset = 0x0100;
constexpr std::uint16_t k_handler_spacing = 0x0040;

constexpr std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// Real-mode addresses wrap at 1 MiB on the PC.
constexpr std::uint32_t k_address_mask = 0xFFFFF;
constexpr std::uint32_t k_graphics_base = 0xA0000;
constexpr std::uint32_t k_text_base = 0xB8000;

}  // namespace

Machine& current_machine() { return *g_current; }
void set_current_machine(Machine* machine) { g_current = machine; }

Machine::Machine(const MachineConfig& config) : bios(*this), dos(*this, config.dos) {
    rtc.set_start(config.rtc_start_seconds);
    bios.power_on();
    dos.power_on();
}

Machine::~Machine() {
    if (g_current == this) g_current = nullptr;
}

Machine::RunResult Machine::run(void (*entry)()) {
    Machine* const previous = g_current;
    g_current = this;
    RunResult result;
    try {
        entry();
        // A DOS program that returns from its entry ends with exit code 0.
        result = {Ended::exit, 0};
    } catch (const ProcessExit& exit) {
        result = {Ended::exit, exit.code};
    } catch (const MachineStopped&) {
        result = {Ended::stopped, 0};
    }
    g_current = previous;
    return result;
}

std::uint8_t Machine::in8(std::uint16_t port) {
    if (port == 0x201) return game_port.read(now_cycles_);
    if (Ega::owns_port(port)) return ega.read_port(port);
    if (port == 0x20 || port == 0x21) return pic.read(port);
    return 0xFF;  // nothing answers on an empty port
}

void Machine::out8(std::uint16_t port, std::uint8_t value) {
    if (Ega::owns_port(port)) {
        ega.write_port(port, value);
    } else if (port == 0x20 || port == 0x21) {
        pic.write(port, value);
    } else if (port >= 0x40 && port <= 0x43) {
        pit.write(port, value);
    }
}

std::uint8_t Machine::peek8(std::uint16_t segment, std::uint16_t offset) {
    const std::uint32_t at = linear(segment, offset) & k_address_mask;
    if (at < k_conventional_bytes) return memory.read(at);
    if (at < k_graphics_base + k_plane_bytes) return ega.read_memory(static_cast<std::uint16_t>(at - k_graphics_base));
    if (at >= k_text_base && at < k_text_base + k_text_bytes) {
        return text.read(static_cast<std::uint16_t>(at - k_text_base));
    }
    return 0xFF;  // no memory there
}

void Machine::poke8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    const std::uint32_t at = linear(segment, offset) & k_address_mask;
    if (at < k_conventional_bytes) {
        memory.write(at, value);
    } else if (at < k_graphics_base + k_plane_bytes) {
        ega.write_memory(static_cast<std::uint16_t>(at - k_graphics_base), value);
    } else if (at >= k_text_base && at < k_text_base + k_text_bytes) {
        text.write(static_cast<std::uint16_t>(at - k_text_base), value);
    }
}

void Machine::deliver_timer_interrupt() {
    now_cycles_ += pit.period_cycles();
    ++ticks_;
    const platform::FarPtr vector = memory.vector(8);
    if (vector == Bios::k_timer_handler) {
        bios.timer_interrupt();
    } else {
        call_program_handler(vector);
    }
}

void Machine::idle_point() {
    if (idle_driver_) {
        idle_driver_->idle_point(*this);
    } else {
        deliver_timer_interrupt();
    }
}

platform::FarPtr Machine::handler_address(platform::InterruptHandler handler,
                                          std::string_view name) {
    for (const ProgramHandler& known : handlers_) {
        if (known.handler == handler) return known.address;
    }
    const auto slot = static_cast<std::uint16_t>(handlers_.size());
    const platform::FarPtr address{
        k_program_code_segment,
        static_cast<std::uint16_t>(k_first_handler_offset + slot * k_handler_spacing)};
    handlers_.push_back({handler, std::string(name), address});
    return address;
}

bool Machine::call_program_handler(platform::FarPtr address) {
    for (const ProgramHandler& known : handlers_) {
        if (known.address == address) {
            known.handler();
            return true;
        }
    }
    return false;
}

std::string Machine::vector_name(platform::FarPtr address) const {
    if (address == Bios::k_timer_handler) return "bios";
    for (const ProgramHandler& known : handlers_) {
        if (known.address == address) return known.name;
    }
    return "unknown";
}

}  // namespace pc
