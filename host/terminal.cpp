/*
 * Runs the machine in real time behind a terminal view, then leaves the session before printing
 * the last text screen, so that the text lands on the restored terminal.
 */
#include "host/terminal.h"

#include <unistd.h>

#include <iostream>

#include "host/paced_run.h"
#include "host/termination.h"
#include "host/terminal_view.h"

namespace host {

int run_terminal(const Options& options) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        throw UsageError("--display terminal needs a terminal on standard input and output");
    }
    PacedRun run(options);
    install_termination_signals();
    TerminalSession session;
    TerminalView view(session);
    int status = 0;
    try {
        status = run.run(view);
    } catch (...) {
        // An exception that nothing catches need not unwind the stack, so the session's destructor
        // might not run.
        session.leave();
        throw;
    }
    session.leave();
    std::cout << text_screen_as_text(run.machine()) << std::flush;
    return status;
}

}  // namespace host
