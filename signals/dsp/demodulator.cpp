#include "signals/dsp/demodulator.h"

#include <complex>
#include <liquid/liquid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "signals/dsp/demodulation.h"

namespace signals {

namespace {

// The bandwidths, from what the tone carries and what the program resolves.
//
// The tone swings 400 Hz either side of the centre. The program samples the
// bit 1,280 times a second, 640 pixels in a 0.5 s line, so nothing finer
// than alternate pixels (a 640 Hz square wave) can reach the chart.
//
// Baseband: flat to +-500 Hz, stopped from +-1100 Hz, so about 1.6 kHz of
// noise reaches the discriminator instead of the radio's 3 kHz. That holds
// it above its threshold, where clicks take over, down to a few dB less
// signal. Carson's rule would ask +-1040 Hz for 640 Hz of video, but a
// chart's energy lies within the swing: the 450 Hz black-and-white
// alternation of the stop signal still agrees in 99 % of the program's
// reads, and 40 Hz lines at 0 dB signal to noise (in 3 kHz) in 93 %, where
// +-900 Hz flat and +-1500 Hz stopped gave 89 %.
//
// Video: the discriminator's output noise grows as f^2, so its power goes
// with the cube of the video cutoff and this lowpass buys most. Half
// amplitude at 600 Hz (flat to 400, stopped from 800) keeps a one-pixel
// line, a 0.78 ms pulse, at over 80 % of its height, well clear of the
// threshold; 640 Hz would let in a fifth more noise for detail the program
// cannot plot.
constexpr double k_band_pass_hz = 500.0;
constexpr double k_band_stop_hz = 1100.0;
constexpr float k_band_attenuation_db = 50.0f;
constexpr double k_video_pass_hz = 400.0;
constexpr double k_video_stop_hz = 800.0;
constexpr float k_video_attenuation_db = 40.0f;
// Aliases of the baseband from beyond its stop band land outside its pass
// band, and the video band fits below half the rate.
constexpr double k_min_output_rate_hz = k_band_pass_hz + k_band_stop_hz;

constexpr std::size_t k_lanes = 8;  // floats in the widest vector the host may have
constexpr std::size_t k_chunk = 4096;

std::size_t padded(std::size_t length) { return (length + k_lanes - 1) / k_lanes * k_lanes; }

// A Kaiser-window lowpass with unit gain at 0 Hz, as short as its
// transition allows, of the parity asked for.
std::vector<float> kaiser_lowpass(double rate_hz, double pass_hz, double stop_hz,
                                  float attenuation_db, bool odd_length) {
    const auto transition = static_cast<float>((stop_hz - pass_hz) / rate_hz);
    std::size_t length = std::max(3U, estimate_req_filter_len(transition, attenuation_db));
    if ((length % 2 == 1) != odd_length) ++length;
    std::vector<float> taps(length);
    liquid_firdes_kaiser(static_cast<unsigned>(length),
                         static_cast<float>((pass_hz + stop_hz) / 2.0 / rate_hz), attenuation_db,
                         0.0f, taps.data());
    double sum = 0.0;
    for (const float tap : taps) sum += tap;
    for (float& tap : taps) tap = static_cast<float>(tap / sum);
    return taps;
}

inline float sum_lanes(const float* v) {
    return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

// Sum of a[j] * b[j] over whole vectors, in eight lanes so that the
// compiler keeps them in registers; the same sum on every host.
inline float dot(const float* a, const float* b, std::size_t length) {
    float lanes[k_lanes] = {};
    for (std::size_t j = 0; j < length; j += k_lanes) {
        for (std::size_t l = 0; l < k_lanes; ++l) lanes[l] += a[j + l] * b[j + l];
    }
    return sum_lanes(lanes);
}

inline Complex dot_complex(const float* re, const float* im, const float* x, std::size_t length) {
    float lanes_re[k_lanes] = {};
    float lanes_im[k_lanes] = {};
    for (std::size_t j = 0; j < length; j += k_lanes) {
        for (std::size_t l = 0; l < k_lanes; ++l) {
            lanes_re[l] += re[j + l] * x[j + l];
            lanes_im[l] += im[j + l] * x[j + l];
        }
    }
    return {sum_lanes(lanes_re), sum_lanes(lanes_im)};
}

// atan2 to within 1e-7 rad (Abramowitz and Stegun 4.4.49 on [0, 1], then
// the octant), without the library call's cost. Every step is computed
// and then selected, with no division by zero, so that the loops around it
// vectorise.
inline float fast_atan2(float y, float x) {
    constexpr float k_pi = std::numbers::pi_v<float>;
    constexpr float k_tiny = std::numeric_limits<float>::min();
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const float low = ax < ay ? ax : ay;
    const float high = ax < ay ? ay : ax;
    const float a = low / (high > k_tiny ? high : k_tiny);
    const float s = a * a;
    float r = -0.0040540580f;
    r = r * s + 0.0218612288f;
    r = r * s - 0.0559098861f;
    r = r * s + 0.0964200441f;
    r = r * s - 0.1390853351f;
    r = r * s + 0.1994653599f;
    r = r * s - 0.3332985605f;
    r = (r * s + 0.9999993329f) * a;
    const float steep = k_pi / 2.0f - r;
    r = ay > ax ? steep : r;
    const float left = k_pi - r;
    r = x < 0.0f ? left : r;
    const float below = -r;
    return y < 0.0f ? below : r;
}

// The hot loops, built for the host's widest vectors as well as for any
// x86-64; the right one is picked when the program loads.
[[gnu::target_clones("avx2", "default")]] std::size_t decimate(
    const float* window, std::size_t window_size, std::size_t first_end, std::size_t step,
    const float* re, const float* im, std::size_t length, Complex* out) {
    std::size_t count = 0;
    for (std::size_t end = first_end; end < window_size; end += step) {
        out[count++] = dot_complex(re, im, window + end + 1 - length, length);
    }
    return count;
}

// hz[i] from the phase step between z[i - 1] and z[i], z as re, im pairs:
// arg(z[i] conj(z[i - 1]) rotation), the rotation taking off the mixer's
// step. Written out, as std::complex's product checks for infinities.
[[gnu::target_clones("avx2", "default")]] void discriminate(const float* z, std::size_t count,
                                                            Complex rotation, float hz_per_radian,
                                                            float centre_hz, float* hz) {
    for (std::size_t i = 0; i < count; ++i) {
        const float re = z[2 * i + 2], im = z[2 * i + 3];
        const float previous_re = z[2 * i], previous_im = z[2 * i + 1];
        const float step_re = re * previous_re + im * previous_im;
        const float step_im = im * previous_re - re * previous_im;
        const float rotated_re = step_re * rotation.real() - step_im * rotation.imag();
        const float rotated_im = step_re * rotation.imag() + step_im * rotation.real();
        hz[i] = centre_hz + hz_per_radian * fast_atan2(rotated_im, rotated_re);
    }
}

[[gnu::target_clones("avx2", "default")]] void fir(const float* history, std::size_t count,
                                                   const float* taps, std::size_t length,
                                                   float* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = dot(taps, history + i, length);
}

}  // namespace

BandDecimator::BandDecimator(std::uint32_t rate_hz, std::uint32_t decimation, double centre_hz,
                             std::span<const float> lowpass, std::uint32_t first_phase)
    : decimation_(decimation),
      first_phase_(first_phase),
      length_(padded(lowpass.size())),
      taps_re_(length_),
      taps_im_(length_) {
    const double radians_per_sample = 2.0 * std::numbers::pi * centre_hz / rate_hz;
    for (std::size_t delay = 0; delay < lowpass.size(); ++delay) {
        const std::complex<double> tap =
            std::polar(static_cast<double>(lowpass[delay]), radians_per_sample * static_cast<double>(delay));
        taps_re_[length_ - 1 - delay] = static_cast<float>(tap.real());
        taps_im_[length_ - 1 - delay] = static_cast<float>(tap.imag());
    }
    reset();
}

void BandDecimator::reset() {
    window_.assign(length_ - 1, 0.0f);
    next_end_ = length_ - 1 + first_phase_;
}

std::size_t BandDecimator::process(std::span<const float> input, std::span<Complex> output) {
    const std::size_t history = length_ - 1;
    window_.resize(history);
    window_.insert(window_.end(), input.begin(), input.end());
    const std::size_t count = decimate(window_.data(), window_.size(), next_end_, decimation_,
                                       taps_re_.data(), taps_im_.data(), length_, output.data());
    next_end_ += count * decimation_ - input.size();
    std::copy(window_.end() - static_cast<std::ptrdiff_t>(history), window_.end(), window_.begin());
    return count;
}

Discriminator::Discriminator(std::uint32_t output_rate_hz, std::uint32_t decimation,
                             std::uint32_t input_rate_hz, double mix_hz, double centre_hz)
    : rotation_(std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * mix_hz * decimation /
                                                    input_rate_hz))),
      hz_per_radian_(static_cast<float>(output_rate_hz / (2.0 * std::numbers::pi))),
      centre_hz_(static_cast<float>(centre_hz)) {}

