// What the receiver's three timer-interrupt handlers share: the sample of
// the input bit they take, and the end of interrupt each sends on every
// path, after its work. None passes the tick on to the handler before it.
#pragma once

#include "platform/platform.h"

namespace velmoranth {

inline bool input_bit_set() {
    using namespace platform::ports;
    return (platform::in8(k_game_port) & k_picture_input_bit) != 0;
}

inline void end_of_interrupt() {
    using namespace platform::ports;
    platform::out8(k_pic_command, k_end_of_interrupt);
}

}  // namespace velmoranth
