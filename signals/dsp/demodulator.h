// The tone's instantaneous frequency from real audio, at a decimated rate.
//
// Three blocks, each with one lifecycle (create, reset, process a block):
//   BandDecimator  real audio -> complex baseband around the centre, decimated
//   Discriminator  complex baseband -> frequency, from the phase step
//   VideoFilter    frequency -> frequency, the post-detection lowpass
// and Demodulator, which chains them and labels its outputs so that output k
// stands for the moment of input sample k * decimation(). Between the band
// decimator and the discriminator the baseband passes a carrier notch and
// a crash blanker (carrier_notch.h, crash_blanker.h), and a weak signal
// takes the pulse-pair discriminator instead (weak_signal.h); a clean
// signal meets none of them, and its frequencies are exactly those of the
// three blocks alone.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "signals/dsp/carrier_notch.h"
#include "signals/dsp/crash_blanker.h"
#include "signals/dsp/offset_tracker.h"
#include "signals/dsp/weak_signal.h"

namespace signals {

using Complex = std::complex<float>;

// A lowpass around `centre_hz`, evaluated only at every `decimation`-th
// input sample. The mixer is folded into the taps (h[i] e^{j w i}), so the
// per-sample work is a dot product of the real input with complex taps and
// no oscillator runs at the input rate; the outputs are the baseband signal
// times e^{j w n}, a rotation that the discriminator takes off at the low
// rate.
class BandDecimator {
public:
    BandDecimator(std::uint32_t rate_hz, std::uint32_t decimation, double centre_hz,
                  std::span<const float> lowpass, std::uint32_t first_phase);
    void reset();
    // The same lowpass around another centre, from the next output on.
    void retune(double centre_hz, std::span<const float> lowpass);
    // The outputs of `input`; returns how many. `output` holds at least
    // max_outputs(input.size()).
    std::size_t process(std::span<const float> input, std::span<Complex> output);
    std::size_t max_outputs(std::size_t inputs) const { return inputs / decimation_ + 1; }

private:
    std::uint32_t rate_hz_;
    std::uint32_t decimation_;
    std::uint32_t first_phase_;  // input index of the first output's last sample
    std::size_t length_;         // taps, padded to whole vectors
    std::vector<float> taps_re_, taps_im_;  // reversed: taps_[0] meets the oldest sample
    std::vector<float> window_;  // the last length_ - 1 samples, then the block
    std::size_t next_end_ = 0;   // window_ index of the next output's last sample
};

// Frequency from the phase step between successive baseband samples:
// f = centre + arg(z[m] conj(z[m-1]) e^{-j w D}) * rate / 2 pi.
class Discriminator {
public:
    Discriminator(std::uint32_t output_rate_hz, std::uint32_t decimation, std::uint32_t input_rate_hz,
                  double mix_hz, double centre_hz);
    void reset() { previous_ = {}; }
    void process(std::span<const Complex> input, std::span<float> hz);
    // For a band decimator retuned to mix at `mix_hz`.
    void retune(double mix_hz);
    Complex rotation() const { return rotation_; }

private:
    void discriminate_block(const Complex* z, std::size_t count, float* hz) const;

    std::uint32_t decimation_;
    std::uint32_t input_rate_hz_;
    Complex rotation_;  // e^{-j w D}: the mixer's phase step between outputs
    float hz_per_radian_;
    float centre_hz_;
    Complex previous_{};
};

// A linear-phase FIR lowpass on the frequency.
class VideoFilter {
public:
    explicit VideoFilter(std::vector<float> taps);
    void reset();
    // `input` and `output` may not overlap; both have the same size.
    void process(std::span<const float> input, std::span<float> output);
    std::size_t length() const { return taps_.size(); }

private:
    std::vector<float> taps_;     // reversed, padded to whole vectors
    std::size_t real_length_;
    std::vector<float> history_;  // the last length - 1 inputs, then the block
};

class Demodulator {
public:
    // Tones arrive `offset_hz` above their nominal frequency; the outputs
    // are the nominal frequencies (offset taken off). With `follow_offset`
    // the offset is measured from the signal and followed (OffsetTracker):
    // found, it is taken off at once, then followed by a hertz each half
    // second at most, and only once it has drifted 3 Hz; within 50 Hz the
    // band stays where it is and the frequencies are moved by the
    // difference, beyond that the band is tuned to it. A clean signal
    // tuned right measures within a small part of a hertz, never moves
    // the offset, and its frequencies are bit for bit as with the offset
    // fixed.
    Demodulator(std::uint32_t input_rate_hz, double offset_hz, bool follow_offset = false);
    void reset();

