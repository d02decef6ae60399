// The station around a run: the broadcast schedule (--schedule,
// --station), the recording's own clock (--recorded-at) and the radio
// tuned on time (--rig, --rigctld). Every way of running that listens to
// a signal composes one.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>

#include "host/cli/options.h"
#include "host/recorder/chart_facts.h"
#include "host/rig/tuner.h"
#include "host/run/idle_hook.h"
#include "host/schedule/schedule.h"
#include "signals/sources/signal_source.h"

namespace host {

class StationServices {
public:
    // Reads the schedule and opens the radio; `source` is the run's
    // signal, `source_radio` the source's own radio where it has one (a
    // KiwiSDR), tuned for --station's broadcasts in place of a hamlib
    // radio. Throws UsageError, naming what could not be used.
    StationServices(const Options& options, signals::SignalSource& source, std::ostream& log,
                    Radio* source_radio = nullptr);

    // The tuner, to be called at every idle point; null without a radio.
    IdleHook* idle_hook() { return tuner_.get(); }

    // When input sample `sample` was received: by the recording's own
    // clock with --recorded-at, else `host_time`, the host's clock then.
    UtcTime time_of_sample(std::uint64_t sample, std::chrono::system_clock::time_point host_time) const;

    // The listed broadcast that a chart beginning at `start` belongs to;
    // without --station, a KiwiSDR's frequency tells stations apart.
    std::optional<Occurrence> broadcast_at(UtcTime start) const;

private:
    std::optional<Schedule> schedule_;
    const Station* station_ = nullptr;
    std::optional<std::int64_t> tuned_hz_;  // --signal kiwi:'s frequency
    SampleClock sample_clock_;
    std::unique_ptr<Radio> hamlib_radio_;
    std::unique_ptr<Tuner> tuner_;
};

// The listed broadcast's facts, for a chart's PNG text and `saved` event:
// station, call, frequency_khz, contents, valid, area, listed (its UTC
// date and time).
std::vector<ChartFact> listed_facts(const Occurrence& broadcast);

}  // namespace host
