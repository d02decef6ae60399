#include "receiver/start_detector.h"

#include <cstdint>

#include "platform/platform.h"
#include "receiver/handler_frame.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"

namespace velmoranth {

namespace {

constexpr std::uint8_t k_timer_vector = 8;

// Phase 1: a stretch of set samples that outnumber the clear ones.
constexpr std::uint8_t k_set_stretch_ticks = 150;
constexpr std::uint8_t k_set_stretch_misses = 40;
// Phase 2: a short, almost all clear window.
constexpr std::uint8_t k_clear_window_ticks = 20;
constexpr std::uint8_t k_clear_window_misses = 3;

void install_counter(platform::InterruptHandler handler, const char* name) {
    platform::dos::set_vector(k_timer_vector, platform::handler_address(handler, name));
}

// The targets are tested for equality, so each pass of a waiting loop has
// exactly one moment at which a tick can come in (the keyboard check, or
// the idle hint of a loop that tests only memory): the loop then sees every
// value that a count takes.

// True when a key cut the phase short.
bool key_before_set_stretch() {
    for (;;) {
        if (platform::dos::key_waiting()) return true;
        if (state.match_count == k_set_stretch_ticks) return false;
        if (state.miss_count == k_set_stretch_misses) {
            state.match_count = 0;
            state.miss_count = 0;
        }
    }
}

// The BIOS sets this bit of its break flag at Ctrl-Break, whatever the
// program is doing.
constexpr std::uint8_t k_break_pressed = 0x80;
using platform::bios_data::k_break_flag;
using platform::bios_data::k_segment;

bool ctrl_break_pressed() {
    return (platform::peek8(k_segment, k_break_flag) & k_break_pressed) != 0;
}

void forget_ctrl_break() {
    const std::uint8_t flag = platform::peek8(k_segment, k_break_flag);
    platform::poke8(k_segment, k_break_flag,
                    static_cast<std::uint8_t>(flag & ~k_break_pressed));
}

void await_clear_window() {
    install_counter(&count_tick_b, "count_tick_b");
    // Zeroed after the swap: ticks counted by count_tick_a in between are
    // thrown away.
    state.match_count = 0;
    state.miss_count = 0;
    // Keys typed now stay queued for the command loop, so this wait tests
    // nothing but memory. Without a signal the window may never come, with
    // the command loop stopped: Ctrl-Break, which the BIOS notes in its
    // data area, is the operator's way out. Only a press during this wait
    // counts; DOS acts on the same press once the command loop asks for a
    // key, which leads to the exit.
    forget_ctrl_break();
    for (;;) {
        platform::idle();
        if (ctrl_break_pressed()) return;
        if (state.match_count == k_clear_window_ticks) {
            if (state.miss_count < k_clear_window_misses) return;
            state.match_count = 0;
            state.miss_count = 0;
        }
    }
}

void start_reception() {
    install_plot_handler();
    state.match_count = 0;
    state.miss_count = 0;
    state.receiving = 1;
}

}  // namespace

void await_start_signal() {
    state.receiving = 0;
    // Zeroed before count_tick_a goes in, so its first tick already counts.
    state.miss_count = 0;
    state.match_count = 0;
    install_counter(&count_tick_a, "count_tick_a");
    if (!key_before_set_stretch() && !platform::dos::key_waiting()) await_clear_window();
    start_reception();
}

void count_tick_a() {
    if (input_bit_set()) {
        ++state.match_count;
    } else {
        ++state.miss_count;
    }
    end_of_interrupt();
}

void count_tick_b() {
    if (input_bit_set()) {
        ++state.miss_count;
    } else {
        ++state.match_count;
    }
    end_of_interrupt();
}

}  // namespace velmoranth
