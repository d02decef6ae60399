// The text screen that a run ends with, as the listener reads it.
#pragma once

#include <string>

#include "platform/pc/machine.h"

namespace host {

// The text screen as lines of UTF-8, trailing blanks and the blank lines
// above and below left out: what a front end prints when the program has ended.
std::string text_screen_as_text(const pc::Machine& machine);

}  // namespace host
