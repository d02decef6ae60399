/*
 * Passes each block to the detectors, then takes over what they have heard: result copied, count
 * raised, detector reset to listen on. This happens once a block, so each count rises by at most
 * one per block.
 */
#include "signals/detectors/chart_signals.h"

namespace signals {

ChartSignals::ChartSignals(const Hearing& hearing, double threshold_hz,
                           std::span<const std::uint32_t> lines_per_minute)
    : hearing_(hearing),
      start_detector_(hearing),
      stop_detector_(hearing),
      meters_(hearing.rate_hz, threshold_hz, lines_per_minute) {}

void ChartSignals::on_frequencies(std::span<const float> hz, std::uint64_t first) {
    start_detector_.on_frequencies(hz, first);
    stop_detector_.on_frequencies(hz, first);
    meters_.on_frequencies(hz, first);
    if (start_detector_.heard()) {
        start_ = start_detector_.heard();
        ++starts_;
        start_detector_.reset();
    }
    if (stop_detector_.heard()) {
        stop_ = StopHeard{stop_detector_.plain_tone(), stop_detector_.began_at(), stop_detector_.heard_at()};
        ++stops_;
        stop_detector_.reset();
    }
    // Copied before the reset, which clears it. A meter that has measured ignores further samples
    // until it is reset.
    if (meters_.measurement()) {
        phasing_ = meters_.measurement();
        ++phasings_;
        meters_.reset();
    }
}

// Nothing is collected here: whatever a detector has heard by then is counted at the next
// on_frequencies.
void ChartSignals::on_audio(std::span<const float> samples, std::uint64_t first) {
    start_detector_.on_audio(samples, first);
    stop_detector_.on_audio(samples, first);
}

}  // namespace signals
