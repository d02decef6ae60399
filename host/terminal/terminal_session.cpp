/*
 * Switches the terminal on standard input and output to raw keys and the alternate screen, moves
 * bytes in and out, and gives it back. The signal handlers only set a flag and write a byte to a
 * pipe, which ends the sleep in wait(); the work itself is done later, in take_redraw(). The
 * flags, the pipe and the session pointer belong to the whole process, so only one session can be
 * open at a time.
 */
#include "host/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "host/realtime/monotonic.h"

namespace host {

namespace {

constexpr std::string_view k_take_over = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[2J";
// Leaving the alternate screen comes last, so the resets before it act while the view's screen is
// still up.
constexpr std::string_view k_put_back = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Set by the signal handlers, read by take_redraw(); the pipe wakes a wait.
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_stop_requested = 0;
std::array<int, 2> g_wake_pipe{-1, -1};
TerminalSession* g_session = nullptr;

// Called from a signal handler, where write() is allowed. The pipe does not block: when it is full
// the byte is lost, but those already in it wake the wait just as well.
void wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(g_wake_pipe[1], &byte, 1);
}

void on_signal(int signal) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved_errno = errno;
    switch (signal) {
    case SIGWINCH: g_resized = 1; break;
    case SIGCONT: g_continued = 1; break;
    default: g_stop_requested = 1; break;
    }
    wake();
    errno = saved_errno;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes are resumed. ppoll() is not, and the pipe covers a signal that
    // comes just before it sleeps.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

constexpr std::array k_handled_signals{SIGWINCH, SIGCONT, SIGTSTP};

void put_back_at_exit() {
    if (g_session != nullptr) g_session->leave();
}

termios raw_mode(termios mode) {
    // Without ICRNL Enter stays 0x0D, without IXON Ctrl-S and Ctrl-Q come through as keys, and
    // without ISIG Ctrl-C arrives as the byte 0x03.
    mode.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    mode.c_cflag |= CS8;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

void drain_wake_pipe() {
    std::array<char, 64> bytes{};
    // The loop ends because the pipe is non-blocking: once empty, read() returns -1.
    while (::read(g_wake_pipe[0], bytes.data(), bytes.size()) > 0) {
    }
}

}  // namespace

TerminalSession::TerminalSession() {
    if (g_session != nullptr) throw std::runtime_error("the terminal is in use already");
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        throw std::runtime_error("--display terminal needs a terminal on standard input and output");
    }
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) throw std::runtime_error("cannot read the terminal's modes");
    // The pipe and the exit hook are made once and serve any later session too.
    if (g_wake_pipe[0] < 0) {
        if (pipe2(g_wake_pipe.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make a pipe for the signals");
        }
        std::atexit(put_back_at_exit);
    }
    g_resized = 0;
    g_continued = 0;
    g_stop_requested = 0;
    // Set before the terminal is changed, so that the exit hook can find the session and undo it.
    g_session = this;
    for (const int signal : k_handled_signals) handle(signal, on_signal);
    take_over();
}

TerminalSession::~TerminalSession() { leave(); }

void TerminalSession::leave() {
    if (g_session != this) return;
    put_back();
    // The handlers go last: a SIGTSTP during put_back() is only noted and cannot stop the process
    // halfway.
    for (const int signal : k_handled_signals) handle(signal, SIG_DFL);
    g_session = nullptr;
}

void TerminalSession::take_over() {
    const termios raw = raw_mode(saved_);
    // TCSADRAIN lets output already written go out under the old modes, and keeps keys typed
    // ahead.
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    write(k_take_over);
    active_ = true;
}

void TerminalSession::put_back() {
    if (!active_) return;
    write(k_put_back);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
    active_ = false;
}

void TerminalSession::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd out{STDOUT_FILENO, POLLOUT, 0};
                // Standard output may be non-blocking: sleep until it has room instead of
                // spinning.
                poll(&out, 1, -1);
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

TerminalSession::Size TerminalSession::size() const {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        // An unknown or zero size becomes the default 80 x 24.
        return {};
    }
    return {size.ws_col, size.ws_row};
}

void TerminalSession::wait(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const nanoseconds left = std::max(nanoseconds{0}, deadline - steady_clock::now());
    const timespec timeout = as_timespec(left);
    // poll skips a descriptor of -1. A closed input would otherwise be ready at once each time,
    // and the wait would never sleep.
    std::array<pollfd, 2> watched{pollfd{g_wake_pipe[0], POLLIN, 0},
                                  pollfd{input_closed_ ? -1 : STDIN_FILENO, POLLIN, 0}};
    ppoll(watched.data(), watched.size(), &timeout, nullptr);
    if (watched[0].revents != 0) drain_wake_pipe();  // the flags tell what came
    waited_without_input_ = watched[1].revents == 0;
}

// Right after a wait that ended with no key in, there is none to read: one
// typed since ends the next wait at once. That spares a system call a frame.
std::string TerminalSession::read_keys() {
    if (std::exchange(waited_without_input_, false)) return {};
    std::string keys;
    while (!input_closed_) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) <= 0) break;
        std::array<char, 256> bytes{};
        const ssize_t length = ::read(STDIN_FILENO, bytes.data(), bytes.size());
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) {
            // Keys read before the end are still returned; later calls and waits leave the input
            // alone.
            input_closed_ = true;
            break;
        }
        keys.append(bytes.data(), static_cast<std::size_t>(length));
    }
    return keys;
}

void TerminalSession::suspend() {
    put_back();
    // With the session's own handler in place, raise() would only set the flag again and not stop
    // the process.
    handle(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Here again after SIGCONT.
    handle(SIGTSTP, on_signal);
    take_over();
}

bool TerminalSession::take_redraw() {
    bool redraw = false;
    if (g_stop_requested != 0) {
        g_stop_requested = 0;
        suspend();
        // The SIGCONT that ended the stop has set this flag too; cleared, it does not take the
        // terminal over a second time.
        g_continued = 0;
        redraw = true;
    }
    if (g_continued != 0) {
        // Stopped by another hand, the shell may have changed the modes.
        g_continued = 0;
        if (active_) take_over();
        redraw = true;
    }
    if (g_resized != 0) {
        g_resized = 0;
        redraw = true;
    }
    return redraw;
}

}  // namespace host
