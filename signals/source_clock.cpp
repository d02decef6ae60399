/*
 * Turns cycles into sample numbers and back from a base point, which a later correction moves
 * forward so that progress already made keeps its old rate.
 */
#include "signals/source_clock.h"

namespace signals {

std::uint64_t SourceClock::sample_at(pc::Cycles now) const {
    if (now <= base_cycles_) return static_cast<std::uint64_t>(base_numerator_ / k_denominator);
    const Wide numerator = base_numerator_ + Wide{now - base_cycles_} * rate_hz_ * scale();
    return static_cast<std::uint64_t>(numerator / k_denominator);
}

pc::Cycles SourceClock::cycles_at(std::uint64_t sample) const {
    const Wide wanted = Wide{sample} * k_denominator;
    if (wanted <= base_numerator_) return base_cycles_;
    const Wide step = Wide{rate_hz_} * scale();
    // The smallest span whose numerator reaches the sample's.
    const Wide span = (wanted - base_numerator_ + step - 1) / step;
    return base_cycles_ + static_cast<pc::Cycles>(span);
}

void SourceClock::set_correction(std::int64_t ppb, pc::Cycles from) {
    // Time up to `from` is added at the old ppb_, so this comes before ppb_ changes.
    if (from > base_cycles_) {
        base_numerator_ += Wide{from - base_cycles_} * rate_hz_ * scale();
        base_cycles_ = from;
    }
    ppb_ = ppb;
}

}  // namespace signals
