// The sampling clock (timer channel 0) and the timer-interrupt hook.
#pragma once

namespace velmoranth {

void program_timer();         // channel 0 at timer_divisor
void reset_timer();           // channel 0 at the standard rate (65,536)
void hook_timer();            // save vector 8, then install_plot_handler
void install_plot_handler();  // vector 8 := plot_tick
void unhook_timer();          // vector 8 := saved_timer_vector
void sample_slower();         // key s: timer_divisor + 1
void sample_faster();         // key f: timer_divisor - 1

}  // namespace velmoranth
