// The terminal front end: the program on an emulated PC in real time,
// shown in and typed at the terminal on standard input and output.
#pragma once

#include "host/cli/options.h"
#include "host/events/event.h"

namespace host {

// Runs the program until it exits (SIGINT, SIGTERM and SIGHUP take its
// own way out) and returns its exit code. The terminal is as it was found
// afterwards, with the program's last text screen, its closing notice,
// printed on it. Throws UsageError when standard input or output is not a
// terminal or the signal cannot be opened, DumpError as PacedRun does.
int run_terminal(const Options& options, EventBus& events);

}  // namespace host
