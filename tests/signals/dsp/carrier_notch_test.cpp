// The carrier notch on a fax's baseband: a steady carrier is found and
// taken out; the fax's own parts, some as steady as a carrier for seconds,
// never are.
#include "signals/dsp/carrier_notch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t k_rate = 2'205;
constexpr double k_turn = 2.0 * std::numbers::pi;

// A fax transmission's tone at the baseband rate, as the band decimator
// gives it (each tone at its audio frequency, modulo the rate): the start
// signal, phasing, a picture of runs of black and white, the stop signal
// and black; with a carrier, and noise, added.
struct Baseband {
    std::vector<std::complex<float>> samples;
    std::size_t picture = 0;  // the first picture sample
};

Baseband fax_baseband(std::optional<double> carrier_hz, double carrier_db, double offset_hz = 0.0) {
    std::vector<double> hz;
    const auto seconds = [](double s) { return static_cast<std::size_t>(s * k_rate); };
    const auto alternation = [&](double per_second, double length) {
        for (std::size_t n = 0; n < seconds(length); ++n) {
            const auto half = static_cast<std::size_t>(static_cast<double>(n) * 2.0 * per_second / k_rate);
            hz.push_back(half % 2 == 0 ? 1'500.0 : 2'300.0);
        }
    };
    alternation(300.0, 5.0);
    for (int line = 0; line < 60; ++line) {
        for (std::size_t n = 0; n < seconds(0.5); ++n) hz.push_back(n < seconds(0.025) ? 2'300.0 : 1'500.0);
    }
    Baseband baseband;
    baseband.picture = hz.size();
    std::mt19937 random(3);
    std::uniform_int_distribution<int> run(1, 60);
    while (hz.size() < baseband.picture + seconds(60.0)) {
        const double tone = hz.back() == 1'500.0 ? 2'300.0 : 1'500.0;
        for (int n = run(random); n > 0; --n) hz.push_back(tone);
    }
    alternation(450.0, 5.0);
    hz.insert(hz.end(), seconds(10.0), 1'500.0);

    std::normal_distribution<double> noise(0.0, 0.1);
    const double carrier_amplitude = std::pow(10.0, carrier_db / 20.0);
    double phase = 0.0;
    for (std::size_t n = 0; n < hz.size(); ++n) {
        std::complex<double> value = std::polar(1.0, phase) + std::complex<double>(noise(random), noise(random));
        if (carrier_hz) {
            value += std::polar(carrier_amplitude,
                                std::fmod(k_turn * (*carrier_hz + offset_hz) * static_cast<double>(n) / k_rate, k_turn));
        }
        baseband.samples.push_back(std::complex<float>(value));
        phase = std::fmod(phase + k_turn * (hz[n] + offset_hz) / k_rate, k_turn);
    }
    return baseband;
}

// The power at `hz` over samples [begin, end), from one DFT bin.
double power_at(const std::vector<std::complex<float>>& samples, std::size_t begin, std::size_t end,
                double hz) {
    std::complex<double> sum{};
    for (std::size_t n = begin; n < end; ++n)
        sum += std::complex<double>(samples[n]) * std::polar(1.0, -k_turn * hz * static_cast<double>(n) / k_rate);
    return std::norm(sum) / (static_cast<double>(end - begin) * static_cast<double>(end - begin));
}

struct CarrierCase {
    const char* name;
    double hz;
    double db;
    double offset_hz = 0.0;
};

void PrintTo(const CarrierCase& c, std::ostream* out) { *out << c.name; }

class CarrierFound : public testing::TestWithParam<CarrierCase> {};

// Found 8 s after it began (a carrier beside a line of the start signal's
// comb, after the start signal), at its frequency, and taken out by 30 dB
// and more, while the fax tone passes.
TEST_P(CarrierFound, AfterEightSecondsAndTakenOut) {
    const CarrierCase& c = GetParam();
    Baseband baseband = fax_baseband(c.hz, c.db, c.offset_hz);
    const std::vector<std::complex<float>> before = baseband.samples;
    signals::CarrierNotch notch(k_rate, 1'900.0);
    notch.set_tones(1'500.0 + c.offset_hz, 2'300.0 + c.offset_hz, 1'900.0 + c.offset_hz);
    std::optional<std::size_t> found_at;
    for (std::size_t at = 0; at < baseband.samples.size(); at += 100) {
        const std::size_t count = std::min<std::size_t>(100, baseband.samples.size() - at);
        notch.process(std::span(baseband.samples).subspan(at, count));
        if (!found_at && notch.carrier_hz()) found_at = at + count;
    }
    ASSERT_TRUE(found_at);
    EXPECT_GE(static_cast<double>(*found_at) / k_rate, 7.9);
    EXPECT_LT(static_cast<double>(*found_at) / k_rate, 13.5);
    ASSERT_TRUE(notch.carrier_hz());
    const double heard = c.hz + c.offset_hz;
    EXPECT_NEAR(*notch.carrier_hz(), heard, 0.5);
    const std::size_t from = baseband.picture, to = baseband.picture + 20 * k_rate;
    EXPECT_LT(power_at(baseband.samples, from, to, heard), 1e-3 * power_at(before, from, to, heard));
    // The fax tone itself goes through: black and white as strong as before.
    for (const double tone : {1'500.0, 2'300.0}) {
        EXPECT_NEAR(power_at(baseband.samples, from, to, tone + c.offset_hz) /
                        power_at(before, from, to, tone + c.offset_hz),
                    1.0, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Carriers, CarrierFound,
    testing::Values(CarrierCase{"at_2100_hz_at_the_signal_level", 2'100.0, 0.0},
                    CarrierCase{"at_1900_hz_the_alternations_middle", 1'900.0, 0.0},
                    CarrierCase{"at_1200_hz_6_db_below", 1'200.0, -6.0},
                    CarrierCase{"at_2600_hz_with_the_radio_150_hz_off", 2'450.0, 0.0, 150.0}),
    [](const auto& test) { return std::string(test.param.name); });

// Start signal, phasing, picture, stop signal, 10 s of black: nothing is
// found, and the baseband is left exactly as it came.
TEST(CarrierNotch, NeverTakesTheFaxForACarrier) {
    for (const double offset : {0.0, -200.0}) {
        Baseband baseband = fax_baseband(std::nullopt, 0.0, offset);
        const std::vector<std::complex<float>> before = baseband.samples;
        signals::CarrierNotch notch(k_rate, 1'900.0);
        notch.set_tones(1'500.0 + offset, 2'300.0 + offset, 1'900.0 + offset);
        for (std::size_t at = 0; at < baseband.samples.size(); at += 1'000) {
            notch.process(std::span(baseband.samples).subspan(at, std::min<std::size_t>(1'000, baseband.samples.size() - at)));
            ASSERT_FALSE(notch.carrier_hz()) << "offset " << offset << ", at " << at;
        }
        EXPECT_EQ(baseband.samples, before);
    }
}

// Once the carrier goes off the air, the notch goes within a second or so.
TEST(CarrierNotch, GivesUpACarrierThatHasGone) {
    Baseband baseband = fax_baseband(2'100.0, 0.0);
    const Baseband plain = fax_baseband(std::nullopt, 0.0);
    const std::size_t off = baseband.picture;
    std::copy(plain.samples.begin() + static_cast<long>(off), plain.samples.end(),
              baseband.samples.begin() + static_cast<long>(off));
    signals::CarrierNotch notch(k_rate, 1'900.0);
    notch.process(std::span(baseband.samples).first(off));
    ASSERT_TRUE(notch.carrier_hz());
    notch.process(std::span(baseband.samples).subspan(off, 2 * k_rate));
    EXPECT_FALSE(notch.carrier_hz());
}

}  // namespace
