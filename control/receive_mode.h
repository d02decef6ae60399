// The switches between the console's text mode and the receiving screen,
// and the way out of the program.
#pragma once

namespace velmoranth {

void enter_receive_mode();
void leave_receive_mode();  // ends the process when exiting is 1
void save_display_mode();
void restore_display_mode();
void resync_clock();
[[noreturn]] void exit_command();  // key e

}  // namespace velmoranth
