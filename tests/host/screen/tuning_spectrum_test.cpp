// The tuning view's spectrum finds the tone where it is.
#include "host/screen/tuning_spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace host {
namespace {

// One spectrum hears the tones one after another: each tone's levels are
// measured afresh, and stay as they are until more audio comes.
TEST(TuningSpectrum, TheStrongestBinIsTheTones) {
    TuningSpectrum spectrum(11'025);
    for (const int hz : {1500, 1900, 2300, 2750}) {
        std::vector<float> tone(5000);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 11'025.0));
        }
        spectrum.on_audio(tone, 0);
        ASSERT_TRUE(spectrum.heard_since_levels());
        const auto levels = spectrum.levels();
        EXPECT_FALSE(spectrum.heard_since_levels());
        EXPECT_EQ(spectrum.levels(), levels) << hz;
        const auto strongest = std::max_element(levels.begin(), levels.end()) - levels.begin();
        EXPECT_EQ(strongest, TuningSpectrum::bin_of(hz)) << hz;
        EXPECT_LT(levels[static_cast<std::size_t>(TuningSpectrum::bin_of(hz) + 4) % levels.size()], 0.05f) << hz;
    }
}

}  // namespace
}  // namespace host
