// The game port's signal for the command line's --signal choice.
#pragma once

#include <filesystem>
#include <memory>

#include "host/cli/options.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/signal_source.h"

namespace host {

// The source for a signal in virtual time, a trace, a recording or the
// demonstration; no --signal gives a silent port. Throws UsageError when
// the signal cannot be opened, or is a live one (audio, serial).
std::unique_ptr<signals::SignalSource> open_signal_source(const Options& options);

// A recording demodulated with the options' settings and fixed clock
// correction. Throws UsageError when it cannot be read.
std::unique_ptr<signals::DemodulatedSource> open_demodulated_recording(
    const std::filesystem::path& recording, const Options& options);

}  // namespace host
