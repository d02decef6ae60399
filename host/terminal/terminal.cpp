#include "host/terminal/terminal.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "host/realtime/paced_run.h"
#include "host/run/termination.h"
#include "host/terminal/terminal_view.h"

namespace host {

int run_terminal(const Options& options, EventBus& events) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        throw UsageError("--display terminal needs a terminal on standard input and output");
    }
    PacedRun run(options, events);
    install_termination_signals();
    std::optional<TerminalSession> session;
    try {
        session.emplace();
    } catch (const std::runtime_error& error) {
        throw UsageError(error.what());
    }
    TerminalView view(*session);
    int status = 0;
    // Put back before anything propagates: an exception that nothing
    // catches need not unwind to the session's destructor.
    try {
        status = run.run(view);
    } catch (...) {
        session->leave();
        throw;
    }
    session->leave();
    print_run_end(run, options);
    return status;
}

}  // namespace host
