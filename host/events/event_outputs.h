// The outputs that --events and --mqtt name, opened before anything runs so
// that one that cannot be used stops the run at once.
#pragma once

#include <memory>

#include "host/cli/options.h"
#include "host/events/event.h"

namespace host {

// A bus with the options' outputs; the source is the signal as the
// command line named it. Throws UsageError.
std::unique_ptr<EventBus> open_event_outputs(const Options& options);

// The events take standard output: the lines meant for a person go to
// standard error instead, so that standard output is JSON alone.
bool events_on_standard_output(const Options& options);

}  // namespace host
