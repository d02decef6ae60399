#include "signals/sources/serial_line.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace signals {

namespace {

// Sent to the reader thread to break off a TIOCMIWAIT, which has no timeout.
const int k_wake_signal = SIGUSR2;

void install_wake_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action{};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait must return EINTR
        sigaction(k_wake_signal, &action, nullptr);
    });
}

int tiocm_bit(ModemStatusLine line) {
    switch (line) {
        case ModemStatusLine::cts: return TIOCM_CTS;
        case ModemStatusLine::dsr: return TIOCM_DSR;
        case ModemStatusLine::dcd: return TIOCM_CD;
        case ModemStatusLine::ri: return TIOCM_RI;
    }
    return 0;
}

class TtyModemStatusPort final : public ModemStatusPort {
public:
    TtyModemStatusPort(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
    ~TtyModemStatusPort() override { close(fd_); }
    TtyModemStatusPort(const TtyModemStatusPort&) = delete;
    TtyModemStatusPort& operator=(const TtyModemStatusPort&) = delete;

    ModemStatus read() override {
        int lines = 0;
        if (ioctl(fd_, TIOCMGET, &lines) != 0) {
            throw SerialLineError("cannot read the modem-status lines of " + device_ + ": " +
                                  std::strerror(errno));
        }
        return {(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0, (lines & TIOCM_CD) != 0,
                (lines & TIOCM_RI) != 0, std::chrono::steady_clock::now()};
    }

    Wait wait_for_change(ModemStatusLine line) override {
        waiter_.store(pthread_self());
        waiting_.store(true);
        if (cancelled_.load()) {
            waiting_.store(false);
            return Wait::cancelled;
        }
        const int result = ioctl(fd_, TIOCMIWAIT, tiocm_bit(line));
        const int error = errno;
        waiting_.store(false);
        if (cancelled_.load()) return Wait::cancelled;
        // Another signal: the line is read again, which costs nothing.
        if (result == 0 || error == EINTR) return Wait::changed;
        if (error == EINVAL || error == ENOTTY) return Wait::unsupported;
        throw SerialLineError("cannot wait for the modem-status lines of " + device_ + ": " +
                              std::strerror(error));
    }

    void cancel_waits() override {
        cancelled_.store(true);
        // The signal may come just before the wait begins; it is sent again
        // until the wait has returned.
        while (waiting_.load()) {
            pthread_kill(waiter_.load(), k_wake_signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    int fd_;
    std::string device_;
    std::atomic<pthread_t> waiter_{};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> cancelled_{false};
};

// Virtual time from `origin` to `now` on the host's clock, exactly to the
// nanosecond; negative before the origin.
std::chrono::nanoseconds span_of(pc::Cycles origin, pc::Cycles now) {
    const bool before = now < origin;
    const pc::Cycles cycles = before ? origin - now : now - origin;
    constexpr std::uint64_t k_ns_per_s = 1'000'000'000;
    const std::uint64_t ns = cycles / pc::k_timer_input_hz * k_ns_per_s +
                             cycles % pc::k_timer_input_hz * k_ns_per_s / pc::k_timer_input_hz;
    const auto span = std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
    return before ? -span : span;
}

}  // namespace

bool ModemStatus::asserted(ModemStatusLine line) const {
    switch (line) {
        case ModemStatusLine::cts: return cts;
        case ModemStatusLine::dsr: return dsr;
        case ModemStatusLine::dcd: return dcd;
        case ModemStatusLine::ri: return ri;
    }
    return false;
}

std::unique_ptr<ModemStatusPort> open_serial_port(const std::filesystem::path& device) {
    const std::string name = device.string();
    // Without O_NONBLOCK the open would wait for carrier on a port without CLOCAL.
    const int fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw SerialLineError("cannot open serial device " + name + ": " + std::strerror(errno));
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        const int error = errno;
        close(fd);
        if (error == ENOTTY || error == EINVAL) {
            throw SerialLineError(name +
                                  " is not a serial port (it does not report its modem-status lines)");
        }
        throw SerialLineError("cannot read the modem-status lines of " + name + ": " +
                              std::strerror(error));
    }
    install_wake_handler();
    return std::make_unique<TtyModemStatusPort>(fd, name);
}

SerialLineSource::SerialLineSource(std::unique_ptr<ModemStatusPort> port, ModemStatusLine line,
                                   bool invert)
    : port_(std::move(port)), line_(line), invert_(invert) {
    noted_level_ = level_ = port_->read().asserted(line_);
    reader_ = std::thread([this] { follow_line(); });
}

SerialLineSource::~SerialLineSource() {
    stopping_.store(true);
    port_->cancel_waits();
    reader_.join();
}

void SerialLineSource::follow_line() {
    // The process's signals (Ctrl-C ...) go to the threads that act on them.
    sigset_t others;
    sigfillset(&others);
    sigdelset(&others, k_wake_signal);
    pthread_sigmask(SIG_BLOCK, &others, nullptr);
    // A UART signals only the trailing edge of RI, so RI is always polled.
    bool can_wait = line_ != ModemStatusLine::ri;
    // A wait that returns sooner than a poll would come (a line toggling
    // faster than the program can read it, or a driver that does not wait
    // at all) is taken no oftener than polls: the program sees no finer
    // detail, and the thread does not spin.
    SteadyTime woken{};
    try {
        while (!stopping_.load()) {
            if (can_wait) {
                const ModemStatusPort::Wait wait = port_->wait_for_change(line_);
                if (wait == ModemStatusPort::Wait::cancelled) return;
                if (wait == ModemStatusPort::Wait::changed) {
                    const SteadyTime now = std::chrono::steady_clock::now();
                    if (now < woken + k_poll_interval) std::this_thread::sleep_until(woken + k_poll_interval);
                    woken = std::chrono::steady_clock::now();
                    note(port_->read());
                    continue;
                }
                can_wait = false;
            }
            note(port_->read());
            std::this_thread::sleep_for(k_poll_interval);
        }
    } catch (const SerialLineError& failure) {
        const std::lock_guard lock(mutex_);
        error_ = failure.what();
        failed_at_ = std::chrono::steady_clock::now();
    }
}

void SerialLineSource::note(const ModemStatus& status) {
    const bool asserted = status.asserted(line_);
    const std::lock_guard lock(mutex_);
    if (asserted == noted_level_) return;
    noted_level_ = asserted;
    edges_.push_back({status.at, asserted});
}

void SerialLineSource::set_time_origin(SteadyTime steady, pc::Cycles cycles) {
    const std::lock_guard lock(mutex_);
    origin_ = {steady, cycles};
}

std::uint8_t SerialLineSource::port_value(pc::Cycles now) {
    const std::lock_guard lock(mutex_);
    if (!origin_) {
        edges_.clear();
        level_ = noted_level_;
    } else {
        const SteadyTime moment = origin_->first + span_of(origin_->second, now);
        while (!edges_.empty() && edges_.front().at <= moment) {
            level_ = edges_.front().asserted;
            edges_.pop_front();
        }
        if (failed_at_ && *failed_at_ <= moment) return 0x00;
    }
    return level_ != invert_ ? 0x80 : 0x00;
}

std::string SerialLineSource::error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace signals
