// The program's entry point, as DOS starts it.
#pragma once

namespace velmoranth {

// Checks, title, receiving screen, then the command loop until exit.
// Ends the process; never returns.
void start_up();

}  // namespace velmoranth
