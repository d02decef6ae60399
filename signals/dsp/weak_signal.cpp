/*
 * Two independent parts work on the same complex baseband: one turns it into frequencies robustly,
 * the other measures how noisy it is. The first runs each sample through a complex lowpass,
 * multiplies the result by the conjugate of the one before, averages those products and takes the
 * angle last. The second sums powers and squared powers over 32-sample stretches, splits each
 * stretch into signal and noise, and renews its verdict after about half a second. Both carry
 * state between calls, so blocks of any size may be passed, in order.
 */
#include "signals/dsp/weak_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace signals {

namespace {

constexpr std::uint32_t k_stretch = 32;  // samples: 15 to 20 ms
constexpr double k_estimate_seconds = 0.5;
constexpr double k_weak_below_db = 2.0;
constexpr double k_strong_above_db = 4.0;
constexpr double k_ratio_band_hz = 3'000.0;

}  // namespace

PulsePairDiscriminator::PulsePairDiscriminator(std::uint32_t rate_hz, std::complex<float> rotation,
                                               double centre_hz, std::span<const float> narrow,
                                               std::span<const float> step_average)
    : hz_per_radian_(static_cast<float>(rate_hz / (2.0 * std::numbers::pi))),
      centre_hz_(static_cast<float>(centre_hz)),
      lowpass_(narrow.begin(), narrow.end()),
      average_(step_average.begin(), step_average.end()) {
    // Must come before reset(), which sizes the input ring from narrow_.
    retune(rotation);
    reset();
}

// The baseband carries the mixer's rotation e^{j w D m}: the lowpass
// turned with it passes the band around the centre.
void PulsePairDiscriminator::retune(std::complex<float> rotation) {
    rotation_ = rotation;
    narrow_.clear();
    std::complex<double> turn = 1.0;
    const std::complex<double> step = std::conj(std::complex<double>(rotation));
    for (const float tap : lowpass_) {
        narrow_.push_back(std::complex<float>(static_cast<double>(tap) * turn));
        turn *= step;
    }
}

void PulsePairDiscriminator::reset() {
    inputs_.assign(narrow_.size(), {});
    steps_.assign(average_.size(), {});
    next_ = 0;
    previous_narrowed_ = {};
}

// `held` and `hz` must be at least as long as `baseband`, and both tap sets non-empty, since their
// sizes are the moduli.
void PulsePairDiscriminator::process(std::span<const std::complex<float>> baseband,
                                     std::span<const std::uint8_t> held, std::span<float> hz) {
    const std::size_t inputs = inputs_.size();
    const std::size_t steps = steps_.size();
    for (std::size_t i = 0; i < baseband.size(); ++i, ++next_) {
        // A held sample goes in as zero rather than being skipped, so the filter's timing stays
        // intact.
        inputs_[next_ % inputs] = held[i] != 0 ? std::complex<float>{} : baseband[i];
        std::complex<float> narrowed{};
        for (std::size_t k = 0; k < inputs; ++k) narrowed += narrow_[k] * inputs_[(next_ - k) % inputs];
        // The product's size is that of both samples multiplied, which is what makes a faded
        // sample count for little in the average.
        steps_[next_ % steps] = narrowed * std::conj(previous_narrowed_) * rotation_;
        previous_narrowed_ = narrowed;
        std::complex<float> averaged{};
        for (std::size_t k = 0; k < steps; ++k) averaged += average_[k] * steps_[(next_ - k) % steps];
        // At 1,600 Hz, an averaged step of a quarter turn gives 400 Hz above the centre.
        hz[i] = centre_hz_ + hz_per_radian_ * std::arg(averaged);
    }
}

SignalToNoise::SignalToNoise(std::uint32_t rate_hz, double band_noise_hz)
    : stretches_per_estimate_(
          static_cast<std::uint32_t>(std::max(1.0, k_estimate_seconds * rate_hz / k_stretch))),
      to_three_kilohertz_(band_noise_hz / k_ratio_band_hz) {}

void SignalToNoise::reset() {
    in_stretch_ = 0;
    m2_ = m4_ = 0.0;
    stretches_ = 0;
    signal_ = noise_ = 0.0;
    weak_ = false;
    last_db_ = 0.0;
}

void SignalToNoise::process(std::span<const std::complex<float>> baseband) {
    while (!baseband.empty()) {
        const std::size_t run = std::min<std::size_t>(baseband.size(), k_stretch - in_stretch_);
        float m2 = 0.0f, m4 = 0.0f;
        for (const std::complex<float> sample : baseband.first(run)) {
            const float power = std::norm(sample);
            m2 += power;
            m4 += power * power;
        }
        m2_ += m2;
        m4_ += m4;
        in_stretch_ += static_cast<std::uint32_t>(run);
        baseband = baseband.subspan(run);
        if (in_stretch_ == k_stretch) end_stretch();
    }
}

void SignalToNoise::end_stretch() {
    const double m2 = m2_ / k_stretch;
    const double m4 = m4_ / k_stretch;
    // Steady power P gives m2 = P and m4 = P * P, so signal = P; noise alone tends to m4 = 2 * m2
    // * m2, so signal is near 0. Scatter can push the difference below zero, hence the clamp
    // before the root.
    const double signal = std::sqrt(std::max(0.0, 2.0 * m2 * m2 - m4));
    signal_ += signal;
    noise_ += std::max(0.0, m2 - signal);
    in_stretch_ = 0;
    m2_ = m4_ = 0.0;
    if (++stretches_ < stretches_per_estimate_) return;
    // Silence tells nothing; no noise at all is as strong as a signal gets.
    if (signal_ > 0.0) {
        // With equal sums and a 1,500 Hz noise bandwidth the ratio is 0.5, about -3 dB: weak.
        last_db_ = noise_ > 0.0 ? 10.0 * std::log10(signal_ / noise_ * to_three_kilohertz_) : 100.0;
        // Between the two limits the earlier verdict stands, so a ratio hovering near one limit
        // does not keep switching it.
        if (last_db_ < k_weak_below_db) weak_ = true;
        if (last_db_ > k_strong_above_db) weak_ = false;
    }
    stretches_ = 0;
    signal_ = noise_ = 0.0;
}

}  // namespace signals
