#include "signals/detectors/stop_signal_detector.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace signals {

namespace {

constexpr double k_stop_hz = 450.0;
constexpr std::uint32_t k_blocks_per_second = 20;
constexpr std::uint32_t k_blocks_to_hear = 3 * k_blocks_per_second;

// A block is stop-like when its power at 450 Hz stands well above that at
// 400 and 500 Hz, as noise and a chart's content spread theirs evenly, and
// the 450 Hz component swings by at least this much (black to white is
// 800 Hz: a square wave's fundamental swings by 510 Hz).
constexpr double k_beside_hz[] = {400.0, 500.0};
constexpr double k_min_contrast = 6.0;
constexpr double k_min_amplitude_hz = 120.0;

// Within a run, noise may spoil single blocks but not the run's character.
constexpr std::uint32_t k_max_misses_in_a_row = 4;
constexpr double k_min_hit_share = 0.75;
constexpr std::uint32_t k_blocks_to_judge_share = 20;

}  // namespace

StopSignalDetector::StopSignalDetector(std::uint32_t rate_hz) : rate_hz_(rate_hz) {
    if (rate_hz <= 2 * static_cast<std::uint32_t>(k_stop_hz)) {
        throw std::invalid_argument("the stop signal's 450 Hz needs a rate above 900 Hz");
    }
    block_.reserve(rate_hz / k_blocks_per_second);
    const auto coefficient = [rate_hz](double hz) {
        return 2.0 * std::cos(2.0 * std::numbers::pi * hz / static_cast<double>(rate_hz));
    };
    coefficients_ = {coefficient(k_stop_hz), coefficient(k_beside_hz[0]),
                     coefficient(k_beside_hz[1])};
}

void StopSignalDetector::reset() {
    block_.clear();
    in_run_ = false;
    run_blocks_ = run_hits_ = misses_in_a_row_ = 0;
    heard_ = false;
}

void StopSignalDetector::on_frequencies(std::span<const float> hz, std::uint64_t first) {
    const std::size_t block_length = rate_hz_ / k_blocks_per_second;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        if (block_.empty()) block_first_ = first + i;
        block_.push_back(hz[i]);
        if (block_.size() == block_length) end_block();
    }
}

// Goertzel's power of `block` (its mean taken off) at one frequency.
double StopSignalDetector::power_at(double coefficient) const {
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double x : block_) {
        const double s0 = x - block_mean_ + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

bool StopSignalDetector::block_is_stop_like() {
    double sum = 0.0;
    for (const double x : block_) sum += x;
    block_mean_ = sum / static_cast<double>(block_.size());

    const double stop = power_at(coefficients_[0]);
    const double amplitude_hz = 2.0 * std::sqrt(stop) / static_cast<double>(block_.size());
    // Most blocks swing too little at 450 Hz to need the frequencies beside it.
    if (amplitude_hz < k_min_amplitude_hz) return false;
    const double beside = (power_at(coefficients_[1]) + power_at(coefficients_[2])) / 2.0;
    return stop >= k_min_contrast * beside;
}

void StopSignalDetector::end_block() {
    const bool hit = block_is_stop_like();
    const std::uint64_t first = block_first_;
    block_.clear();
    if (heard_) return;

    if (in_run_) {
        ++run_blocks_;
        misses_in_a_row_ = hit ? 0 : misses_in_a_row_ + 1;
        run_hits_ += hit ? 1 : 0;
        const bool spoilt = misses_in_a_row_ > k_max_misses_in_a_row ||
                            (run_blocks_ >= k_blocks_to_judge_share &&
                             static_cast<double>(run_hits_) <
                                 k_min_hit_share * static_cast<double>(run_blocks_));
        if (spoilt) in_run_ = false;
    }
    if (!in_run_) {
        if (!hit) return;
        in_run_ = true;
        run_began_ = first;
        run_blocks_ = run_hits_ = 1;
        misses_in_a_row_ = 0;
    }
    if (hit && run_blocks_ >= k_blocks_to_hear) {
        heard_ = true;
        heard_at_ = first;
    }
}

}  // namespace signals
