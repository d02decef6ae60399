// The receiving screen's main loop: one-letter commands from the keyboard.
#pragma once

namespace velmoranth {

// Polls for a key, carries out its command, and polls again; only the exit
// command ends it. Never returns.
[[noreturn]] void command_loop();

}  // namespace velmoranth
