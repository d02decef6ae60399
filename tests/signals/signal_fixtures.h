// Test signals: FM tones synthesised sample by sample, noise of a given
// signal-to-noise ratio, and a stream or a file to feed them from.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/pc/clock.h"
#include "signals/sources/sample_stream.h"

namespace test_signals {

// The tone's frequency at a moment, in seconds.
using FrequencyAt = std::function<double(double)>;

inline constexpr double k_amplitude = 0.5;

// A continuous-phase tone whose frequency follows `hz_at`. The phase step
// from sample n to n + 1 is the frequency's mean between them, so that a
// change of frequency between two samples is heard at its exact moment.
inline std::vector<float> fm_tone(std::uint32_t rate_hz, double seconds, const FrequencyAt& hz_at) {
    constexpr int k_steps = 16;
    const auto count = static_cast<std::size_t>(seconds * rate_hz);
    std::vector<float> samples(count);
    double phase = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        samples[n] = static_cast<float>(k_amplitude * std::sin(phase));
        double sum_hz = 0.0;
        for (int step = 0; step < k_steps; ++step) {
            sum_hz += hz_at((static_cast<double>(n) + (step + 0.5) / k_steps) / rate_hz);
        }
        phase = std::fmod(phase + 2.0 * std::numbers::pi * sum_hz / k_steps / rate_hz,
                          2.0 * std::numbers::pi);
    }
    return samples;
}

// White noise added for `snr_db` signal to noise in a 3 kHz bandwidth, as a
// radio's receiver filter would measure it.
inline void add_noise(std::vector<float>& samples, std::uint32_t rate_hz, double snr_db,
                      std::uint32_t seed = 7) {
    const double signal_power = k_amplitude * k_amplitude / 2.0;
    const double noise_in_3khz = signal_power / std::pow(10.0, snr_db / 10.0);
    const double sigma = std::sqrt(noise_in_3khz * (rate_hz / 2.0) / 3000.0);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (float& sample : samples) sample = static_cast<float>(sample + noise(random));
}

// Black and white alternating, each held for `half_period` seconds,
// black first.
inline bool square_black_at(double seconds, double alternations_hz) {
    return std::fmod(seconds * alternations_hz, 1.0) < 0.5;
}

inline FrequencyAt square_wave(double alternations_hz, double offset_hz = 0.0) {
    return [=](double t) { return (square_black_at(t, alternations_hz) ? 1500.0 : 2300.0) + offset_hz; };
}

// Seconds of the emulated PC's clock.
inline double seconds_at(pc::Cycles now) { return static_cast<double>(now) / pc::k_timer_input_hz; }

// Samples from memory, handed out in blocks of at most `block`.
class MemoryStream final : public signals::SampleStream {
public:
    MemoryStream(std::vector<float> samples, std::uint32_t rate_hz, std::size_t block = 1000)
        : samples_(std::move(samples)), rate_hz_(rate_hz), block_(block) {}
    std::uint32_t rate_hz() const override { return rate_hz_; }
    std::size_t read(std::span<float> out) override {
        const std::size_t count = std::min({out.size(), block_, samples_.size() - next_});
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), count, out.begin());
        next_ += count;
        return count;
    }
    std::optional<std::uint64_t> length_samples() const override { return samples_.size(); }

private:
    std::vector<float> samples_;
    std::uint32_t rate_hz_;
    std::size_t block_;
    std::size_t next_ = 0;
};

// `channels` interleaved per frame; every channel but the first carries
// `others`.
inline void write_sound_file(const std::filesystem::path& path, std::span<const float> samples,
                             std::uint32_t rate_hz, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                             int channels = 1, float others = 0.0f) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_hz);
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(sf_strerror(nullptr));
    std::vector<float> frames(samples.size() * static_cast<std::size_t>(channels), others);
    for (std::size_t n = 0; n < samples.size(); ++n) frames[n * static_cast<std::size_t>(channels)] = samples[n];
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

}  // namespace test_signals
