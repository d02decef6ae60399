/*
 * Runs a program's entry function against the emulated devices, and gives its interrupt handlers
 * far addresses that can be looked up again. run() makes this machine the current one while the
 * program runs; idle_point() hands over to the idle driver or, without one, delivers a timer tick.
 * A tick follows vector 8 to the BIOS handler or to a program handler, which is found only if
 * handler_address() has registered it.
 */
#include "platform/pc/machine.h"

namespace pc {

namespace {

// The program's code segment; its handlers are loaded one after another.
constexpr std::uint16_t k_program_code_segment = 0x1010;
constexpr std::uint16_t k_first_handler_offset = 0x0100;
constexpr std::uint16_t k_handler_spacing = 0x0040;

}  // namespace

void set_current_machine(Machine* machine) { machine_detail::current = machine; }

Machine::Machine(const MachineConfig& config) : bios(*this), dos(*this, config.dos) {
    rtc.set_start(config.rtc_start_seconds);
    bios.power_on();
    dos.power_on();
}

Machine::~Machine() {
    if (machine_detail::current == this) machine_detail::current = nullptr;
}

Machine::RunResult Machine::run(void (*entry)()) {
    // Kept so that a run inside another puts the outer machine back after any of the three endings
    // below.
    Machine* const previous = machine_detail::current;
    machine_detail::current = this;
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
    machine_detail::current = previous;
    return result;
}

void Machine::deliver_timer_interrupt() {
    // Time and tick count move before the handler runs, so it already sees the new values.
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

// Asking again for a known handler returns its first address and keeps its first name. The third
// handler registered gets offset 0x0100 + 2 * 0x0040 = 0x0180.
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
    // No handler has this address, so nothing was called.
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
