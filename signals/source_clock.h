// The emulated PC's time on a signal source's sample clock, exactly.
//
// Sample n of a source at `rate_hz` stands at n / rate_hz seconds; virtual
// time counts cycles of the timer's 1,193,182 Hz clock. The two meet through
// integers only, so that the ten-millionth sample lands where the tenth would
// have led it. A clock correction makes the source run `ppb` parts per
// billion fast from a given moment on, continuing exactly from where it was.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

namespace signals {

class SourceClock {
public:
    explicit SourceClock(std::uint32_t rate_hz) : rate_hz_(rate_hz) {}

    std::uint32_t rate_hz() const { return rate_hz_; }

    // The sample in hand at `now`: the last one at or before it.
    std::uint64_t sample_at(pc::Cycles now) const;
    // The first moment at which sample `sample` is in hand.
    pc::Cycles cycles_at(std::uint64_t sample) const;

    // From `from` on (not before the last change), the source's clock runs
    // `ppb` parts per billion fast: positive takes samples faster.
    void set_correction(std::int64_t ppb, pc::Cycles from);
    std::int64_t correction_ppb() const { return ppb_; }

private:
    // 128 bits: a day's cycles times a rate times a billion needs 83.
    __extension__ typedef unsigned __int128 Wide;
    __extension__ typedef __int128 SignedWide;
    // Samples per cycle = rate * scale / k_denominator.
    static constexpr Wide k_billion = 1'000'000'000;
    static constexpr Wide k_denominator = Wide{pc::k_timer_input_hz} * k_billion;
    Wide scale() const { return k_billion + static_cast<Wide>(static_cast<SignedWide>(ppb_)); }

    std::uint32_t rate_hz_;
    std::int64_t ppb_ = 0;
    pc::Cycles base_cycles_ = 0;
    // sample_at(base_cycles_) * k_denominator, with its fraction.
    Wide base_numerator_ = 0;
};

}  // namespace signals
