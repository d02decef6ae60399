#include "host/screen/tuning_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {

namespace {

// 93 ms at 11,025 Hz: bins a tenth of their spacing wide.
constexpr std::size_t k_window = 1024;

}  // namespace

TuningSpectrum::TuningSpectrum(std::uint32_t rate_hz) : recent_(k_window, 0.0f) {
    for (int bin = 0; bin < k_bins; ++bin) {
        const double hz = 1000.0 + 50.0 * bin;
        coefficients_[static_cast<std::size_t>(bin)] = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate_hz);
    }
}

void TuningSpectrum::on_audio(std::span<const float> samples, std::uint64_t) {
    heard_ = heard_ || !samples.empty();
    for (const float sample : samples) {
        recent_[next_] = sample;
        if (++next_ == recent_.size()) next_ = 0;
    }
}

const std::array<float, TuningSpectrum::k_bins>& TuningSpectrum::levels() {
    if (heard_) measure();
    heard_ = false;
    return levels_;
}

void TuningSpectrum::measure() {
    // All the bins step together through the samples, oldest first; the
    // spare lanes (coefficient 0) make the step a loop without remainder,
    // which the compiler vectorises.
    std::array<double, k_lanes> s1{};
    std::array<double, k_lanes> s2{};
    const auto step = [&](float sample) {
        for (std::size_t bin = 0; bin < s1.size(); ++bin) {
            const double s0 = sample + coefficients_[bin] * s1[bin] - s2[bin];
            s2[bin] = s1[bin];
            s1[bin] = s0;
        }
    };
    for (std::size_t i = next_; i < recent_.size(); ++i) step(recent_[i]);
    for (std::size_t i = 0; i < next_; ++i) step(recent_[i]);
    for (std::size_t bin = 0; bin < levels_.size(); ++bin) {
        levels_[bin] = static_cast<float>(s1[bin] * s1[bin] + s2[bin] * s2[bin] -
                                          coefficients_[bin] * s1[bin] * s2[bin]);
    }
    const float strongest = *std::max_element(levels_.begin(), levels_.end());
    if (strongest > 0.0f) {
        for (float& level : levels_) level /= strongest;
    }
}

}  // namespace host
