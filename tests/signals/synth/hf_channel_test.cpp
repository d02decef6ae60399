// The HF path of the test-signal generator: its two fading paths, the
// carrier, the drift and the static crashes, each against what it models.
#include "signals/synth/hf_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "signals/synth/transmission.h"

namespace {

using signals::ChannelSettings;
using signals::HfChannel;
using signals::PathCondition;

constexpr double k_turn = 2.0 * std::numbers::pi;

// A steady tone through a channel: its phases, unit envelope, the audio.
struct ToneThrough {
    std::vector<double> phase;
    std::vector<double> audio;
};

ToneThrough tone_through(HfChannel& channel, std::uint32_t rate_hz, double hz, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * rate_hz);
    ToneThrough tone{std::vector<double>(count), std::vector<double>(count)};
    for (std::size_t n = 0; n < count; ++n)
        tone.phase[n] = std::fmod(k_turn * hz * static_cast<double>(n) / rate_hz, k_turn);
    const std::vector<double> envelope(count, 1.0);
    channel.process(tone.phase, envelope, tone.audio);
    return tone;
}

// The channel's complex gain on the tone, one value a `window` of samples:
// audio x 2j e^{-j phase} is the gain plus a term at twice the tone, which
// a window of whole cycles of it averages away.
std::vector<std::complex<double>> gains_of(const ToneThrough& tone, std::size_t window) {
    std::vector<std::complex<double>> gains;
    for (std::size_t start = 0; start + window <= tone.audio.size(); start += window) {
        std::complex<double> sum{};
        for (std::size_t n = start; n < start + window; ++n)
            sum += tone.audio[n] * std::complex<double>(0.0, 2.0) * std::polar(1.0, -tone.phase[n]);
        gains.push_back(sum / static_cast<double>(window));
    }
    return gains;
}

struct PulseCase {
    const char* name;
    PathCondition condition;
    std::uint32_t rate_hz;
    std::vector<std::size_t> heard_at;  // samples after the pulse
};
void PrintTo(const PulseCase& c, std::ostream* out) { *out << c.name; }

class DelayedPath : public testing::TestWithParam<PulseCase> {};

