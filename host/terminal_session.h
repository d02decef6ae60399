// The terminal that the terminal view takes over: standard input and
// output, with keys read raw (no echo, no line editing, no signal keys),
// the alternate screen, the cursor hidden and no wrap at the right edge.
//
// The terminal is put back as it was found on every way out: leave() or
// the destructor, an atexit hook, and before the process stops on SIGTSTP.
// INT, TERM and HUP do not end the process here: they are reported, so
// that the view can take the program's own way out first. On SIGCONT the
// terminal is taken over again, and the view told to redraw, as on
// SIGWINCH.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class TerminalSession {
public:
    // Throws std::runtime_error when standard input or output is not a
    // terminal, or a second session is opened.
    TerminalSession();
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Puts the terminal back as it was found; later calls do nothing.
    void leave();

    // Writes all of `bytes`; a terminal that has gone away takes nothing.
    void write(std::string_view bytes);

    struct Size {
        int columns = 80;
        int rows = 24;
    };
    Size size() const;

    // Sleeps until `deadline`, until keys arrive or until a signal does.
    void wait(std::chrono::steady_clock::time_point deadline);
    // The bytes typed since the last call, without waiting.
    std::string read_keys();

    struct Events {
        int quit_signal = 0;  // SIGINT, SIGTERM or SIGHUP (also for input that ended), or 0
        bool redraw = false;  // resized, or back from a stop
    };
    // What happened since the last call. A SIGTSTP is carried out here:
    // the terminal is put back, the process stops, and on its return the
    // terminal is taken over again and a redraw reported.
    Events take_events();

private:
    void take_over();
    void put_back();
    void suspend();

    termios saved_{};
    bool active_ = false;
    bool input_closed_ = false;
};

}  // namespace host
