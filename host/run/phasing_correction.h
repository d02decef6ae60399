// --ppm auto where nobody plays the operator (the window, the terminal, a
// script): the phasing lines are measured as the signal comes, and once
// phasing is over the source's clock is corrected from then on, as the
// unattended operator does, with nothing typed.
#pragma once

#include <cstdint>

#include "host/run/idle_hook.h"
#include "signals/detectors/phasing_meter.h"
#include "signals/sources/demodulated_source.h"

namespace host {

// The correction, in parts per billion, under which a line of
// `line_seconds` on the source's clock lasts exactly as long as the program
// takes to plot one at `divisor`: 80 bytes of 8 samples less the one
// position skipped every 1,100 bytes, 640 - 80/1100 ticks on average.
std::int64_t line_correction_ppb(double line_seconds, std::uint32_t divisor);

class PhasingCorrection final : public IdleHook {
public:
    PhasingCorrection(signals::DemodulatedSource& source, double threshold_hz);
    PhasingCorrection(const PhasingCorrection&) = delete;
    PhasingCorrection& operator=(const PhasingCorrection&) = delete;

    // Once a phasing is over and the program receives, sets the correction
    // for the divisor in force. Once the program stops receiving, the next
    // chart's phasing is measured afresh.
    void at_idle_point(pc::Machine& machine) override;

private:
    signals::DemodulatedSource& source_;
    signals::PhasingMeter meter_;
    bool applied_ = false;
    bool was_receiving_ = false;
};

}  // namespace host
