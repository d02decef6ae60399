// The headless front end: the program on an emulated PC with no window,
// in virtual time, driven by a keyboard script.
#pragma once

#include "host/cli/options.h"

namespace host {

// Runs the program to its exit or to the script's end and writes the
// --dump directory; returns the process's exit status: the program's exit
// code, or 0 when the script ran out. Throws UsageError when the signal
// file cannot be read or nothing can be written into the --dump directory
// (nothing has run then), DumpError when a dump cannot be written.
int run_headless(const Options& options);

}  // namespace host