    // Frequencies for the moments of the input samples k * decimation()
    // that `input` has completed: output k needs input up to sample
    // k * decimation() + lookahead_samples(). Returns how many were written;
    // `output` holds at least max_outputs(input.size()). `picture`, when
    // given, as large, gets the frequencies for the program's picture: the
    // same, but from the pulse-pair discriminator while the signal is
    // weak. Its narrower band dulls the fast alternations of the start and
    // stop signals, which the listeners hear in `output`.
    std::size_t process(std::span<const float> input, std::span<float> output,
                        std::span<float> picture = {});
    std::size_t max_outputs(std::size_t inputs) const { return decimator_.max_outputs(inputs); }

    std::uint32_t input_rate_hz() const { return input_rate_hz_; }
    std::uint32_t decimation() const { return decimation_; }
    std::uint32_t output_rate_hz() const { return input_rate_hz_ / decimation_; }
    // The filters' delay, in input samples: silence this long after the
    // last sample brings out the outputs up to it.
    std::uint64_t lookahead_samples() const { return lookahead_; }

    // The largest decimation that divides the rate exactly and leaves the
    // baseband rate at 1,600 Hz or more, the least its band needs.
    static std::uint32_t decimation_for(std::uint32_t rate_hz);

    // The audio frequency of a steady carrier being notched out.
    std::optional<double> carrier_hz() const { return notch_.carrier_hz(); }
    // The pulse-pair discriminator is in use: the signal is weak.
    bool weak_signal() const { return weak_active_; }
    // The offset in force: as given, or as followed.
    double offset_hz() const { return offset_hz_; }
    // The signal-to-noise ratio in 3 kHz last measured.
    double signal_to_noise_db() const { return signal_to_noise_.last_db(); }

private:
    struct Design;
    static std::shared_ptr<const Design> design_for(std::uint32_t rate_hz);
    Demodulator(std::uint32_t input_rate_hz, double offset_hz, bool follow_offset,
                const Design& design);
    // The discriminator's frequency over crashes: the last one before.
    void hold_over_crashes(std::span<float> hz, bool any_held);
    void choose_discriminator(std::span<const Complex> baseband);
    void follow_offset();
    void move_offset(double by_hz);
    void retune();
    // The band's mixer, the band decimator's rotation of its outputs.
    double mix_hz() const;
    void move_by(std::span<float> hz, double shift_hz) const;
    void remember(std::span<const Complex> baseband);

    std::uint32_t input_rate_hz_;
    std::uint32_t decimation_;
    std::uint64_t lookahead_;
    BandDecimator decimator_;
    Discriminator discriminator_;
    VideoFilter video_;
    CarrierNotch notch_;
    CrashBlanker blanker_;
    SignalToNoise signal_to_noise_;
    PulsePairDiscriminator weak_;
    bool weak_active_ = false;
    std::vector<float> band_taps_;
    OffsetTracker offset_tracker_;
    bool follow_offset_;
    double given_offset_hz_;
    double offset_hz_;      // in force
    double band_offset_hz_; // where the band decimator mixes
    bool offset_found_ = false;
    std::vector<double> first_errors_hz_;   // the first measurements, until they agree
    double drift_hz_ = 0.0;                 // the measured error, smoothed
    bool correcting_ = false;               // the offset is being moved to it
    bool retuned_ = false;                  // the next output's phase step spans the retuning
    std::uint64_t to_drop_;  // outputs before label 0, at the start
    std::uint64_t dropped_ = 0;
    std::vector<Complex> baseband_;
    std::vector<std::uint8_t> held_;
    std::vector<float> raw_hz_;
    std::vector<float> weak_hz_;  // the pulse-pair's, where no picture is asked for
    float last_good_hz_;
    bool last_held_ = false;
    // The last baseband samples and their crash marks, from which the
    // pulse-pair discriminator takes up the signal where it is needed.
    std::vector<Complex> recent_baseband_;
    std::vector<std::uint8_t> recent_held_;
};

}  // namespace signals
