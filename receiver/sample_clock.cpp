#include "receiver/sample_clock.h"

#include <cstdint>

#include "platform/platform.h"
#include "receiver/plotter.h"
#include "receiver/program_state.h"

namespace velmoranth {

namespace {

using namespace platform::ports;

// Channel 0, low byte then high byte, mode 3 (square wave), binary count.
constexpr std::uint8_t k_channel_0_square_wave = 0x36;
constexpr std::uint8_t k_timer_vector = 8;

void set_channel_0(std::uint16_t divisor) {
    platform::out8(k_pit_control, k_channel_0_square_wave);
    platform::out8(k_pit_channel_0, static_cast<std::uint8_t>(divisor));
    platform::out8(k_pit_channel_0, static_cast<std::uint8_t>(divisor >> 8));
}

}  // namespace

void program_timer() { set_channel_0(state.timer_divisor); }

// A count of 0 stands for 65,536: the BIOS's own rate of about 18.2 Hz.
void reset_timer() { set_channel_0(0); }

void hook_timer() {
    state.saved_timer_vector = platform::dos::get_vector(k_timer_vector);
    install_plot_handler();
}

void install_plot_handler() {
    platform::dos::set_vector(k_timer_vector, platform::handler_address(&plot_tick, "plot_tick"));
}

void unhook_timer() { platform::dos::set_vector(k_timer_vector, state.saved_timer_vector); }

// The divisor is left unbounded in both directions: f at 1 gives 0, the
// slowest rate, and s at 0xFFFF gives 0 as well.
void sample_slower() {
    ++state.timer_divisor;
    program_timer();
}

void sample_faster() {
    --state.timer_divisor;
    program_timer();
}

}  // namespace velmoranth
