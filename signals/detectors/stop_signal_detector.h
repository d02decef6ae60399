// Hears the stop signal that ends a chart: the tone alternating between
// black and white 450 times a second, for at least 3 s.
//
// The demodulated frequency is looked at in blocks of 50 ms. A block is
// stop-like when it swings widely at 450 Hz and far less at the
// frequencies beside it; the signal is heard once stop-like blocks
// have covered 3 s, with a few blocks lost to noise or fading allowed.
// A chart's own fine hatching looks the same for a line or two but never
// lasts seconds; the start signal's 300 Hz and the phasing lines' 2 Hz
// put nothing at 450 Hz.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "signals/dsp/demodulation.h"

namespace signals {

class StopSignalDetector final : public FrequencyListener {
public:
    // `rate_hz`: the demodulator's output rate, above 900 Hz so that 450 Hz
    // is there to be heard. Throws std::invalid_argument otherwise.
    explicit StopSignalDetector(std::uint32_t rate_hz);

    void on_frequencies(std::span<const float> hz, std::uint64_t first) override;

    // Latched until reset().
    bool heard() const { return heard_; }
    // The first sample of the block where the signal was first heard, and
    // of the block that completed the 3 s.
    std::uint64_t began_at() const { return run_began_; }
    std::uint64_t heard_at() const { return heard_at_; }
    // Listens afresh, for the next chart.
    void reset();

private:
    void end_block();
    bool block_is_stop_like();
    double power_at(double coefficient) const;

    std::uint32_t rate_hz_;
    std::vector<double> block_;
    std::uint64_t block_first_ = 0;  // output sample of block_[0]
    double block_mean_ = 0.0;
    // Goertzel's coefficients for 450 Hz and for the two frequencies beside it.
    std::array<double, 3> coefficients_{};

    bool in_run_ = false;
    std::uint64_t run_began_ = 0;
    std::uint32_t run_blocks_ = 0;
    std::uint32_t run_hits_ = 0;
    std::uint32_t misses_in_a_row_ = 0;
    bool heard_ = false;
    std::uint64_t heard_at_ = 0;
};

}  // namespace signals
