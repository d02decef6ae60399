// The receiving screen's display: graphics mode, the two colours, the
// 350-row window over the picture, and the clear.
#pragma once

namespace velmoranth {

void send_graphics_escapes();  // mode 16, then the console colours
void program_colours();        // palette_zero and plane_enable to the adapter
void write_start_address();    // display_start to the CRT controller
void scroll_down();            // key d
void scroll_up();              // key u
void shift_start();            // key l
void next_set_colour();        // key x: plane_enable + 1
void next_background_colour(); // key z: palette_zero + 1
void clear_picture();          // key c

}  // namespace velmoranth
