// The sample plotter: the timer-interrupt handler that turns one sample of
// the input bit into one pixel of the picture in graphics memory.
#pragma once

namespace velmoranth {

void plot_tick();

}  // namespace velmoranth
