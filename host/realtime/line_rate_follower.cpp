#include "host/realtime/line_rate_follower.h"

#include "host/unattended/operator.h"

namespace host {

LineRateFollower::LineRateFollower(signals::DemodulatedSource& source, const signals::ChartSignals& signals,
                                   std::optional<std::uint32_t> lines_per_minute, std::int64_t ppb)
    : source_(source),
      signals_(signals),
      given_(lines_per_minute.has_value()),
      ppb_(ppb),
      lines_per_minute_(lines_per_minute.value_or(120)),
      rate_heard_(lines_per_minute.value_or(120)),
      phasings_seen_(signals.phasings()) {
    if (lines_per_minute_ != 120) source_.set_clock_correction(line_rate_ppb(lines_per_minute_, ppb_), 0);
}

void LineRateFollower::at_idle_point(pc::Machine& machine) {
    // The program reads the port only while it receives: the chart's
    // signals are heard all the same.
    source_.advance_to(machine.now());
    if (given_) return;
    std::optional<signals::PhasingMeters::Heard> heard;
    if (const std::uint32_t rate = signals_.rate_so_far(); rate != 0 && rate != rate_heard_) {
        heard = signals_.phasing_so_far();
    } else if (signals_.phasings() != phasings_seen_) {
        // Phasing heard whole between two idle points (a recording played
        // as fast as the host goes): its rate, if it was not heard so far.
        phasings_seen_ = signals_.phasings();
        const signals::PhasingMeasurement& phasing = *signals_.last_phasing();
        if (phasing.lines_per_minute != rate_heard_) {
            heard = signals::PhasingMeters::Heard{phasing.lines_per_minute, phasing.line_samples};
        }
    }
    if (!heard) return;
    rate_heard_ = heard->lines_per_minute;
    lines_per_minute_ = signals::lines_per_minute_heard(heard->lines_per_minute, heard->line_samples,
                                                       source_.output_rate_hz());
    source_.set_clock_correction(line_rate_ppb(lines_per_minute_, ppb_), machine.now());
}

}  // namespace host
