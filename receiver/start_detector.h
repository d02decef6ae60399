// The start-signal detector of key a and its two counting handlers.
#pragma once

namespace velmoranth {

void await_start_signal();
void count_tick_a();
void count_tick_b();

}  // namespace velmoranth
