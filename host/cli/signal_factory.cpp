/*
 * Turns the chosen --signal into a source object. A bit trace is opened directly, while recordings
 * and the demonstration are sample streams that pass through demodulated(), where the options'
 * settings are applied. Recordings are first wrapped by at_a_friendly_rate. Failures to open come
 * back from the signal classes as an error text and leave here as UsageError.
 */
#include "host/cli/signal_factory.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <utility>

#include "signals/sources/bits_source.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/raw_stream.h"
#include "signals/sources/recording_stream.h"
#include "signals/sources/resampled_stream.h"
#include "signals/synth/test_chart.h"

namespace host {

namespace {

// from_file reports failure by an empty optional and fills `error`, which becomes the message of
// the UsageError.
std::unique_ptr<signals::SignalSource> open_bits(const std::filesystem::path& path) {
    std::string error;
    std::optional<signals::BitsSource> source = signals::BitsSource::from_file(path, error);
    if (!source) throw UsageError(error);
    return std::make_unique<signals::BitsSource>(std::move(*source));
}

}  // namespace

// Every kind but raw is opened as a RecordingStream, so the caller must pass a choice that names a
// recording. Raw samples also need the rate and format from the command line.
OpenedRecording open_recording(const SignalChoice& recording) {
    std::string error;
    if (recording.kind == SignalChoice::Kind::raw) {
        std::unique_ptr<signals::RawStream> stream =
            signals::RawStream::open(recording.target, recording.rate_hz, recording.format, error);
        if (!stream) throw UsageError(error);
        // Asked before the stream is moved into the result, since `stream` is null afterwards.
        const bool streamed = stream->streamed();
        return {signals::at_a_friendly_rate(std::move(stream)), streamed};
    }
    std::unique_ptr<signals::RecordingStream> stream =
        signals::RecordingStream::open(recording.target, error);
    if (!stream) throw UsageError(error);
    const bool streamed = stream->streamed();
    return {signals::at_a_friendly_rate(std::move(stream)), streamed};
}

bool streamed_recording(const SignalChoice& signal) {
    if (signal.kind != SignalChoice::Kind::wav && signal.kind != SignalChoice::Kind::raw) return false;
    // "-" means standard input, so it must not be looked up as a file name.
    if (signal.target == "-") return true;
    std::error_code error;
    // The error_code form does not throw for a missing file: its type matches none of those below,
    // the answer is false, and the failure is left for opening the file to report.
    const auto type = std::filesystem::status(signal.target, error).type();
    return type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::character ||
           type == std::filesystem::file_type::socket;
}

// Takes over the stream. A clock correction is set here for the fixed mode alone; with off or
// automatic the source is returned as constructed.
std::unique_ptr<signals::DemodulatedSource> demodulated(std::unique_ptr<signals::SampleStream> stream,
                                                        const Options& options) {
    auto source =
        std::make_unique<signals::DemodulatedSource>(std::move(stream), options.demodulation);
    if (options.clock_correction.mode == ClockCorrection::Mode::fixed) {
        source->set_clock_correction(options.clock_correction.ppb, 0);
    }
    return source;
}

std::unique_ptr<signals::SignalSource> open_signal_source(const Options& options) {
    switch (options.signal.kind) {
        case SignalChoice::Kind::none: return std::make_unique<signals::SilentSource>();
        case SignalChoice::Kind::bits: return open_bits(options.signal.target);
        case SignalChoice::Kind::wav:
        // Just the stream is used here; the `streamed` flag is dropped, and a caller that needs it
        // can ask streamed_recording.
        case SignalChoice::Kind::raw: return demodulated(open_recording(options.signal).stream, options);
        // The same demodulator as a recording's, so that the demonstration
        // takes the real path.
        case SignalChoice::Kind::demo: return demodulated(signals::make_demo_transmission(), options);
        // The live kinds leave the switch for the throw below it. Each kind is listed without a
        // default, so a compiler can warn when a new one is added.
        case SignalChoice::Kind::audio:
        case SignalChoice::Kind::serial:
        case SignalChoice::Kind::udp:
        case SignalChoice::Kind::kiwi: break;
    }
    // They keep their own time, which a script's virtual time cannot.
    throw UsageError("--signal audio, serial:, udp: and kiwi: run in real time, without --script or --keys");
}

}  // namespace host
