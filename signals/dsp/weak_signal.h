// The demodulator's way with weak signals, and the measurement that tells
// a weak signal from a strong one.
//
// Below about 2 dB signal to noise (in 3 kHz) the discriminator is past its
// threshold: where noise cancels the tone for a moment the phase slips a
// whole turn, and the click that makes crosses the threshold for a pixel
// or two. The pulse-pair discriminator takes the angle of the phase steps
// averaged (over three samples) instead of averaging the angles, so that a
// sample in a noise dip, whose step is small, weighs little, and it first
// narrows the band to the tone's swing and the program's 1,280
// reads a second (half amplitude at +-650 Hz), which takes out a fifth of
// the noise that the discriminator's wider band lets through for a clean
// chart's sharper edges. Above the threshold the discriminator is
// better, and clean signals never leave it.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace signals {

class PulsePairDiscriminator {
public:
    // `narrow` and `step_average`: odd-length lowpasses at the baseband rate;
    // `rotation`: e^{-j w D}, the band decimator's mixer step between
    // outputs, which its outputs carry.
    PulsePairDiscriminator(std::uint32_t rate_hz, std::complex<float> rotation, double centre_hz,
                           std::span<const float> narrow, std::span<const float> step_average);
    void reset();
    // For a band decimator retuned: its new rotation.
    void retune(std::complex<float> rotation);
    // hz[i] for baseband[i], as late as the two filters' half lengths and
    // the half sample that any phase step has; `held` marks samples to
    // leave out (crashes).
    void process(std::span<const std::complex<float>> baseband, std::span<const std::uint8_t> held,
                 std::span<float> hz);

private:
    std::complex<float> rotation_;
    float hz_per_radian_;
    float centre_hz_;
    std::vector<float> lowpass_;
    std::vector<std::complex<float>> narrow_;  // the lowpass turned with the baseband's rotation
    std::vector<float> average_;
    // The last inputs, narrowed samples and steps, each by index modulo its size.
    std::vector<std::complex<float>> inputs_;
    std::vector<std::complex<float>> steps_;
    std::size_t next_ = 0;
    std::complex<float> previous_narrowed_{};
};

// The signal-to-noise ratio in 3 kHz, from the baseband's second and
// fourth moments over short stretches (a constant-envelope tone in
// Gaussian noise: S = sqrt(2 M2^2 - M4), N = M2 - S), gathered over half a
// second: the stretches are short enough that a fading path stays steady
// within one. `band_noise_hz`: the band filter's noise bandwidth, to turn
// the ratio in the band into the ratio in 3 kHz.
class SignalToNoise {
public:
    SignalToNoise(std::uint32_t rate_hz, double band_noise_hz);
    void reset();
    void process(std::span<const std::complex<float>> baseband);
    // Once half a second has been heard; weak below 2 dB, strong again
    // above 4 dB.
    bool weak() const { return weak_; }
    double last_db() const { return last_db_; }

private:
    void end_stretch();

    std::uint32_t stretches_per_estimate_;
    double to_three_kilohertz_;
    std::uint32_t in_stretch_ = 0;
    double m2_ = 0.0;
    double m4_ = 0.0;
    std::uint32_t stretches_ = 0;
    double signal_ = 0.0;
    double noise_ = 0.0;
    bool weak_ = false;
    double last_db_ = 0.0;
};

}  // namespace signals
