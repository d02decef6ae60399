// Demodulated frequencies made to order for the listeners' tests: parts of
// a transmission as the tone's frequency against time, sampled at a
// demodulator's output rate, with noise if asked.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "signals/dsp/demodulation.h"

namespace test_support {

class FrequencyTrack {
public:
    explicit FrequencyTrack(std::uint32_t rate_hz) : rate_hz_(rate_hz) {}

    std::uint32_t rate_hz() const { return rate_hz_; }
    double seconds() const { return static_cast<double>(hz_.size()) / rate_hz_; }
    const std::vector<float>& hz() const { return hz_; }

    // `seconds` of a signal that is black or white by time from the part's
    // start. Each sample is the mean over its own span, as a demodulator's
    // filter gives it, so that edges fall between samples.
    void add(double seconds, const std::function<bool(double)>& black_at) {
        const auto count = static_cast<std::size_t>(std::llround(seconds * rate_hz_));
        constexpr int k_steps = 16;
        for (std::size_t i = 0; i < count; ++i) {
            double sum = 0.0;
            for (int step = 0; step < k_steps; ++step) {
                const double t = (static_cast<double>(i) + (step + 0.5) / k_steps) / rate_hz_;
                sum += black_at(t) ? signals::k_black_hz : signals::k_white_hz;
            }
            hz_.push_back(static_cast<float>(sum / k_steps));
        }
    }
    void black(double seconds) {
        add(seconds, [](double) { return true; });
    }
    // The tone alternating between black and white `per_second` times a
    // second: the start signal at 300, the stop signal at 450.
    void alternation(double seconds, double per_second) {
        add(seconds, [per_second](double t) { return std::fmod(t * per_second, 1.0) < 0.5; });
    }
    // Phasing lines `line_seconds` long: black with the first 5 % white.
    void phasing(double seconds, double line_seconds) {
        add(seconds, [line_seconds](double t) {
            return std::fmod(t / line_seconds, 1.0) >= 0.05;
        });
    }
    // Picture lines of random black and white runs.
    void random_chart(double seconds, std::uint64_t seed) {
        std::mt19937_64 engine(seed);
        std::exponential_distribution<double> run(1.0 / 0.004);
        double next_change = 0.0;
        bool black_now = true;
        add(seconds, [&](double t) {
            while (t >= next_change) {
                next_change += run(engine);
                black_now = !black_now;
            }
            return black_now;
        });
    }

    // A deep fade: the signal gone, the demodulator following the noise
    // anywhere in its band.
    void fade(double seconds, std::uint64_t seed) {
        std::mt19937_64 engine(seed);
        std::uniform_real_distribution<double> anywhere(1'000.0, 2'800.0);
        const auto count = static_cast<std::size_t>(std::llround(seconds * rate_hz_));
        for (std::size_t i = 0; i < count; ++i) hz_.push_back(static_cast<float>(anywhere(engine)));
    }

    // Gaussian noise of `sigma_hz` within the 600 Hz that a demodulator
    // passes, and now and then a click far off either way, as an FM
    // demodulator gives them near its threshold.
    void add_noise(double sigma_hz, double clicks_per_second, std::uint64_t seed) {
        std::mt19937_64 engine(seed);
        // White noise through a moving average of 1/1200 s.
        const auto span = std::max<std::size_t>(1, rate_hz_ / 1200);
        std::normal_distribution<double> white(0.0, sigma_hz * std::sqrt(double(span)));
        std::vector<double> recent(span, 0.0);
        double sum = 0.0;
        std::bernoulli_distribution click(clicks_per_second / rate_hz_);
        std::uniform_real_distribution<double> click_hz(-3000.0, 3000.0);
        for (std::size_t i = 0; i < hz_.size(); ++i) {
            const double fresh = white(engine);
            sum += fresh - recent[i % span];
            recent[i % span] = fresh;
            hz_[i] += static_cast<float>(sum / double(span));
            if (click(engine)) hz_[i] += static_cast<float>(click_hz(engine));
        }
    }

    // Handed over in blocks of `block` samples, as a demodulator does.
    void play(signals::FrequencyListener& listener, std::size_t block = 256) const {
        for (std::size_t at = 0; at < hz_.size(); at += block) {
            const std::size_t n = std::min(block, hz_.size() - at);
            listener.on_frequencies(std::span(hz_).subspan(at, n), at);
        }
    }

private:
    std::uint32_t rate_hz_;
    std::vector<float> hz_;
};

}  // namespace test_support
