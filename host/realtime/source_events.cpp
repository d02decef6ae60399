/*
 * Polls the source's status at idle points and publishes just what differs from the last look,
 * remembered in lost_told_ and failure_told_.
 */
#include "host/realtime/source_events.h"

#include "platform/pc/machine.h"

namespace host {

namespace {

constexpr std::chrono::seconds k_look_interval{1};

}  // namespace

void SourceEvents::at_idle_point(pc::Machine& machine) {
    const TimePoint now = SteadyClock::now();
    if (now < next_look_) return;
    next_look_ = now + k_look_interval;
    events_.tell_faults();
    SourceStatus status;
    source_.report(machine.now(), status);
    // The count is a running total: with 10 told and 14 now, samples is 4 and total_samples 14.
    if (status.overruns && *status.overruns > lost_told_) {
        events_.publish(Event("lost")
                            .set("samples", static_cast<std::int64_t>(*status.overruns - lost_told_))
                            .set("total_samples", static_cast<std::int64_t>(*status.overruns)));
        lost_told_ = *status.overruns;
    }
    // A failure that clears publishes nothing but is still stored, so the same message coming back
    // later is told again.
    if (status.failure != failure_told_) {
        if (!status.failure.empty()) {
            events_.publish(Event("error").set("message", status.failure));
        }
        failure_told_ = status.failure;
    }
}

}  // namespace host
