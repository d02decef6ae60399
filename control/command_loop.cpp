#include "control/command_loop.h"

#include <cstdint>

#include "control/receive_mode.h"
#include "display/display_controls.h"
#include "files/picture_files.h"
#include "platform/platform.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"
#include "receiver/start_detector.h"

namespace velmoranth {

namespace {

constexpr std::uint8_t k_most_lines_per_row = 5;
constexpr std::uint8_t k_fewest_lines_per_row = 1;

void start_reception() { state.receiving = 1; }
void pause_reception() { state.receiving = 0; }

void more_lines_per_row() {
    if (state.lines_per_row != k_most_lines_per_row) ++state.lines_per_row;
}

void fewer_lines_per_row() {
    if (state.lines_per_row != k_fewest_lines_per_row) --state.lines_per_row;
}

struct Command {
    std::uint8_t key = 0;
    void (*run)() = nullptr;
};

// Matched in this order; only lower-case letters are commands.
constexpr Command k_commands[] = {
    {'g', start_reception},
    {'b', pause_reception},
    {'e', exit_command},
    {'d', scroll_down},
    {'u', scroll_up},
    {'c', clear_picture},
    {'s', sample_slower},
    {'f', sample_faster},
    {'l', shift_start},
    {'m', more_lines_per_row},
    {'k', fewer_lines_per_row},
    {'a', await_start_signal},
    {'w', save_picture},
    {'r', load_picture},
    {'x', next_set_colour},
    {'z', next_background_colour},
};

void carry_out(std::uint8_t key) {
    for (const Command& command : k_commands) {
        if (command.key == key) {
            command.run();
            return;
        }
    }
}

}  // namespace

void command_loop() {
    for (;;) {
        // Sampling is paced by the timer interrupt alone, so the loop polls
        // without pause.
        while (!platform::dos::key_waiting()) {
        }
        // A function or cursor key's two bytes come on two passes.
        carry_out(platform::dos::read_key());
    }
}

}  // namespace velmoranth
