// The terminal that the terminal view takes over: standard input and
// output, with keys read raw (no echo, no line editing, no signal keys),
// the alternate screen, the cursor hidden and no wrap at the right edge.
//
// The terminal is put back as it was found on every way out: leave() or
// the destructor, an atexit hook, and before the process stops on SIGTSTP.
// On SIGCONT the terminal is taken over again, and the view told to
// redraw, as on SIGWINCH. (INT, TERM and HUP are the run's to take, through
// the program's own way out: host/termination.h.)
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
    // The terminal has gone: its input ended or failed.
    bool input_closed() const { return input_closed_; }

    // Whether the screen is to be drawn again since the last call: the
    // terminal was resized, or the process stopped and continued. A
    // SIGTSTP is carried out here: the terminal is put back, the process
    // stops, and on its return the terminal is taken over again.
    bool take_redraw();

private:
    void take_over();
    void put_back();
    void suspend();

    termios saved_{};
    bool active_ = false;
    bool input_closed_ = false;
    bool waited_without_input_ = false;  // the last wait ended with no key in
};

}  // namespace host
