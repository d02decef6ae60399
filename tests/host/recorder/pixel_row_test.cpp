#include "host/recorder/pixel_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "signals/dsp/demodulation.h"

namespace {

struct RowCase {
    std::string name;
    double first;  // where the first slot starts, in samples
    double step;   // a slot's length
    std::size_t width;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class PixelRowTest : public ::testing::TestWithParam<RowCase> {};

// The frequency a straight ramp across the line, from below black to above
// white: each pixel's mean is the ramp at the middle of its slot, so every
// pixel, the vectors' and the tail's alike, has a grey known without the
// code, held to 0 and 255 beyond black and white.
TEST_P(PixelRowTest, EachPixelIsTheMeanOverItsOwnSlot) {
    const RowCase& c = GetParam();
    const double origin = std::floor(c.first);
    const std::size_t samples = static_cast<std::size_t>(c.first + c.step * static_cast<double>(c.width) - origin) + 2;
    constexpr double k_beyond_hz = 200.0;
    const double hz_per_sample =
        (signals::k_white_hz - signals::k_black_hz + 2.0 * k_beyond_hz) / (c.step * static_cast<double>(c.width));
    const auto ramp = [&](double u) {
        return signals::k_black_hz - k_beyond_hz + (u - c.first) * hz_per_sample;
    };
    std::vector<double> hz(samples), integrals(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        hz[i] = ramp(origin + static_cast<double>(i));
        integrals[i] = i == 0 ? 0.0 : integrals[i - 1] + (hz[i - 1] + hz[i]) / 2.0;
    }
    std::vector<std::uint8_t> row(c.width);
    host::make_pixels({hz.data(), integrals.data(), origin, c.first, c.step},
                      {signals::k_black_hz, signals::k_white_hz, signals::k_centre_hz, false}, row);
    std::vector<std::uint8_t> bilevel(c.width);
    host::make_pixels({hz.data(), integrals.data(), origin, c.first, c.step},
                      {signals::k_black_hz, signals::k_white_hz, signals::k_centre_hz, true}, bilevel);
    for (std::size_t x = 0; x < c.width; ++x) {
        const double mean = ramp(c.first + (static_cast<double>(x) + 0.5) * c.step);
        const double grey = std::clamp(
            (mean - signals::k_black_hz) * 255.0 / (signals::k_white_hz - signals::k_black_hz), 0.0, 255.0);
        EXPECT_NEAR(row[x], grey, 0.5 + 1e-6) << "pixel " << x;
        if (std::abs(mean - signals::k_centre_hz) > 1e-6) {
            EXPECT_EQ(bilevel[x], mean > signals::k_centre_hz ? 255 : 0) << "pixel " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slots, PixelRowTest,
    ::testing::Values(RowCase{"WholeVectors", 0.0, 0.61, 16}, RowCase{"AVectorAndATail", 3.25, 0.37, 7},
                      RowCase{"TailOnly", 10.5, 0.9, 3}, RowCase{"WiderThanASample", 1.75, 2.5, 9},
                      RowCase{"AChartsWidth", 4.1, 0.338, 1809}),
    [](const auto& test) { return test.param.name; });

}  // namespace
