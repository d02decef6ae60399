#include "host/terminal/terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "host/realtime/paced_run.h"
#include "host/run/termination.h"
#include "host/terminal/terminal_view.h"

namespace host {

namespace {

// The view moves the cursor and sets colours; a terminal that says it can
// do neither (TERM=dumb, or no TERM at all) would show the sequences.
// Empty when the terminal can, else why not.
std::string cursor_movement_problem() {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        return "the terminal view needs cursor movement, and TERM is not set: set it, or give "
               "--display headless";
    }
    if (std::string_view(term) == "dumb") {
        return "the terminal view needs cursor movement, which TERM=dumb rules out: set TERM, or "
               "give --display headless";
    }
    return "";
}

}  // namespace

int run_terminal(const Options& options, EventBus& events) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        throw UsageError("--display terminal needs a terminal on standard input and output");
    }
    if (const std::string problem = cursor_movement_problem(); !problem.empty()) {
        throw UsageError(problem);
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
    if (const ChartRecorder* recorder = run.chart_recorder()) view.show_chart_of(*recorder);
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
