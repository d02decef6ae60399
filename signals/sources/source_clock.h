// The emulated PC's time on a signal source's sample clock, exactly.
//
// Sample n of a source at `rate_hz` stands at n / rate_hz seconds; virtual
// time counts cycles of the timer's 1,193,182 Hz clock. The two meet through
// integers only, so that the ten-millionth sample lands where the tenth would
// have led it. A clock correction makes the source run `ppb` parts per
// billion fast from a given moment on, continuing exactly from where it was.
#pragma once

#include <cstdint>
#include <vector>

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
    // `ppb` parts per billion fast: positive takes samples faster. Moments
    // before `from` keep the rate they had.
    void set_correction(std::int64_t ppb, pc::Cycles from);
    std::int64_t correction_ppb() const { return segments_.back().ppb; }

    // 128 bits: a day's cycles times a rate times a billion needs 83.
    __extension__ typedef unsigned __int128 Wide;
    static constexpr Wide k_billion = 1'000'000'000;
    static constexpr Wide k_denominator = Wide{pc::k_timer_input_hz} * k_billion;
    // `now` on the sample clock exactly, fraction and all, in samples
    // times k_denominator: sample_at(now) is its whole part.
    Wide numerator_at(pc::Cycles now) const;
    // How fast numerator_at grows from `now` on, per cycle, and the moment
    // at which a correction set for later changes that.
    struct Pace {
        Wide per_cycle;
        pc::Cycles until;
    };
    Pace pace_at(pc::Cycles now) const;

private:
    __extension__ typedef __int128 SignedWide;

    // A stretch of time at one correction: samples per cycle =
    // rate * (k_billion + ppb) / k_denominator from `from` on.
    struct Segment {
        pc::Cycles from = 0;
        Wide numerator = 0;  // numerator_at(from)
        std::int64_t ppb = 0;
        Wide step(std::uint32_t rate_hz) const {
            return Wide{rate_hz} * (k_billion + static_cast<Wide>(static_cast<SignedWide>(ppb)));
        }
    };
    const Segment& segment_at(pc::Cycles now) const;

    std::uint32_t rate_hz_;
    // In time order; one for each correction, which come a few in a run.
    std::vector<Segment> segments_{Segment{}};
};

}  // namespace signals
