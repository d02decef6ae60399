// The broadcast's line rate where nobody plays the operator (the window,
// the terminal, a live run without --autosave): the source's clock is
// scaled so that the program sees the broadcast at its own 120 lines a
// minute, from the start for --lpm N, else from the moment the phasing
// lines have told the rate. Nothing is typed: a chart the program began
// before is for the person to clear and start again. The source is
// demodulated up to each idle point, so that the station's chart and its
// rate are heard whether or not the program reads the port.
#pragma once

#include <cstdint>
#include <optional>

#include "host/run/idle_hook.h"
#include "signals/detectors/chart_signals.h"
#include "signals/sources/demodulated_source.h"

namespace host {

class LineRateFollower final : public IdleHook {
public:
    // `ppb`: --ppm N's correction, which the scale multiplies.
    LineRateFollower(signals::DemodulatedSource& source, const signals::ChartSignals& signals,
                     std::optional<std::uint32_t> lines_per_minute, std::int64_t ppb);

    void at_idle_point(pc::Machine& machine) override;
    // The rate the source is scaled for.
    double lines_per_minute() const { return lines_per_minute_; }

private:
    signals::DemodulatedSource& source_;
    const signals::ChartSignals& signals_;
    bool given_;
    std::int64_t ppb_;
    double lines_per_minute_;
    std::uint32_t rate_heard_;  // the standard rate lines_per_minute_ was heard as
    std::uint32_t phasings_seen_;
};

}  // namespace host
