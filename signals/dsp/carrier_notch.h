// Finds a steady carrier in the passband (a CW signal, a heterodyne) and
// takes it out of the baseband before demodulation.
//
// The fax tone is one FM tone that moves; a carrier is a second line that
// stays. The baseband is looked at in short frames (64 samples, a
// Hann-windowed FFT, four a second); a line is a bin that stands out
// of its frame, far above the frame's noise and with a fair share of its
// power. A line that has stood for 8 s at the same place is a carrier:
// longer than the start signal's and the stop signal's alternations, whose
// spectra hold combs of steady lines of their own for their 5 s (a line
// with others its alternation's frequency beside it is not taken while
// they stand), and the phasing
// lines' black is broken by a white pulse every line, which a frame can
// fall inside. The fax's own black and white, where long runs of one tone
// stand as steady as a carrier, are never taken for one, and a line is
// taken only when the fax tone stood elsewhere beside it most of the time:
// alone, it may be the fax's own tone before the radio's offset is known.
//
// The notch is a zero on the carrier's frequency with a pole just inside
// it, about 10 Hz wide, following the carrier's frequency as the frames
// measure it. While no carrier is found the baseband passes untouched.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace signals {

class CarrierNotch {
public:
    // `rate_hz`: the baseband's; `centre_hz`: the audio frequency at the
    // middle of its band. A tone of audio frequency f stands in the
    // baseband at f modulo the rate (the band decimator keeps its mixer's
    // rotation in its outputs).
    CarrierNotch(std::uint32_t rate_hz, double centre_hz);

    void reset();
    // Where the fax's own black and white stand, the radio's offset in them,
    // and the band's middle.
    void set_tones(double black_hz, double white_hz, double centre_hz);
    // Takes the carrier out of `baseband`, in place; the samples are left
    // exactly as they are while none is found.
    void process(std::span<std::complex<float>> baseband);

    // The audio frequency of the carrier being taken out.
    std::optional<double> carrier_hz() const;

private:
    // A line seen at a bin, frame after frame.
    struct Line {
        std::uint32_t frames = 0;  // since it was first seen, at this bin or beside it
        std::uint32_t missed = 0;  // frames in a row without it
        std::uint32_t partnered = 0;  // frames with another line far from it
        double hz = 0.0;           // its audio frequency, smoothed over the frames
    };

    void filter(std::span<std::complex<float>> baseband);
    void transform();
    std::complex<float> later_bin(std::size_t bin) const;
    void analyse_frame();
    bool is_peak(std::size_t bin, std::span<const float> power, float floor, float total) const;
    std::optional<double> line_at(std::size_t bin, std::span<const float> power) const;
    double audio_hz(double bin) const;
    double refined_hz(std::size_t bin, double coarse_hz) const;
    bool in_a_comb(std::size_t bin) const;
    void set_notch(double hz);

    std::uint32_t rate_hz_;
    double centre_hz_;
    double black_hz_;
    double white_hz_;

    // The first samples of each hop between looks: a frame, and the half
    // frame after it.
    std::vector<std::complex<float>> heard_;
    std::size_t into_hop_ = 0;
    std::vector<float> window_;
    std::vector<std::complex<float>> twiddles_;  // e^{-2 pi j k / N}
    std::vector<std::complex<float>> spectrum_;  // of the frame looked at, by bin
    std::vector<Line> lines_;  // by bin
    std::vector<Line> next_lines_;

    // The notch in force: H(z) = (1 - q z^-1) / (1 - r q z^-1), q on the
    // unit circle at the carrier.
    std::optional<std::size_t> carrier_bin_;
    std::optional<double> carrier_hz_;
    std::complex<float> zero_{};
    std::complex<float> pole_{};
    std::complex<float> last_in_{};
    std::complex<float> last_out_{};
};

}  // namespace signals