void Discriminator::process(std::span<const Complex> input, std::span<float> hz) {
    if (input.empty()) return;
    const std::array<Complex, 2> first{previous_, input[0]};
    discriminate(reinterpret_cast<const float*>(first.data()), 1, rotation_, hz_per_radian_,
                 centre_hz_, hz.data());
    discriminate(reinterpret_cast<const float*>(input.data()), input.size() - 1, rotation_,
                 hz_per_radian_, centre_hz_, hz.data() + 1);
    previous_ = input.back();
}

VideoFilter::VideoFilter(std::vector<float> taps)
    : taps_(padded(taps.size())), real_length_(taps.size()) {
    std::copy(taps.rbegin(), taps.rend(), taps_.end() - static_cast<std::ptrdiff_t>(taps.size()));
    reset();
}

void VideoFilter::reset() { history_.assign(taps_.size() - 1, 0.0f); }

void VideoFilter::process(std::span<const float> input, std::span<float> output) {
    const std::size_t kept = taps_.size() - 1;
    history_.resize(kept);
    history_.insert(history_.end(), input.begin(), input.end());
    fir(history_.data(), input.size(), taps_.data(), taps_.size(), output.data());
    std::copy(history_.end() - static_cast<std::ptrdiff_t>(kept), history_.end(), history_.begin());
}

