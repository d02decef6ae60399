/*
 * Keeps the latest samples in a ring and measures on request how strong each of a row of tones is
 * in them. levels() runs one Goertzel filter per tone over the whole ring and scales the powers so
 * that the strongest is 1.
 */
#include "host/tuning_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {

namespace {

// 93 ms at 11,025 Hz: bins a tenth of their spacing wide.
constexpr std::size_t k_window = 1024;

}  // namespace

TuningSpectrum::TuningSpectrum(std::uint32_t rate_hz) : rate_hz_(rate_hz), recent_(k_window, 0.0f) {}

void TuningSpectrum::on_audio(std::span<const float> samples, std::uint64_t) {
    for (const float sample : samples) {
        recent_[next_] = sample;
        // next_ now points at the oldest sample, where levels() starts reading.
        next_ = (next_ + 1) % recent_.size();
    }
}

std::array<float, TuningSpectrum::k_bins> TuningSpectrum::levels() const {
    std::array<float, k_bins> power{};
    for (int bin = 0; bin < k_bins; ++bin) {
        // Bin 0 is 1000 Hz, bin 2 is 1100 Hz.
        const double hz = 1000.0 + 50.0 * bin;
        const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate_hz_);
        double s1 = 0.0;
        double s2 = 0.0;
        for (std::size_t i = 0; i < recent_.size(); ++i) {
            const double s0 = recent_[(next_ + i) % recent_.size()] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        power[static_cast<std::size_t>(bin)] = static_cast<float>(s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    }
    const float strongest = *std::max_element(power.begin(), power.end());
    // Silence gives only zeros, which are returned undivided.
    if (strongest > 0.0f) {
        for (float& level : power) level /= strongest;
    }
    return power;
}

}  // namespace host
