// An interface that demodulates the radio's audio itself and puts the
// picture level on one modem-status line of a serial port (CTS, DSR, DCD or
// RI).
//
// A reader thread follows the line and timestamps each change by the host's
// steady clock, from TIOCMIWAIT where the driver can wait for changes, else
// by polling the line a few thousand times a second; waits that return
// oftener than that are taken at that rate. The program's reads
// are mapped onto that clock through an origin, a moment of the steady
// clock and the virtual time that stands for it, so that an edge between
// two ticks lands between them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/pc/clock.h"
#include "signals/sources/signal_source.h"

namespace signals {

// Why a serial device cannot be used, in one line.
class SerialLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ModemStatusLine { cts, dsr, dcd, ri };

using SteadyTime = std::chrono::steady_clock::time_point;

struct ModemStatus {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
    SteadyTime at{};  // when the lines were read

    bool asserted(ModemStatusLine line) const;
};

// The modem-status lines of one serial port.
class ModemStatusPort {
public:
    enum class Wait { changed, unsupported, cancelled };

    virtual ~ModemStatusPort() = default;
    // The lines now. Throws SerialLineError.
    virtual ModemStatus read() = 0;
    // Blocks until `line` changes; unsupported when the driver cannot wait
    // so (then the line must be polled). Throws SerialLineError.
    virtual Wait wait_for_change(ModemStatusLine line) = 0;
    // From another thread: the wait in progress, and every later one,
    // returns cancelled.
    virtual void cancel_waits() = 0;
};

// Opens a serial port's device for its modem-status lines. Throws
// SerialLineError, with "DEVICE is not a serial port ..." for a device that
// has no such lines (a pseudo-terminal, a plain file).
std::unique_ptr<ModemStatusPort> open_serial_port(const std::filesystem::path& device);

class SerialLineSource final : public SignalSource {
public:
    // Between polls where the line cannot be waited on.
    static constexpr std::chrono::microseconds k_poll_interval{250};

    // Bit 7 is set while `line` is asserted (while it is not, with invert).
    SerialLineSource(std::unique_ptr<ModemStatusPort> port, ModemStatusLine line, bool invert);
    ~SerialLineSource() override;
    SerialLineSource(const SerialLineSource&) = delete;
    SerialLineSource& operator=(const SerialLineSource&) = delete;

    // Virtual time `cycles` stands for `steady` on the host's clock; set
    // when reception starts. Until then a read gives the line's latest level.
    void set_time_origin(SteadyTime steady, pc::Cycles cycles);

    // Reads must come in order of virtual time.
    std::uint8_t port_value(pc::Cycles now) override;

    // Empty while the line is being followed; once the port has failed (the
    // device was unplugged, say) one line, and reads from the moment of the
    // failure on give no signal (0), as a recording's end does.
    std::string error() const;

private:
    struct Edge {
        SteadyTime at{};
        bool asserted = false;
    };

    void follow_line();
    void note(const ModemStatus& status);

    std::unique_ptr<ModemStatusPort> port_;
    ModemStatusLine line_;
    bool invert_;

    mutable std::mutex mutex_;
    std::deque<Edge> edges_;      // changes not yet reached by virtual time
    bool noted_level_ = false;    // the newest level the thread has seen
    bool level_ = false;          // the level at the last read's moment
    std::optional<std::pair<SteadyTime, pc::Cycles>> origin_;
    std::string error_;
    std::optional<SteadyTime> failed_at_;

    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace signals
