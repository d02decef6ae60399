/*
 * Opens a signal that arrives in real time and lists the sound capture devices. A serial signal
 * becomes a PacedSignal that joins the port's source to a wall clock: the caller opens it, then
 * calls start once the starting time and cycle count are known. Errors from opening a device are
 * turned into UsageError, so that they reach the user as a command line that cannot be carried
 * out.
 */
#include "host/live_signal.h"

#include <optional>
#include <ostream>

#include "signals/audio_capture.h"
#include "signals/serial_line.h"

namespace host {

namespace {

// The serial line is read this far behind the wall clock, so that an edge
// is in hand, timestamped, before the tick that falls after it.
constexpr std::chrono::milliseconds k_serial_lag{20};

signals::ModemStatusLine status_line(ModemLine line) {
    switch (line) {
        case ModemLine::cts: return signals::ModemStatusLine::cts;
        case ModemLine::dsr: return signals::ModemStatusLine::dsr;
        case ModemLine::dcd: return signals::ModemStatusLine::dcd;
        case ModemLine::ri: return signals::ModemStatusLine::ri;
    }
    // Reached only for a value outside the enumeration; the cases above cover each named line.
    return signals::ModemStatusLine::cts;
}

std::string_view line_name(ModemLine line) {
    switch (line) {
        case ModemLine::cts: return "cts";
        case ModemLine::dsr: return "dsr";
        case ModemLine::dcd: return "dcd";
        case ModemLine::ri: return "ri";
    }
    return {};
}

// Owns the port's source and the clock that paces the run; the clock does not exist until start is
// called.
class SerialSignal final : public PacedSignal {
public:
    // The port is opened while the members are initialised, so a device that cannot be opened
    // throws UsageError and no object comes to be. The name reads like the option, for instance
    // serial:/dev/ttyS0:dcd.
    explicit SerialSignal(const Options& options)
        : name_("serial:" + options.signal.target + ":" + std::string(line_name(options.signal.line))),
          source_(open_port(options.signal.target), status_line(options.signal.line),
                  options.demodulation.invert) {}

    signals::SignalSource& source() override { return source_; }

    // Both origins carry the same cycle count, but the source's lies 20 ms earlier: an edge 5 ms
    // after `now` is 25 ms past the source's origin and 5 ms past the clock's. The reference
    // returned points into this object, so it must not outlive it.
    PaceClock& start(TimePoint now, pc::Cycles start_cycles) override {
        source_.set_time_origin(now - k_serial_lag, start_cycles);
        clock_.emplace(now, start_cycles, Speed{});
        return *clock_;
    }

    void report(pc::Cycles, SourceStatus& status) const override { status.name = name_; }

    // Whatever error the source holds when asked, so it has a use only once the run is over.
    std::string closing_note() const override { return source_.error(); }

private:
    // Static, because it runs in the constructor's initialiser list, before source_ exists.
    static std::unique_ptr<signals::ModemStatusPort> open_port(const std::string& device) {
        try {
            return signals::open_serial_port(device);
        } catch (const signals::SerialLineError& error) {
            throw UsageError(error.what());
        }
    }

    std::string name_;
    signals::SerialLineSource source_;
    std::optional<WallClock> clock_;
};

std::unique_ptr<signals::AudioCapture> open_capture(const std::string& device) {
    try {
        return signals::AudioCapture::open(device);
    } catch (const signals::NoCaptureDevice& error) {
        // Having no device at all gets a hint at the other signals; any other capture error is
        // passed on in its own words.
        throw UsageError(std::string(error.what()) +
                         "; use --signal wav:FILE, serial:DEVICE or demo, or see --list-devices");
    } catch (const signals::CaptureError& error) {
        throw UsageError(error.what());
    }
}

}  // namespace

std::unique_ptr<PacedSignal> open_live_signal(const Options& options) {
    if (options.signal.kind == SignalChoice::Kind::serial) {
        return std::make_unique<SerialSignal>(options);
    }
    const std::unique_ptr<signals::AudioCapture> capture = open_capture(options.signal.target);
    throw UsageError("capture device '" + capture->device_name() +
                     "' is there, but this build cannot demodulate it yet");
}

void list_capture_devices(std::ostream& out) {
    const std::vector<signals::CaptureDevice> devices = signals::list_capture_devices();
    if (devices.empty()) {
        out << "no sound capture device found\n";
        return;
    }
    for (const signals::CaptureDevice& device : devices) {
        out << device.name << (device.is_default ? "  (default)" : "") << '\n';
    }
}

}  // namespace host
