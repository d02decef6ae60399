#include "host/realtime/live_signal.h"

#include <optional>
#include <ostream>

#include "signals/sources/audio_capture.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/serial_line.h"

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

class SerialSignal final : public PacedSignal {
public:
    explicit SerialSignal(const Options& options)
        : name_("serial:" + options.signal.target + ":" + std::string(line_name(options.signal.line))),
          source_(signals::open_serial_port(options.signal.target), status_line(options.signal.line),
                  options.demodulation.invert) {}

    signals::SignalSource& source() override { return source_; }

    PaceClock& start(TimePoint now, pc::Cycles start_cycles) override {
        source_.set_time_origin(now - k_serial_lag, start_cycles);
        clock_.emplace(now, start_cycles, Speed{});
        return *clock_;
    }

    void report(pc::Cycles, SourceStatus& status) const override {
        status.name = name_;
        status.failure = source_.error();
    }

    std::string closing_note() const override { return source_.error(); }

private:
    std::string name_;
    signals::SerialLineSource source_;
    std::optional<WallClock> clock_;
};

std::unique_ptr<signals::AudioCapture> open_capture(const std::string& device) {
    try {
        return signals::AudioCapture::open(device);
    } catch (const signals::NoCaptureDevice& error) {
        throw UsageError(std::string(error.what()) +
                         "; use --signal wav:FILE, serial:DEVICE or demo, or see --list-devices");
    } catch (const signals::CaptureError& error) {
        throw UsageError(error.what());
    }
}

// The capture clock while the device delivers; should it stop (unplugged,
// its server gone), the wall clock from then on, so that the program runs
// on and can be left and its chart saved.
class CaptureThenWallClock final : public PaceClock {
    // The program reads the port at any moment until the next tick, which
    // comes at most a full count of the timer after this one: a read whose
    // sound had not yet come would give another level than the recording.
    static constexpr pc::Cycles k_longest_tick = 65'536;

public:
    CaptureThenWallClock(signals::AudioCapture& capture, const signals::DemodulatedSource& source)
        : capture_(capture),
          capture_clock_(capture, [&source](pc::Cycles due) {
              return source.input_samples_needed_at(due + k_longest_tick) - 1;
          }) {}

    bool reached(pc::Cycles due, TimePoint now) override { return clock(due, now).reached(due, now); }
    std::chrono::nanoseconds late_by(pc::Cycles due, TimePoint now) override {
        return clock(due, now).late_by(due, now);
    }
    bool wait(pc::Cycles due, TimePoint no_later_than, FrontEnd& front_end) override {
        return clock(due, SteadyClock::now()).wait(due, no_later_than, front_end);
    }

private:
    PaceClock& clock(pc::Cycles due, TimePoint now) {
        if (!after_stop_ && !capture_.stopped()) return capture_clock_;
        if (!after_stop_) after_stop_.emplace(now, due, Speed{});
        return *after_stop_;
    }

    signals::AudioCapture& capture_;
    CaptureClock capture_clock_;
    std::optional<WallClock> after_stop_;
};

// The sound card, demodulated. Virtual time follows the capture clock: a
// tick is delivered once the samples that its moment reads are in hand.
class AudioSignal final : public PacedSignal, public IdleHook {
public:
    explicit AudioSignal(const Options& options) {
        std::unique_ptr<signals::AudioCapture> capture = open_capture(options.signal.target);
        capture_ = capture.get();
        name_ = "audio:" + capture->device_name();
        source_ = std::make_unique<signals::DemodulatedSource>(std::move(capture), options.demodulation);
        if (options.clock_correction.mode == ClockCorrection::Mode::fixed) {
            source_->set_clock_correction(options.clock_correction.ppb, 0);
        }
    }

    signals::SignalSource& source() override { return *source_; }
    IdleHook* idle_hook() override { return this; }

    PaceClock& start(TimePoint, pc::Cycles) override {
        clock_.emplace(*capture_, *source_);
        return *clock_;
    }

    // The sound is taken in whether or not the program reads the port (it
    // does not at the title or in text mode), so the capture's buffer never
    // fills for want of a reader.
    void at_idle_point(pc::Machine& machine) override { source_->advance_to(machine.now()); }

    void report(pc::Cycles, SourceStatus& status) const override {
        status.name = name_;
        status.overruns = capture_->overrun_samples();
        status.failure = capture_->error();
    }

    std::string closing_note() const override {
        std::string note;
        if (const std::uint64_t lost = capture_->overrun_samples(); lost > 0) {
            note = std::to_string(lost) + " samples (" + seconds(lost) +
                   " s) of sound were lost: the host fell behind the capture device";
        }
        if (const std::string error = capture_->error(); !error.empty()) {
            note += (note.empty() ? "" : "; ") + error;
        }
        return note;
    }

private:
    std::string seconds(std::uint64_t samples) const {
        const std::uint64_t hundredths = samples * 100 / capture_->rate_hz();
        const std::string fraction = std::to_string(100 + hundredths % 100).substr(1);
        return std::to_string(hundredths / 100) + "." + fraction;
    }

    signals::AudioCapture* capture_ = nullptr;  // owned by source_
    std::string name_;
    std::unique_ptr<signals::DemodulatedSource> source_;
    std::optional<CaptureThenWallClock> clock_;
};

}  // namespace

std::unique_ptr<PacedSignal> open_live_signal(const Options& options) {
    if (options.signal.kind == SignalChoice::Kind::serial) {
        try {
            return std::make_unique<SerialSignal>(options);
        } catch (const signals::SerialLineError& error) {
            throw UsageError(error.what());
        }
    }
    return std::make_unique<AudioSignal>(options);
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
