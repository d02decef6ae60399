// The signal of a run in real time, with the clock that paces it: a port
// trace or no signal on the wall clock, the sound card on its capture
// clock, a serial line on the wall clock. Each is opened before the program
// starts, so that a device that is missing is reported and nothing run.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "host/run/idle_hook.h"
#include "host/cli/options.h"
#include "host/realtime/pacer.h"
#include "host/rig/radio.h"
#include "signals/sources/sample_stream.h"
#include "signals/sources/signal_source.h"

namespace host {

class PacedSignal : public SourceReport {
public:
    virtual signals::SignalSource& source() = 0;
    // What the signal does at each idle point besides being read, if anything.
    virtual IdleHook* idle_hook() { return nullptr; }
    // Reception starts: virtual time `start_cycles` stands at wall time
    // `now`. Returns the clock that virtual time follows from then on.
    virtual PaceClock& start(TimePoint now, pc::Cycles start_cycles) = 0;
    // Once the run has ended, what the listener should know about the
    // source (samples lost, a device that failed); empty when all went well.
    virtual std::string closing_note() const { return {}; }
    // A source that is itself a receiver (a KiwiSDR) and can be retuned
    // while it runs; null for the others.
    virtual Radio* radio() { return nullptr; }
};

// --signal audio[:DEVICE], serial:DEVICE[:LINE], udp: or kiwi:. Throws
// UsageError when the device, the port or the receiver cannot be used.
std::unique_ptr<PacedSignal> open_live_signal(const Options& options);

// A recording that comes through a pipe (--signal raw:- or wav:-), paced by
// its samples as they come; its end is a recording's end. Throws
// UsageError.
std::unique_ptr<PacedSignal> open_piped_signal(std::unique_ptr<signals::SampleStream> recording,
                                               const Options& options);

// --list-devices: the sound card's capture devices, one a line, the
// default marked; a line saying so when there are none.
void list_capture_devices(std::ostream& out);

}  // namespace host