// A pulse of one sample comes out at once by the first path and by the
// second between the two samples that bracket its delay, and nowhere else.
TEST_P(DelayedPath, ArrivesItsDelayAfterTheFirst) {
    const PulseCase& c = GetParam();
    ChannelSettings settings;
    settings.paths = signals::path_model(c.condition);
    HfChannel channel(settings, c.rate_hz, 0.25, 0.0, 5);
    constexpr std::size_t k_pulse = 100;
    const std::vector<double> phase(400, std::numbers::pi / 2.0);
    std::vector<double> envelope(400, 0.0);
    envelope[k_pulse] = 1.0;
    std::vector<double> audio(400);
    channel.process(phase, envelope, audio);
    for (std::size_t n = 0; n < audio.size(); ++n) {
        bool expected = false;
        for (const std::size_t after : c.heard_at) expected = expected || n == k_pulse + after;
        EXPECT_EQ(audio[n] != 0.0, expected) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, DelayedPath,
    testing::Values(PulseCase{"good_half_ms_at_11025_hz", PathCondition::good, 11'025, {0, 5, 6}},
                    PulseCase{"poor_2_ms_at_8000_hz_whole", PathCondition::poor, 8'000, {0, 16}},
                    PulseCase{"moderate_1_ms_at_44100_hz", PathCondition::moderate, 44'100,
                              {0, 44, 45}}),
    [](const auto& test) { return std::string(test.param.name); });

struct FadingCase {
    const char* name;
    PathCondition condition;
    double seconds;
};
void PrintTo(const FadingCase& c, std::ostream* out) { *out << c.name; }

class FadingPaths : public testing::TestWithParam<FadingCase> {};

// On a steady tone the two paths add to one complex Gaussian gain: Rayleigh
// in amplitude, of unit power on average, and as fast as its Doppler
// spread: the gain's correlation with itself a time t later is
// exp(-2 pi^2 sigma^2 t^2), sigma half the spread.
TEST_P(FadingPaths, FadeAsRayleighPathsOfTheirDopplerSpread) {
    const FadingCase& c = GetParam();
    constexpr std::uint32_t k_rate = 8'000;
    constexpr std::size_t k_window = 40;  // 5 ms, 15 cycles of 3 kHz
    ChannelSettings settings;
    settings.paths = signals::path_model(c.condition);
    HfChannel channel(settings, k_rate, 0.25, 0.0, 11);
    const auto gains = gains_of(tone_through(channel, k_rate, 1'500.0, c.seconds), k_window);

    double power = 0.0;
    for (const auto gain : gains) power += std::norm(gain);
    power /= static_cast<double>(gains.size());
    std::size_t faded = 0;
    for (const auto gain : gains) faded += std::norm(gain) < 0.1 * power ? 1U : 0U;
    EXPECT_NEAR(power, 1.0, 0.2);
    // Rayleigh: 1 - e^-0.1 of the time more than 10 dB below the mean.
    EXPECT_NEAR(static_cast<double>(faded) / static_cast<double>(gains.size()), 0.095, 0.035);

    const double sigma = settings.paths->doppler_spread_hz / 2.0;
    const double half_time = std::sqrt(std::log(2.0) / 2.0) / (std::numbers::pi * sigma);
    const auto correlation = [&gains, power](double lag_windows) {
        const auto lag = static_cast<std::size_t>(std::lround(lag_windows));
        std::complex<double> sum{};
        for (std::size_t i = 0; i + lag < gains.size(); ++i) sum += gains[i + lag] * std::conj(gains[i]);
        return std::abs(sum) / static_cast<double>(gains.size() - lag) / power;
    };
    const double windows_per_second = static_cast<double>(k_rate) / k_window;
    EXPECT_NEAR(correlation(half_time * windows_per_second), 0.5, 0.12);
    EXPECT_NEAR(correlation(2.0 * half_time * windows_per_second), 0.0625, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Conditions, FadingPaths,
                         testing::Values(FadingCase{"flutter", PathCondition::flutter, 60.0},
                                         FadingCase{"poor", PathCondition::poor, 400.0},
                                         FadingCase{"moderate", PathCondition::moderate, 800.0}),
                         [](const auto& test) { return std::string(test.param.name); });

// The power of `audio` at `hz`, from one DFT bin over whole seconds.
double power_at(const std::vector<double>& audio, std::uint32_t rate_hz, double hz) {
    std::complex<double> sum{};
    for (std::size_t n = 0; n < audio.size(); ++n)
        sum += audio[n] * std::polar(1.0, -k_turn * hz * static_cast<double>(n) / rate_hz);
    return 2.0 * std::norm(sum) / (static_cast<double>(audio.size()) * static_cast<double>(audio.size()));
}

// A steady tone beside the signal at its level in dB, moved with the
// radio's tuning as the signal is.
TEST(HfChannel, CarrierStandsAtItsLevelBesideTheSignal) {
    constexpr std::uint32_t k_rate = 8'000;
    for (const double offset : {0.0, 100.0}) {
        ChannelSettings settings;
        settings.carrier = signals::SteadyCarrier{2'100.0, -6.0};
        HfChannel channel(settings, k_rate, 1.0, offset, 1);
        const auto tone = tone_through(channel, k_rate, 1'500.0, 2.0);
        const double ratio = power_at(tone.audio, k_rate, 2'100.0 + offset) /
                             power_at(tone.audio, k_rate, 1'500.0);
        EXPECT_NEAR(10.0 * std::log10(ratio), -6.0, 0.1) << "offset " << offset;
    }
}

// The count of upward zero crossings of `audio` in [begin, end), a second's
// worth: the frequency within half a hertz.
double crossings_per_second(const std::vector<float>& audio, std::size_t begin, std::size_t rate_hz) {
    std::size_t count = 0;
    for (std::size_t n = begin + 1; n < begin + rate_hz; ++n) count += audio[n - 1] < 0.0f && audio[n] >= 0.0f;
    return static_cast<double>(count);
}

// The radio's tuning drifts: black heard higher and higher, by the drift a
// minute.
TEST(HfChannel, DriftRaisesTheToneSteadily) {
    signals::TransmissionSettings settings;
    settings.rate_hz = 8'000;
    settings.start_ms = 0;
    settings.phasing_ms = 0;
    settings.stop_ms = 0;
    settings.black_ms = 62'000;
    settings.channel.drift_hz_per_minute = 30.0;
    const auto image = std::make_shared<const signals::GreyImage>(
        signals::GreyImage{1, 1, std::vector<std::uint8_t>{0}});
    signals::Transmission transmission({image}, settings);
    std::vector<float> audio(*transmission.length_samples());
    ASSERT_EQ(transmission.read(audio), audio.size());
    // About the middle of the first second and of the 61st.
    EXPECT_NEAR(crossings_per_second(audio, 0, 8'000), 1'500.25, 1.0);
    EXPECT_NEAR(crossings_per_second(audio, 60 * 8'000, 8'000), 1'530.25, 1.0);
}

// Crashes come as a Poisson process at their rate, each a short burst far
// above the signal, and the clipping they cause is counted apart from the
// noise's.
TEST(HfChannel, StaticCrashesAreShortBurstsFarAboveTheSignal) {
    constexpr std::uint32_t k_rate = 8'000;
    ChannelSettings settings;
    settings.crashes_per_second = 3.0;
    HfChannel channel(settings, k_rate, 0.25, 0.0, 2);
    const double signal_rms = 0.25 / std::numbers::sqrt2;
    std::size_t bursts = 0, in_crashes = 0, run = 0;
    double first_power = 0.0;
    std::size_t first_count = 0;
    for (std::size_t n = 0; n < 200 * k_rate; ++n) {
        const double crash = channel.next_crash();
        if (crash == 0.0) {
            run = 0;
            continue;
        }
        if (run == 0) ++bursts;
        if (run < 8) first_power += crash * crash, ++first_count;  // its first millisecond
        ++run;
        ++in_crashes;
    }
    EXPECT_NEAR(static_cast<double>(bursts), 600.0, 75.0);
    // Each lasts five decay times of 0.5 to 3 ms: 8.75 ms on average.
    EXPECT_NEAR(static_cast<double>(in_crashes) / (200.0 * k_rate), 3.0 * 0.00875, 0.005);
    EXPECT_GT(std::sqrt(first_power / static_cast<double>(first_count)), 10.0 * signal_rms);

    signals::TransmissionSettings sent;
    sent.black_ms = 20'000;
    sent.channel = settings;
    const auto image = std::make_shared<const signals::GreyImage>(
        signals::GreyImage{1, 1, std::vector<std::uint8_t>{255}});
    signals::Transmission transmission({image}, sent);
    std::vector<float> audio(*transmission.length_samples());
    transmission.read(audio);
    EXPECT_EQ(transmission.clipped_samples(), 0u);
    EXPECT_GT(transmission.clipped_in_crashes(), 0u);
}

// Everything random comes from the seed: the same seed gives the same
// audio, in blocks of any size, and another seed other audio.
TEST(HfChannel, TheSeedDecidesEverything) {
    signals::TransmissionSettings settings;
    settings.start_ms = 1'000;
    settings.phasing_ms = 1'000;
    settings.gap_ms = 300;
    settings.snr_db = 10.0;
    settings.channel.paths = signals::path_model(PathCondition::flutter);
    settings.channel.crashes_per_second = 5.0;
    settings.channel.carrier = signals::SteadyCarrier{1'900.0, -3.0};
    settings.channel.drift_hz_per_minute = 5.0;
    const auto image = std::make_shared<const signals::GreyImage>(
        signals::GreyImage{3, 2, std::vector<std::uint8_t>{0, 128, 255, 255, 0, 128}});
    const auto audio_of = [&](std::uint64_t seed, std::size_t block) {
        settings.noise_seed = seed;
        signals::Transmission transmission({image, image}, settings);
        std::vector<float> audio, buffer(block);
        while (const std::size_t count = transmission.read(buffer))
            audio.insert(audio.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
        return audio;
    };
    const std::vector<float> expected = audio_of(4, 100'000);
    EXPECT_EQ(audio_of(4, 1), expected);
    EXPECT_EQ(audio_of(4, 4'097), expected);
    EXPECT_NE(audio_of(5, 4'096), expected);
}

TEST(HfChannel, RefusesWhatCannotBeMade) {
    const auto refused = [](const ChannelSettings& settings, double offset) {
        try {
            HfChannel(settings, 11'025, 0.25, offset, 1);
        } catch (const std::invalid_argument&) {
            return true;
        }
        return false;
    };
    ChannelSettings carrier_too_high;
    carrier_too_high.carrier = signals::SteadyCarrier{5'000.0, 0.0};
    EXPECT_TRUE(refused(carrier_too_high, 600.0));
    ChannelSettings crashes;
    crashes.crashes_per_second = -1.0;
    EXPECT_TRUE(refused(crashes, 0.0));
    ChannelSettings drift;
    drift.drift_hz_per_minute = std::nan("");
    EXPECT_TRUE(refused(drift, 0.0));
    ChannelSettings still;
    still.paths = signals::PathModel{1.0, 0.0};
    EXPECT_TRUE(refused(still, 0.0));
}

}  // namespace
