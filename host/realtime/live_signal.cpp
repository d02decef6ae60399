#include "host/realtime/live_signal.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>

#include "signals/sources/audio_capture.h"
#include "host/cli/signal_factory.h"
#include "host/run/termination.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/kiwi_stream.h"
#include "signals/sources/pipe_stream.h"
#include "signals/sources/udp_stream.h"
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

// The capture clock while the stream delivers; should it stop (unplugged,
// its server gone, the pipe ended) or the run be asked to end, the wall
// clock from then on, so that the program runs on and can be left and its
// chart saved.
class CaptureThenWallClock final : public PaceClock {
    // The program reads the port at any moment until the next tick, which
    // comes at most a full count of the timer after this one: a read whose
    // sound had not yet come would give another level than the recording.
    static constexpr pc::Cycles k_longest_tick = 65'536;

public:
    CaptureThenWallClock(signals::LiveStream& stream, const signals::DemodulatedSource& source)
        : stream_(stream),
          capture_clock_(stream, [&source](pc::Cycles due) {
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
    // Once the run is asked to end, the program's way out does not wait for
    // samples that may never come (a stalled pipe, a silent network).
    PaceClock& clock(pc::Cycles due, TimePoint now) {
        if (!after_stop_ && !run_dry(due) && !termination_requested()) return capture_clock_;
        if (!after_stop_) after_stop_.emplace(now, due, Speed{});
        return *after_stop_;
    }
    // The stream has stopped and the samples for `due` will never come:
    // until then, every sample that came is played at the stream's pace.
    bool run_dry(pc::Cycles due) { return stream_.stopped() && !capture_clock_.reached(due, {}); }

    signals::LiveStream& stream_;
    CaptureClock capture_clock_;
    std::optional<WallClock> after_stop_;
};

// Live audio, demodulated: the sound card, a pipe, network audio, a web
// receiver. Virtual time follows the stream's samples: a tick is delivered
// once the samples that its moment reads are in hand.
class LiveAudioSignal final : public PacedSignal, public IdleHook {
public:
    // `lost_because`: why the stream's samples were lost, for the closing note.
    LiveAudioSignal(std::unique_ptr<signals::LiveStream> stream, std::string name,
                    std::string lost_because, const Options& options)
        : stream_(stream.get()), name_(std::move(name)), lost_because_(std::move(lost_because)) {
        source_ = demodulated(std::move(stream), options);
    }

    signals::DemodulatedSource& demodulated_source() { return *source_; }

    signals::SignalSource& source() override { return *source_; }
    IdleHook* idle_hook() override { return this; }

    PaceClock& start(TimePoint, pc::Cycles) override {
        clock_.emplace(*stream_, *source_);
        return *clock_;
    }

    // The sound is taken in whether or not the program reads the port (it
    // does not at the title or in text mode), so the stream's buffer never
    // fills for want of a reader.
    void at_idle_point(pc::Machine& machine) override { source_->advance_to(machine.now()); }

    void report(pc::Cycles, SourceStatus& status) const override {
        status.name = name_;
        status.overruns = stream_->overrun_samples();
        status.failure = stream_->error();
        report_tuning(*source_, status);
    }

    std::string closing_note() const override {
        std::string note;
        if (const std::uint64_t lost = stream_->overrun_samples(); lost > 0) {
            note = std::to_string(lost) + " samples (" + seconds(lost) + " s) of sound were lost: " +
                   lost_because_;
        }
        if (const std::string error = stream_->error(); !error.empty()) {
            note += (note.empty() ? "" : "; ") + error;
        }
        return note;
    }

private:
    std::string seconds(std::uint64_t samples) const {
        const std::uint64_t hundredths = samples * 100 / stream_->rate_hz();
        const std::string fraction = std::to_string(100 + hundredths % 100).substr(1);
        return std::to_string(hundredths / 100) + "." + fraction;
    }

    signals::LiveStream* stream_ = nullptr;  // owned by source_
    std::string name_;
    std::string lost_because_;
    std::unique_ptr<signals::DemodulatedSource> source_;
    std::optional<CaptureThenWallClock> clock_;
};

std::unique_ptr<PacedSignal> open_udp(const Options& options) {
    const SignalChoice& signal = options.signal;
    try {
        return std::make_unique<LiveAudioSignal>(
            signals::UdpStream::open(signal.target, signal.port, signal.rate_hz, signal.format),
            signal.as_given, "the datagrams had gaps, or the host fell behind", options);
    } catch (const signals::UdpError& error) {
        throw UsageError(error.what());
    }
}

signals::Sideband kiwi_sideband(Sideband sideband) {
    return sideband == Sideband::usb ? signals::Sideband::usb : signals::Sideband::lsb;
}

// A KiwiSDR, tuned to the station. Its clock runs as fast as the receiver
// measures it against GPS, on top of any --ppm N; in LSB the tones come
// the other way round and the picture is inverted back.
class KiwiSignal final : public PacedSignal, public Radio {
public:
    KiwiSignal(std::unique_ptr<signals::KiwiStream> stream, const Options& options)
        : kiwi_(*stream), invert_(options.demodulation.invert) {
        Options tuned = options;
        tuned.demodulation.invert = inverted(stream->tuning().sideband);
        const std::int64_t measured_ppb =
            std::llround((stream->measured_rate_hz() / stream->rate_hz() - 1.0) * 1e9);
        signal_.emplace(std::move(stream), options.signal.as_given,
                        "the connection to the KiwiSDR was down, or it skipped frames", tuned);
        const std::int64_t fixed_ppb =
            options.clock_correction.mode == ClockCorrection::Mode::fixed ? options.clock_correction.ppb : 0;
        signal_->demodulated_source().set_clock_correction(measured_ppb + fixed_ppb, 0);
    }

    signals::SignalSource& source() override { return signal_->source(); }
    IdleHook* idle_hook() override { return signal_->idle_hook(); }
    PaceClock& start(TimePoint now, pc::Cycles start_cycles) override { return signal_->start(now, start_cycles); }
    void report(pc::Cycles now, SourceStatus& status) const override { signal_->report(now, status); }
    std::string closing_note() const override { return signal_->closing_note(); }
    Radio* radio() override { return this; }

    // Sent from the connection's thread: returns at once.
    std::string tune(const Tuning& tuning) override {
        const signals::KiwiTuning kiwi{static_cast<double>(tuning.assigned_hz) / 1000.0,
                                       kiwi_sideband(tuning.sideband)};
        kiwi_.tune(kiwi);
        signal_->demodulated_source().set_invert(inverted(kiwi.sideband));
        char text[64];
        std::snprintf(text, sizeof text, "dial %.1f kHz %s", kiwi.dial_khz(),
                      tuning.sideband == Sideband::usb ? "USB" : "LSB");
        return text;
    }

private:
    bool inverted(signals::Sideband sideband) const { return invert_ != (sideband == signals::Sideband::lsb); }

    signals::KiwiStream& kiwi_;  // owned by signal_
    bool invert_;
    std::optional<LiveAudioSignal> signal_;
};

std::unique_ptr<PacedSignal> open_kiwi(const Options& options) {
    const SignalChoice& signal = options.signal;
    signals::KiwiSettings settings;
    settings.host = signal.target;
    settings.port = signal.port;
    settings.tuning = {signal.frequency_khz, kiwi_sideband(signal.sideband)};
    try {
        return std::make_unique<KiwiSignal>(signals::KiwiStream::open(settings), options);
    } catch (const signals::KiwiError& error) {
        throw UsageError(error.what());
    }
}

std::unique_ptr<PacedSignal> open_audio(const Options& options) {
    std::unique_ptr<signals::AudioCapture> capture = open_capture(options.signal.target);
    std::string name = "audio:" + capture->device_name();
    return std::make_unique<LiveAudioSignal>(std::move(capture), std::move(name),
                                             "the host fell behind the capture device", options);
}

}  // namespace

std::unique_ptr<PacedSignal> open_live_signal(const Options& options) {
    if (options.signal.kind == SignalChoice::Kind::serial) {
        try {
            return std::make_unique<SerialSignal>(options);
        } catch (const signals::SerialLineError& error) {
            throw UsageError(error.what());
        }
    }
    if (options.signal.kind == SignalChoice::Kind::udp) return open_udp(options);
    if (options.signal.kind == SignalChoice::Kind::kiwi) return open_kiwi(options);
    return open_audio(options);
}

std::unique_ptr<PacedSignal> open_piped_signal(std::unique_ptr<signals::SampleStream> recording,
                                               const Options& options) {
    if (options.speed || options.speed_max) {
        throw UsageError("--speed sets the pace of a recording from a file: a pipe is paced by its samples");
    }
    return std::make_unique<LiveAudioSignal>(std::make_unique<signals::PipeStream>(std::move(recording)),
                                             options.signal.as_given, "", options);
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
