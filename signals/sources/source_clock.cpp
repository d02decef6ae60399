/*
 * Maps timer cycles to sample numbers and back over a time-ordered list of segments, each of
 * constant correction. A segment keeps the numerator reached at its start, so lookups multiply
 * from there. Rounding waits for the last division and never accumulates.
 */
#include "signals/sources/source_clock.h"

#include <limits>

namespace signals {

const SourceClock::Segment& SourceClock::segment_at(pc::Cycles now) const {
    auto segment = segments_.rbegin();
    while (segment->from > now) ++segment;  // the first starts at 0
    return *segment;
}

SourceClock::Wide SourceClock::numerator_at(pc::Cycles now) const {
    const Segment& segment = segment_at(now);
    return segment.numerator + Wide{now - segment.from} * segment.step(rate_hz_);
}

SourceClock::Pace SourceClock::pace_at(pc::Cycles now) const {
    const Segment& segment = segment_at(now);
    const bool last = &segment == &segments_.back();
    return {segment.step(rate_hz_),
            last ? std::numeric_limits<pc::Cycles>::max() : (&segment + 1)->from};
}

std::uint64_t SourceClock::sample_at(pc::Cycles now) const {
    return static_cast<std::uint64_t>(numerator_at(now) / k_denominator);
}

pc::Cycles SourceClock::cycles_at(std::uint64_t sample) const {
    const Wide wanted = Wide{sample} * k_denominator;
    auto segment = segments_.rbegin();
    while (segment->numerator > wanted) ++segment;
    const Wide step = segment->step(rate_hz_);
    // The smallest span whose numerator reaches the sample's.
    const Wide span = (wanted - segment->numerator + step - 1) / step;
    return segment->from + static_cast<pc::Cycles>(span);
}

void SourceClock::set_correction(std::int64_t ppb, pc::Cycles from) {
    Segment& last = segments_.back();
    // Only the rate is replaced; the stored numerator stays valid because it depends on earlier
    // segments alone.
    if (from <= last.from) {
        last.ppb = ppb;
        return;
    }
    segments_.push_back({from, numerator_at(from), ppb});
}

}  // namespace signals