std::uint32_t Demodulator::decimation_for(std::uint32_t rate_hz) {
    const auto most = static_cast<std::uint32_t>(rate_hz / k_min_output_rate_hz);
    for (std::uint32_t decimation = std::max(most, 1U); decimation > 1; --decimation) {
        if (rate_hz % decimation == 0) return decimation;
    }
    return 1;
}

// Filters whose delays add up to whole input samples: the band filter's
// (L - 1) / 2, half a decimated sample for the discriminator's step and
// the video filter's (P - 1) / 2 decimated samples.
struct Demodulator::Design {
    std::uint32_t decimation;
    std::vector<float> band;
    std::vector<float> video;
    std::uint64_t delay;  // input samples

    explicit Design(std::uint32_t rate_hz)
        : decimation(decimation_for(rate_hz)),
          band(kaiser_lowpass(rate_hz, k_band_pass_hz, k_band_stop_hz, k_band_attenuation_db,
                              decimation % 2 == 0)),
          video(kaiser_lowpass(static_cast<double>(rate_hz) / decimation, k_video_pass_hz,
                               k_video_stop_hz, k_video_attenuation_db, true)),
          delay((band.size() - 1 + decimation) / 2 + decimation * ((video.size() - 1) / 2)) {}
};

Demodulator::Demodulator(std::uint32_t input_rate_hz, double offset_hz)
    : Demodulator(input_rate_hz, offset_hz, Design(input_rate_hz)) {}

// Output m of the band filter ends at input sample phase + m D; with the
// phase at the delay modulo D, output m stands for input sample
// (m - delay / D) D, so the first delay / D outputs are dropped.
Demodulator::Demodulator(std::uint32_t input_rate_hz, double offset_hz, const Design& design)
    : input_rate_hz_(input_rate_hz),
      decimation_(design.decimation),
      lookahead_(design.delay),
      decimator_(input_rate_hz, decimation_, k_centre_hz + offset_hz, design.band,
                 static_cast<std::uint32_t>(design.delay % decimation_)),
      discriminator_(output_rate_hz(), decimation_, input_rate_hz, k_centre_hz + offset_hz,
                     k_centre_hz),
      video_(design.video),
      to_drop_(design.delay / decimation_) {
    baseband_.resize(decimator_.max_outputs(k_chunk));
    raw_hz_.resize(baseband_.size());
}

void Demodulator::reset() {
    decimator_.reset();
    discriminator_.reset();
    video_.reset();
    dropped_ = 0;
}

std::size_t Demodulator::process(std::span<const float> input, std::span<float> output) {
    std::size_t written = 0;
    for (std::size_t at = 0; at < input.size(); at += k_chunk) {
        const auto chunk = input.subspan(at, std::min(k_chunk, input.size() - at));
        const std::size_t count = decimator_.process(chunk, baseband_);
        discriminator_.process(std::span(baseband_).first(count), raw_hz_);
        const auto out = output.subspan(written, count);
        video_.process(std::span(raw_hz_).first(count), out);
        const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(to_drop_ - dropped_, count));
        if (drop > 0) {
            std::copy(out.begin() + static_cast<std::ptrdiff_t>(drop), out.end(), out.begin());
            dropped_ += drop;
        }
        written += count - drop;
    }
    return written;
}

}  // namespace signals
