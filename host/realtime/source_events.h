// A live source's faults as events: samples lost (the host fell behind, a
// gap in the network's audio) and a source that failed during the run. The
// source's report is looked at once a second of the host's time, and each
// change told once; so are the event outputs' own faults.
#pragma once

#include <cstdint>
#include <string>

#include "host/events/event.h"
#include "host/realtime/pacer.h"
#include "host/run/idle_hook.h"

namespace host {

class SourceEvents final : public IdleHook {
public:
    SourceEvents(const SourceReport& source, EventBus& events) : source_(source), events_(events) {}

    // Also tells the faults of the event outputs themselves (a broker gone).
    void at_idle_point(pc::Machine& machine) override;

private:
    const SourceReport& source_;
    EventBus& events_;
    TimePoint next_look_{};
    std::uint64_t lost_told_ = 0;
    std::string failure_told_;
};

// What the status shows of the source, and where the source has no fault,
// an event output's (a broker gone).
class ReportWithOutputs final : public SourceReport {
public:
    ReportWithOutputs(const SourceReport& source, const EventBus& events) : source_(source), events_(events) {}
    void report(pc::Cycles now, SourceStatus& status) const override {
        source_.report(now, status);
        if (status.failure.empty()) status.failure = events_.fault();
    }

private:
    const SourceReport& source_;
    const EventBus& events_;
};

}  // namespace host
