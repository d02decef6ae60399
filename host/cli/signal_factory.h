// The game port's signal for the command line's --signal choice.
#pragma once

#include <memory>

#include "host/cli/options.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/sample_stream.h"
#include "signals/sources/signal_source.h"

namespace host {

// The source for a signal in virtual time, a trace, a recording or the
// demonstration; no --signal gives a silent port. A recording from a pipe
// is read as it comes, each read waiting for its samples. Throws
// UsageError when the signal cannot be opened, or is a live one (audio,
// serial, udp, kiwi).
std::unique_ptr<signals::SignalSource> open_signal_source(const Options& options);

// The samples of a recording, --signal wav: or raw:, or what --decode
// names. Throws UsageError when it cannot be read.
struct OpenedRecording {
    std::unique_ptr<signals::SampleStream> stream;
    bool streamed = false;  // standard input or a pipe: it comes as it is written
};
OpenedRecording open_recording(const SignalChoice& recording);

// A recording named on the command line that comes through a pipe:
// standard input, a FIFO, a device. Paced by its samples in real time.
bool streamed_recording(const SignalChoice& signal);

// Samples demodulated with the options' settings and fixed clock correction.
std::unique_ptr<signals::DemodulatedSource> demodulated(std::unique_ptr<signals::SampleStream> stream,
                                                        const Options& options);

}  // namespace host
