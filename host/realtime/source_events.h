// A live source's faults as events: samples lost (the host fell behind, a
// gap in the network's audio) and a source that failed during the run. The
// source's report is looked at once a second of the host's time, and each
// change told once.
#pragma once

#include <cstdint>
#include <string>

#include "host/events/event.h"
#include "host/realtime/pacer.h"
#include "host/run/idle_hook.h"

namespace host {

class SourceEvents final : public IdleHook {
public:
    SourceEvents(const SourceReport& source, EventSink& events) : source_(source), events_(events) {}

    void at_idle_point(pc::Machine& machine) override;

private:
    const SourceReport& source_;
    EventSink& events_;
    TimePoint next_look_{};
    std::uint64_t lost_told_ = 0;
    std::string failure_told_;
};

}  // namespace host
