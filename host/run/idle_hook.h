// What the host does beside the program at each idle point, whichever
// driver paces the machine: follow the signal, play the operator.
#pragma once

#include "platform/pc/machine.h"

namespace host {

class IdleHook {
public:
    virtual ~IdleHook() = default;
    // Called at every idle point before the driver delivers the next
    // interrupt; may queue keys, as a person at the keyboard would.
    virtual void at_idle_point(pc::Machine& machine) = 0;
};

}  // namespace host
