// The crash blanker on a baseband tone: static crashes are held, fades,
// noise and the tone's own start are not.
#include "signals/dsp/crash_blanker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "signals/synth/hf_channel.h"

namespace {

constexpr std::uint32_t k_rate = 2'205;

// A tone wandering between black and white, unit power, in noise at 10 dB.
std::vector<std::complex<float>> noisy_tone(double seconds, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, std::sqrt(0.05f));
    std::uniform_int_distribution<int> run(1, 40);
    std::vector<std::complex<float>> samples;
    double phase = 0.0;
    double hz = -400.0;
    int left = 0;
    for (std::size_t n = 0; n < static_cast<std::size_t>(seconds * k_rate); ++n) {
        if (left-- == 0) {
            hz = -hz;
            left = run(random);
        }
        phase = std::fmod(phase + 2.0 * std::numbers::pi * hz / k_rate, 2.0 * std::numbers::pi);
        samples.push_back(std::polar(1.0f, static_cast<float>(phase)) +
                          std::complex<float>(noise(random), noise(random)));
    }
    return samples;
}

std::vector<std::uint8_t> held_of(const std::vector<std::complex<float>>& samples) {
    signals::CrashBlanker blanker(k_rate);
    std::vector<std::uint8_t> held(samples.size());
    for (std::size_t at = 0; at < samples.size(); at += 1'000) {
        const std::size_t count = std::min<std::size_t>(1'000, samples.size() - at);
        blanker.process(std::span(samples).subspan(at, count), std::span(held).subspan(at, count));
    }
    return held;
}

// Bursts 20 to 30 dB above the signal, dying away in a few milliseconds:
// held while they stand 10 dB above it, and hardly anything else is.
TEST(CrashBlanker, HoldsTheCrashesAndNothingElse) {
    std::vector<std::complex<float>> samples = noisy_tone(60.0);
    std::vector<bool> in_crash(samples.size());
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (std::size_t start = k_rate; start + k_rate < samples.size(); start += k_rate / 2) {
        double level = std::pow(10.0, (20.0 + 10.0 * uniform(random)) / 20.0);
        const double decay = std::exp(-1.0 / ((0.5 + 2.5 * uniform(random)) * k_rate / 1000.0));
        for (std::size_t n = start; level > 1.0; ++n, level *= decay) {
            samples[n] += static_cast<float>(level) * std::complex<float>(noise(random), noise(random));
            in_crash[n] = level > std::sqrt(10.0) * 2.0;  // well above the threshold
        }
    }
    const std::vector<std::uint8_t> held = held_of(samples);
    std::size_t crash = 0, crash_held = 0, other = 0, other_held = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        (in_crash[n] ? crash : other) += 1;
        (in_crash[n] ? crash_held : other_held) += held[n];
    }
    EXPECT_GT(static_cast<double>(crash_held) / static_cast<double>(crash), 0.9);
    EXPECT_LT(static_cast<double>(other_held) / static_cast<double>(other), 0.01);
}

// A tone in noise from its first sample: nothing is held; fading as a path
// with a 10 Hz Doppler spread does, hardly a moment.
TEST(CrashBlanker, LetsNoiseAndFadesThrough) {
    std::vector<std::complex<float>> samples = noisy_tone(120.0, 2);
    const std::vector<std::uint8_t> steady = held_of(samples);
    EXPECT_EQ(std::count(steady.begin(), steady.end(), 1), 0);
    std::seed_seq seed{7U};
    signals::FadingGain fading(k_rate, 5.0, 1.0, seed);
    for (std::complex<float>& sample : samples) sample *= std::complex<float>(fading.next());
    const std::vector<std::uint8_t> held = held_of(samples);
    EXPECT_LT(static_cast<double>(std::count(held.begin(), held.end(), 1)) /
                  static_cast<double>(held.size()),
              1e-3);
}

// After a gap of silence the tone's return is a jump that lasts: held for
// 30 ms at most, then it is the level.
TEST(CrashBlanker, TakesALastingRiseAsTheNewLevel) {
    std::vector<std::complex<float>> samples(2 * k_rate);
    const std::vector<std::complex<float>> tone = noisy_tone(2.0, 3);
    samples.insert(samples.end(), tone.begin(), tone.end());
    const std::vector<std::uint8_t> held = held_of(samples);
    const auto count = static_cast<std::size_t>(std::count(held.begin(), held.end(), 1));
    EXPECT_LE(count, k_rate * 30 / 1000 + 1);
    EXPECT_EQ(std::count(held.begin() + 2 * k_rate + 100, held.end(), 1), 0);
}

}  // namespace
