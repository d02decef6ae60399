// The source clock against the direct formula, in 128-bit integers: sample
// n of a source at R Hz stands at n / R seconds of a 1,193,182 Hz clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "signals/sources/source_clock.h"

namespace {

using signals::SourceClock;
__extension__ typedef unsigned __int128 Wide;

constexpr pc::Cycles k_hour = pc::Cycles{pc::k_timer_input_hz} * 3600;

// The sample in hand at `now` with `ppb` applied from `from` on.
std::uint64_t direct_sample_at(std::uint32_t rate, pc::Cycles now, std::int64_t ppb = 0,
                               pc::Cycles from = 0) {
    const Wide billion = 1'000'000'000;
    const pc::Cycles before = std::min(now, from);
    const Wide numerator = Wide{before} * rate * billion +
                           Wide{now - before} * rate * static_cast<Wide>(1'000'000'000 + ppb);
    return static_cast<std::uint64_t>(numerator / (Wide{pc::k_timer_input_hz} * billion));
}

class SourceClockRate : public testing::TestWithParam<std::uint32_t> {};

// Over five hours, at moments spread at random and at whole hours, where a
// floating-point step would have drifted by many samples.
TEST_P(SourceClockRate, MatchesTheDirectFormulaForHours) {
    const std::uint32_t rate = GetParam();
    const SourceClock clock(rate);
    std::mt19937_64 random(rate);
    std::uniform_int_distribution<pc::Cycles> moment(0, 5 * k_hour);
    for (int i = 0; i < 20'000; ++i) {
        const pc::Cycles now = moment(random);
        ASSERT_EQ(clock.sample_at(now), direct_sample_at(rate, now)) << now;
    }
    for (pc::Cycles hours = 0; hours <= 5; ++hours) {
        EXPECT_EQ(clock.sample_at(hours * k_hour), rate * 3600 * hours);
    }
}

// cycles_at(n) is the first moment at which sample n is in hand.
TEST_P(SourceClockRate, CyclesAtIsTheInverseOfSampleAt) {
    const std::uint32_t rate = GetParam();
    SourceClock clock(rate);
    std::mt19937_64 random(rate + 1);
    std::uniform_int_distribution<std::uint64_t> sample(1, std::uint64_t{rate} * 3600 * 5);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20'000; ++i) {
            const std::uint64_t n = sample(random);
            const pc::Cycles at = clock.cycles_at(n);
            ASSERT_EQ(clock.sample_at(at), n) << n;
            ASSERT_LT(clock.sample_at(at - 1), n) << n;
        }
        clock.set_correction(-150'000, 1000);  // and again with a correction from the start
    }
}

// From the moment of a correction on, the source runs faster, continuing
// from the sample it had reached: no jump, no sample lost or repeated.
TEST_P(SourceClockRate, ContinuesExactlyAcrossACorrection) {
    const std::uint32_t rate = GetParam();
    SourceClock clock(rate);
    const pc::Cycles from = k_hour + 12'345;
    clock.set_correction(200'000, from);  // 200 ppm fast
    EXPECT_EQ(clock.correction_ppb(), 200'000);
    for (pc::Cycles now = from - 5000; now < from + 5000; ++now) {
        ASSERT_EQ(clock.sample_at(now), direct_sample_at(rate, now, 200'000, from)) << now;
        ASSERT_LE(clock.sample_at(now), clock.sample_at(now + 1));
        ASSERT_LE(clock.sample_at(now + 1) - clock.sample_at(now), 1U);
    }
    const pc::Cycles later = from + 2 * k_hour;
    EXPECT_EQ(clock.sample_at(later), direct_sample_at(rate, later, 200'000, from));
    // Two hours at 200 ppm fast: 1.44 s of samples more.
    EXPECT_NEAR(static_cast<double>(clock.sample_at(later) - clock.sample_at(from)),
                rate * 7200.0 * 1.0002, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SourceClockRate, testing::Values(11025U, 44100U, 48000U),
                         [](const auto& test) { return std::to_string(test.param) + "_hz"; });

// A second correction takes over from the first, at its own moment.
TEST(SourceClock, ChainsCorrections) {
    SourceClock clock(11025);
    clock.set_correction(-50'000, k_hour);
    const std::uint64_t at_second = clock.sample_at(2 * k_hour);
    clock.set_correction(30'000, 2 * k_hour);
    EXPECT_EQ(clock.sample_at(2 * k_hour), at_second);
    EXPECT_EQ(at_second, direct_sample_at(11025, 2 * k_hour, -50'000, k_hour));
    const pc::Cycles later = 3 * k_hour;
    const Wide billion = 1'000'000'000;
    const Wide numerator = Wide{k_hour} * 11025 * billion +
                           Wide{k_hour} * 11025 * (billion - 50'000) +
                           Wide{k_hour} * 11025 * (billion + 30'000);
    EXPECT_EQ(clock.sample_at(later),
              static_cast<std::uint64_t>(numerator / (Wide{pc::k_timer_input_hz} * billion)));
}

}  // namespace
