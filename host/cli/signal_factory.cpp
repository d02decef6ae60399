#include "host/cli/signal_factory.h"

#include <optional>
#include <string>
#include <utility>

#include "signals/sources/bits_source.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/recording_stream.h"
#include "signals/sources/resampled_stream.h"
#include "signals/synth/test_chart.h"

namespace host {

namespace {

std::unique_ptr<signals::SignalSource> open_bits(const std::filesystem::path& path) {
    std::string error;
    std::optional<signals::BitsSource> source = signals::BitsSource::from_file(path, error);
    if (!source) throw UsageError(error);
    return std::make_unique<signals::BitsSource>(std::move(*source));
}

std::unique_ptr<signals::DemodulatedSource> demodulated(
    std::unique_ptr<signals::SampleStream> stream, const Options& options) {
    auto source =
        std::make_unique<signals::DemodulatedSource>(std::move(stream), options.demodulation);
    if (options.clock_correction.mode == ClockCorrection::Mode::fixed) {
        source->set_clock_correction(options.clock_correction.ppb, 0);
    }
    return source;
}

}  // namespace

std::unique_ptr<signals::DemodulatedSource> open_demodulated_recording(
    const std::filesystem::path& recording, const Options& options) {
    std::string error;
    std::unique_ptr<signals::RecordingStream> stream = signals::RecordingStream::open(recording, error);
    if (!stream) throw UsageError(error);
    return demodulated(signals::at_a_friendly_rate(std::move(stream)), options);
}

std::unique_ptr<signals::SignalSource> open_signal_source(const Options& options) {
    switch (options.signal.kind) {
        case SignalChoice::Kind::none: return std::make_unique<signals::SilentSource>();
        case SignalChoice::Kind::bits: return open_bits(options.signal.target);
        case SignalChoice::Kind::wav: return open_demodulated_recording(options.signal.target, options);
        // The same demodulator as a recording's, so that the demonstration
        // takes the real path.
        case SignalChoice::Kind::demo: return demodulated(signals::make_demo_transmission(), options);
        case SignalChoice::Kind::audio:
        case SignalChoice::Kind::serial: break;
    }
    // They keep their own time, which a script's virtual time cannot.
    throw UsageError("--signal audio and serial: run in real time, without --script or --keys");
}

}  // namespace host
