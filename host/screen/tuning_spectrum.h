// The window's tuning view: the audio's spectrum from 1,000 to 2,800 Hz,
// where black (1,500 Hz), the threshold (1,900 Hz) and white (2,300 Hz)
// lie, so that the listener can tune the radio onto the marks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "signals/dsp/demodulation.h"

namespace host {

class TuningSpectrum final : public signals::AudioListener {
public:
    static constexpr int k_bins = 37;  // 1,000 to 2,800 Hz, 50 Hz apart
    static constexpr int bin_of(int hz) { return (hz - 1000) / 50; }

    explicit TuningSpectrum(std::uint32_t rate_hz);

    void on_audio(std::span<const float> samples, std::uint64_t first) override;
    // Audio comes in blocks, a few a second: between them the levels stay
    // as they were, and the view need not be drawn again.
    bool heard_since_levels() const { return heard_; }
    // Each bin's power over the last 1,024 samples (Goertzel), relative to
    // the strongest bin: 0 to 1.
    const std::array<float, k_bins>& levels();

private:
    void measure();

    static constexpr std::size_t k_lanes = 40;  // the bins and spare lanes up to a multiple of 8
    std::array<double, k_lanes> coefficients_{};  // 2 cos(2 pi f / rate), a bin's Goertzel filter
    std::vector<float> recent_;  // a ring of the last samples
    std::size_t next_ = 0;
    bool heard_ = false;
    std::array<float, k_bins> levels_{};  // as of the last audio heard
};

}  // namespace host
