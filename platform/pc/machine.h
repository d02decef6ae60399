// The emulated PC: its devices, the routing of ports and memory to them,
// the timer interrupt, and the idle points at which time moves on.
//
// Time is virtual. It moves only at an idle point, a moment at which the
// program waits (DOS finds no key for it, or a wait loop calls
// platform::idle()). At each idle point the front end that drives the
// machine decides what happens: the headless runner carries out a script
// line or delivers one timer interrupt; a real-time front end delivers the
// interrupts that are due by its clock, sleeping until one is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/dos.h"
#include "platform/pc/ega.h"
#include "platform/pc/game_port.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/pic.h"
#include "platform/pc/pit.h"
#include "platform/pc/rtc.h"
#include "platform/pc/text_memory.h"
#include "platform/platform.h"

namespace pc {

struct MachineConfig {
    DosConfig dos;
    std::uint32_t rtc_start_seconds = 0;  // time of day at power-on
};

// How a run of the program ends, thrown through the program's frames: its
// own exit, or the front end stopping the machine where it stands.
struct ProcessExit {
    std::uint8_t code = 0;
};
struct MachineStopped {};

class Machine;

// The front end's say at an idle point. It must do something that can
// change what the program waits for: queue keys, deliver an interrupt, or
// stop the machine.
class IdleDriver {
public:
    virtual ~IdleDriver() = default;
    virtual void idle_point(Machine& machine) = 0;
};

class Machine {
public:
    explicit Machine(const MachineConfig& config);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs the program's entry point on this machine until it exits or the
    // front end stops it.
    enum class Ended { exit, stopped };
    struct RunResult {
        Ended ended = Ended::stopped;
        std::uint8_t exit_code = 0;
    };
    RunResult run(void (*entry)());

    // ---- the processor's view ----
    std::uint8_t in8(std::uint16_t port);
    void out8(std::uint16_t port, std::uint8_t value);
    std::uint8_t peek8(std::uint16_t segment, std::uint16_t offset);
    void poke8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

    // ---- the timer interrupt ----
    // One IRQ 0: time moves on by the period in force, then vector 8's
    // handler runs to completion.
    void deliver_timer_interrupt();
    Cycles now() const { return now_cycles_; }
    std::uint64_t ticks() const { return ticks_; }
    // Virtual time at which the next timer interrupt is due.
    Cycles next_tick_due() const { return now_cycles_ + pit.period_cycles(); }

    // ---- idle points ----
    // Without a driver an idle point delivers one timer interrupt.
    void set_idle_driver(IdleDriver* driver) { idle_driver_ = driver; }
    void idle_point();

    // ---- the program's handlers ----
    platform::FarPtr handler_address(platform::InterruptHandler handler, std::string_view name);
    // Calls the program's handler at `address`; false when none is there.
    bool call_program_handler(platform::FarPtr address);
    // What vector 8 holds, by name: "bios", a program handler's name, or
    // "unknown".
    std::string vector_name(platform::FarPtr address) const;

    Pit pit;
    Pic pic;
    Ega ega;
    GamePort game_port;
    Memory memory;
    TextMemory text;
    Keyboard keyboard;
    Rtc rtc;
    Bios bios;
    Dos dos;

private:
    struct ProgramHandler {
        platform::InterruptHandler handler = nullptr;
        std::string name;
        platform::FarPtr address;
    };

    IdleDriver* idle_driver_ = nullptr;
    Cycles now_cycles_ = 0;
    std::uint64_t ticks_ = 0;
    std::vector<ProgramHandler> handlers_;
};

// The machine that the platform calls of the running program reach. It and
// the routing below are inline: every access the program makes, one pixel
// alone takes seven, goes through them.
namespace machine_detail {

inline Machine* current = nullptr;

constexpr std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// Real-mode addresses wrap at 1 MiB on the PC.
constexpr std::uint32_t k_address_mask = 0xFFFFF;
constexpr std::uint32_t k_graphics_base = 0xA0000;
constexpr std::uint16_t k_graphics_segment = 0xA000;
constexpr std::uint32_t k_text_base = 0xB8000;

}  // namespace machine_detail

inline Machine& current_machine() { return *machine_detail::current; }
void set_current_machine(Machine* machine);

inline std::uint8_t Machine::in8(std::uint16_t port) {
    if (port == 0x201) return game_port.read(now_cycles_);
    if (Ega::owns_port(port)) return ega.read_port(port);
    if (port == 0x20 || port == 0x21) return pic.read(port);
    return 0xFF;  // nothing answers on an empty port
}

inline void Machine::out8(std::uint16_t port, std::uint8_t value) {
    // The plotter's three writes a tick come first: the bit mask, then the
    // end of interrupt.
    if (port == EgaGraphicsController::k_index_port || port == EgaGraphicsController::k_data_port) {
        ega.graphics.write(port, value);
    } else if (port == 0x20 || port == 0x21) {
        pic.write(port, value);
    } else if (Ega::owns_port(port)) {
        ega.write_port(port, value);
    } else if (port >= 0x40 && port <= 0x43) {
        pit.write(port, value);
    }
}

inline std::uint8_t Machine::peek8(std::uint16_t segment, std::uint16_t offset) {
    using namespace machine_detail;
    // Segment A000 is the plotter's on every tick: all of it is the planes.
    if (segment == k_graphics_segment) return ega.read_memory(offset);
    const std::uint32_t at = linear(segment, offset) & k_address_mask;
    if (at < k_conventional_bytes) return memory.read(at);
    if (at < k_graphics_base + k_plane_bytes) {
        return ega.read_memory(static_cast<std::uint16_t>(at - k_graphics_base));
    }
    if (at >= k_text_base && at < k_text_base + k_text_bytes) {
        return text.read(static_cast<std::uint16_t>(at - k_text_base));
    }
    return 0xFF;  // no memory there
}

inline void Machine::poke8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    using namespace machine_detail;
    if (segment == k_graphics_segment) {
        ega.write_memory(offset, value);
        return;
    }
    const std::uint32_t at = linear(segment, offset) & k_address_mask;
    if (at < k_conventional_bytes) {
        memory.write(at, value);
    } else if (at < k_graphics_base + k_plane_bytes) {
        ega.write_memory(static_cast<std::uint16_t>(at - k_graphics_base), value);
    } else if (at >= k_text_base && at < k_text_base + k_text_bytes) {
        text.write(static_cast<std::uint16_t>(at - k_text_base), value);
    }
}

}  // namespace pc
