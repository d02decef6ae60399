#include "signals/dsp/demodulator.h"

#include <complex>
#include <liquid/liquid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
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
// The pulse-pair discriminator's filters (weak_signal.h): the band
// narrowed to half amplitude at 650 Hz, then a three-tap average of the
// phase steps, the two together as long as the video filter so that its
// frequencies stand for the same moments. At 0 dB it reads a chart right
// in 95.0 % of the program's reads, where the discriminator reads 92.2 %,
// and the start signal's 300 Hz alternation in 87.1 % (88.5 %). Longer
// filters, which would have to delay everything, did no better: flat to
// 400 Hz and stopped from 800 with the video filter after it, 94.7 % and
// 85.6 %.
constexpr double k_narrow_cutoff_hz = 650.0;
constexpr float k_narrow_attenuation_db = 30.0f;
constexpr std::size_t k_step_average_taps = 3;
constexpr double k_step_average_cutoff_hz = 400.0;

// Following the offset (OffsetTracker).
constexpr double k_offset_reach_hz = 300.0;
constexpr double k_offset_dead_band_hz = 3.0;
constexpr std::size_t k_errors_to_agree = 3;
constexpr double k_agreeing_within_hz = 10.0;
constexpr double k_offset_step_hz = 1.0;
constexpr double k_corrected_within_hz = 0.5;
constexpr double k_drift_smoothing = 0.1;
// The band is flat to 500 Hz either side: tones 50 Hz beyond its middle
// keep clear of its edges.
constexpr double k_retune_beyond_hz = 50.0;
// Aliases of the baseband from beyond its stop band land outside its pass
// band, and the video band fits below half the rate.
constexpr double k_min_output_rate_hz = k_band_pass_hz + k_band_stop_hz;

constexpr std::size_t k_lanes = 8;  // floats in the widest vector the host may have
constexpr std::size_t k_chunk = 4096;

std::size_t padded(std::size_t length) { return (length + k_lanes - 1) / k_lanes * k_lanes; }

// A Kaiser-window lowpass of `length` taps with unit gain at 0 Hz.
std::vector<float> kaiser_lowpass_of(std::size_t length, double rate_hz, double cutoff_hz,
                                     float attenuation_db) {
    std::vector<float> taps(length);
    liquid_firdes_kaiser(static_cast<unsigned>(length), static_cast<float>(cutoff_hz / rate_hz),
                         attenuation_db, 0.0f, taps.data());
    double sum = 0.0;
    for (const float tap : taps) sum += tap;
    for (float& tap : taps) tap = static_cast<float>(tap / sum);
    return taps;
}

// The same, as short as its transition allows, of the parity asked for.
std::vector<float> kaiser_lowpass(double rate_hz, double pass_hz, double stop_hz,
                                  float attenuation_db, bool odd_length) {
    const auto transition = static_cast<float>((stop_hz - pass_hz) / rate_hz);
    std::size_t length = std::max(3U, estimate_req_filter_len(transition, attenuation_db));
    if ((length % 2 == 1) != odd_length) ++length;
    return kaiser_lowpass_of(length, rate_hz, (pass_hz + stop_hz) / 2.0, attenuation_db);
}

// The hot loops below are written as vectors of eight floats rather than
// left to the compiler's auto-vectoriser, whose choices change with the
// build type and flags (at -O3 it once made the band filter six times
// slower than at -O2). Eight floats are one AVX vector, or two of SSE's on
// any x86-64; each loop is built for both, the right one picked when the
// program loads. Every output is the same sum in the same order on every
// host and build: a lane never adds into another output's sum, and the
// lanes of one sum meet in one fixed tree.
using Floats = float __attribute__((vector_size(k_lanes * sizeof(float))));
using Mask = std::int32_t __attribute__((vector_size(k_lanes * sizeof(float))));

// Vectors pass between these helpers by reference only: by value, a vector
// wider than the baseline's would change how the baseline's loops call
// them, which clang refuses even where they are inlined. Loads and stores
// are at any float's address.
[[gnu::always_inline]] inline void load(Floats& to, const float* from) {
    std::memcpy(&to, from, sizeof to);
}

[[gnu::always_inline]] inline void store(float* to, const Floats& from) {
    std::memcpy(to, &from, sizeof from);
}

// Lanes i and i + 1 of a, then of b, added, for i = 0, 2 in each half of
// the vector: [a0+a1, a2+a3, b0+b1, b2+b3, a4+a5, a6+a7, b4+b5, b6+b7].
[[gnu::always_inline]] inline void add_pairs(const Floats& a, const Floats& b, Floats& sums) {
    sums = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

// The sums of eight vectors' lanes to[0] to to[7], each added as
// ((v0 + v1) + (v2 + v3)) + ((v4 + v5) + (v6 + v7)).
[[gnu::always_inline]] inline void store_sums(const Floats (&v)[k_lanes], float* to) {
    Floats pairs01, pairs23, pairs45, pairs67, low, high;
    add_pairs(v[0], v[1], pairs01);
    add_pairs(v[2], v[3], pairs23);
    add_pairs(v[4], v[5], pairs45);
    add_pairs(v[6], v[7], pairs67);
    add_pairs(pairs01, pairs23, low);
    add_pairs(pairs45, pairs67, high);
    const Floats sums = __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11) +
                        __builtin_shufflevector(low, high, 4, 5, 6, 7, 12, 13, 14, 15);
    store(to, sums);
}

// atan2 to within 1e-7 rad (Abramowitz and Stegun 4.4.49 on [0, 1], then
// the octant), without the library call's cost. Every step is computed
// and then selected, with no division by zero.
[[gnu::always_inline]] inline void fast_atan2(const Floats& y, const Floats& x, Floats& angle) {
    constexpr float k_pi = std::numbers::pi_v<float>;
    constexpr float k_tiny = std::numeric_limits<float>::min();
    const Floats ax = __builtin_bit_cast(Floats, __builtin_bit_cast(Mask, x) & 0x7FFFFFFF);
    const Floats ay = __builtin_bit_cast(Floats, __builtin_bit_cast(Mask, y) & 0x7FFFFFFF);
    const Mask steep = ax < ay;
    const Floats low = steep ? ax : ay;
    const Floats high = steep ? ay : ax;
    const Floats tiny = Floats{} + k_tiny;
    const Floats a = low / (high > k_tiny ? high : tiny);
    const Floats s = a * a;
    Floats r = Floats{} - 0.0040540580f;
    r = r * s + 0.0218612288f;
    r = r * s - 0.0559098861f;
    r = r * s + 0.0964200441f;
    r = r * s - 0.1390853351f;
    r = r * s + 0.1994653599f;
    r = r * s - 0.3332985605f;
    r = (r * s + 0.9999993329f) * a;
    r = steep ? k_pi / 2.0f - r : r;
    r = x < 0.0f ? k_pi - r : r;
    angle = y < 0.0f ? -r : r;
}

// The band filter's outputs four at a time, the four dot products' real
// and imaginary sums side by side: out[4 b + k] ends at window sample
// first_end + (4 b + k) step.
constexpr std::size_t k_decimate_batch = 4;

[[gnu::target_clones("avx2", "default")]] void decimate(const float* window, std::size_t first_end,
                                                        std::size_t step, std::size_t batches,
                                                        const float* re, const float* im,
                                                        std::size_t length, Complex* out) {
    const float* start = window + first_end + 1 - length;
    for (std::size_t batch = 0; batch < batches; ++batch, start += k_decimate_batch * step) {
        Floats sums[2 * k_decimate_batch] = {};
        for (std::size_t j = 0; j < length; j += k_lanes) {
            Floats taps_re, taps_im;
            load(taps_re, re + j);
            load(taps_im, im + j);
#pragma GCC unroll 4
            for (std::size_t k = 0; k < k_decimate_batch; ++k) {
                Floats x;
                load(x, start + k * step + j);
                sums[2 * k] += taps_re * x;
                sums[2 * k + 1] += taps_im * x;
            }
        }
        store_sums(sums, reinterpret_cast<float*>(out + batch * k_decimate_batch));
    }
}

// hz[i] from the phase step between z[i] and z[i + 1], eight at a time, z
// as re, im pairs: arg(z[i + 1] conj(z[i]) rotation), the rotation taking
// off the mixer's step.
[[gnu::target_clones("avx2", "default")]] void discriminate(const float* z, std::size_t batches,
                                                            Complex rotation, float hz_per_radian,
                                                            float centre_hz, float* hz) {
    const float rotation_re = rotation.real();
    const float rotation_im = rotation.imag();
    for (std::size_t batch = 0; batch < batches; ++batch, z += 2 * k_lanes, hz += k_lanes) {
        Floats previous_low, previous_high, low, high;
        load(previous_low, z);
        load(previous_high, z + k_lanes);
        load(low, z + 2);
        load(high, z + 2 + k_lanes);
        const Floats previous_re =
            __builtin_shufflevector(previous_low, previous_high, 0, 2, 4, 6, 8, 10, 12, 14);
        const Floats previous_im =
            __builtin_shufflevector(previous_low, previous_high, 1, 3, 5, 7, 9, 11, 13, 15);
        const Floats re = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
        const Floats im = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
        const Floats step_re = re * previous_re + im * previous_im;
        const Floats step_im = im * previous_re - re * previous_im;
        const Floats rotated_re = step_re * rotation_re - step_im * rotation_im;
        const Floats rotated_im = step_re * rotation_im + step_im * rotation_re;
        Floats angle;
        fast_atan2(rotated_im, rotated_re, angle);
        const Floats frequency = centre_hz + hz_per_radian * angle;
        store(hz, frequency);
    }
}

// out[i] = the dot product of the taps with history[i ...], eight outputs
// at a time.
[[gnu::target_clones("avx2", "default")]] void fir(const float* history, std::size_t batches,
                                                   const float* taps, std::size_t length,
                                                   float* out) {
    for (std::size_t batch = 0; batch < batches; ++batch, history += k_lanes, out += k_lanes) {
        Floats sums[k_lanes] = {};
        for (std::size_t j = 0; j < length; j += k_lanes) {
            Floats t;
            load(t, taps + j);
#pragma GCC unroll 8
            for (std::size_t k = 0; k < k_lanes; ++k) {
                Floats x;
                load(x, history + k + j);
                sums[k] += t * x;
            }
        }
        store_sums(sums, out);
    }
}

}  // namespace

BandDecimator::BandDecimator(std::uint32_t rate_hz, std::uint32_t decimation, double centre_hz,
                             std::span<const float> lowpass, std::uint32_t first_phase)
    : rate_hz_(rate_hz),
      decimation_(decimation),
      first_phase_(first_phase),
      length_(padded(lowpass.size())),
      taps_re_(length_),
      taps_im_(length_) {
    retune(centre_hz, lowpass);
    reset();
}

void BandDecimator::retune(double centre_hz, std::span<const float> lowpass) {
    const double radians_per_sample = 2.0 * std::numbers::pi * centre_hz / rate_hz_;
    for (std::size_t delay = 0; delay < lowpass.size(); ++delay) {
        const std::complex<double> tap =
            std::polar(static_cast<double>(lowpass[delay]), radians_per_sample * static_cast<double>(delay));
        taps_re_[length_ - 1 - delay] = static_cast<float>(tap.real());
        taps_im_[length_ - 1 - delay] = static_cast<float>(tap.imag());
    }
}

void BandDecimator::reset() {
    window_.assign(length_ - 1, 0.0f);
    next_end_ = length_ - 1 + first_phase_;
}

// The last outputs of a block, fewer than a batch, are computed as a whole
// batch from the window's zero padding, and only those asked for kept.
std::size_t BandDecimator::process(std::span<const float> input, std::span<Complex> output) {
    const std::size_t history = length_ - 1;
    window_.resize(history);
    window_.insert(window_.end(), input.begin(), input.end());
    const std::size_t filled = window_.size();
    const std::size_t count = filled > next_end_ ? (filled - next_end_ - 1) / decimation_ + 1 : 0;
    window_.resize(filled + (k_decimate_batch - 1) * decimation_, 0.0f);
    const std::size_t whole = count / k_decimate_batch;
    decimate(window_.data(), next_end_, decimation_, whole, taps_re_.data(), taps_im_.data(),
             length_, output.data());
    if (const std::size_t done = whole * k_decimate_batch; done < count) {
        std::array<Complex, k_decimate_batch> last;
        decimate(window_.data(), next_end_ + done * decimation_, decimation_, 1, taps_re_.data(),
                 taps_im_.data(), length_, last.data());
        std::copy_n(last.begin(), count - done,
                    output.begin() + static_cast<std::ptrdiff_t>(done));
    }
    next_end_ += count * decimation_ - input.size();
    std::copy(window_.begin() + static_cast<std::ptrdiff_t>(filled - history),
              window_.begin() + static_cast<std::ptrdiff_t>(filled), window_.begin());
    return count;
}

Discriminator::Discriminator(std::uint32_t output_rate_hz, std::uint32_t decimation,
                             std::uint32_t input_rate_hz, double mix_hz, double centre_hz)
    : decimation_(decimation),
      input_rate_hz_(input_rate_hz),
      hz_per_radian_(static_cast<float>(output_rate_hz / (2.0 * std::numbers::pi))),
      centre_hz_(static_cast<float>(centre_hz)) {
    retune(mix_hz);
}

void Discriminator::retune(double mix_hz) {
    rotation_ = std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * mix_hz * decimation_ /
                                                    input_rate_hz_));
}

// hz[i] from z[i] and z[i + 1] for i < count, in whole batches and then
// a last one from a copy padded with zeros.
void Discriminator::discriminate_block(const Complex* z, std::size_t count, float* hz) const {
    const std::size_t whole = count / k_lanes * k_lanes;
    discriminate(reinterpret_cast<const float*>(z), whole / k_lanes, rotation_, hz_per_radian_,
                 centre_hz_, hz);
    if (whole == count) return;
    std::array<Complex, k_lanes + 1> padded{};
    std::copy(z + whole, z + count + 1, padded.begin());
    std::array<float, k_lanes> last;
    discriminate(reinterpret_cast<const float*>(padded.data()), 1, rotation_, hz_per_radian_,
                 centre_hz_, last.data());
    std::copy_n(last.begin(), count - whole, hz + whole);
}

void Discriminator::process(std::span<const Complex> input, std::span<float> hz) {
    if (input.empty()) return;
    const std::array<Complex, 2> first{previous_, input[0]};
    discriminate_block(first.data(), 1, hz.data());
    discriminate_block(input.data(), input.size() - 1, hz.data() + 1);
    previous_ = input.back();
}

VideoFilter::VideoFilter(std::vector<float> taps)
    : taps_(padded(taps.size())), real_length_(taps.size()) {
    std::copy(taps.rbegin(), taps.rend(), taps_.end() - static_cast<std::ptrdiff_t>(taps.size()));
    reset();
}

void VideoFilter::reset() { history_.assign(taps_.size() - 1, 0.0f); }

// The history is padded with zeros beyond the block so that the last
// outputs, fewer than a batch, are computed as a whole one.
void VideoFilter::process(std::span<const float> input, std::span<float> output) {
    const std::size_t kept = taps_.size() - 1;
    history_.resize(kept);
    history_.insert(history_.end(), input.begin(), input.end());
    const std::size_t filled = history_.size();
    history_.resize(filled + k_lanes - 1, 0.0f);
    const std::size_t whole = input.size() / k_lanes * k_lanes;
    fir(history_.data(), whole / k_lanes, taps_.data(), taps_.size(), output.data());
    if (whole < input.size()) {
        std::array<float, k_lanes> last;
        fir(history_.data() + whole, 1, taps_.data(), taps_.size(), last.data());
        std::copy_n(last.begin(), input.size() - whole,
                    output.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    std::copy(history_.begin() + static_cast<std::ptrdiff_t>(filled - kept),
              history_.begin() + static_cast<std::ptrdiff_t>(filled), history_.begin());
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
// the video filter's (P - 1) / 2 decimated samples, which the pulse-pair
// discriminator's narrowing and averaging share between them.
struct Demodulator::Design {
    std::uint32_t rate_hz;
    std::uint32_t decimation;
    std::vector<float> band;
    std::vector<float> video;
    std::vector<float> narrow;
    std::vector<float> step_average;
    std::uint64_t delay;   // input samples
    double band_noise_hz;  // of the band filter, both sides

    explicit Design(std::uint32_t rate)
        : rate_hz(rate),
          decimation(decimation_for(rate_hz)),
          band(kaiser_lowpass(rate_hz, k_band_pass_hz, k_band_stop_hz, k_band_attenuation_db,
                              decimation % 2 == 0)),
          video(kaiser_lowpass(output_rate(), k_video_pass_hz, k_video_stop_hz,
                               k_video_attenuation_db, true)),
          narrow(kaiser_lowpass_of(video.size() - (k_step_average_taps - 1), output_rate(),
                                   k_narrow_cutoff_hz, k_narrow_attenuation_db)),
          step_average(kaiser_lowpass_of(k_step_average_taps, output_rate(),
                                         k_step_average_cutoff_hz, k_video_attenuation_db)),
          delay((band.size() - 1 + decimation) / 2 + decimation * ((video.size() - 1) / 2)),
          band_noise_hz(0.0) {
        for (const float tap : band) band_noise_hz += double{tap} * tap;
        band_noise_hz *= rate_hz;
    }

    double output_rate() const {
        return static_cast<double>(rate_hz) / decimation;
    }
};

// Designing the filters (Kaiser windows, Bessel functions) takes longer
// than demodulating a second of audio, and a process that makes
// demodulators again and again (a fuzz target, the tests) makes them at a
// few rates: the last few designs are kept.
std::shared_ptr<const Demodulator::Design> Demodulator::design_for(std::uint32_t rate_hz) {
    constexpr std::size_t k_designs_kept = 8;
    static std::mutex mutex;
    static std::vector<std::shared_ptr<const Design>> kept;  // the latest first
    const std::lock_guard lock(mutex);
    const auto found = std::find_if(kept.begin(), kept.end(),
                                    [&](const auto& design) { return design->rate_hz == rate_hz; });
    if (found != kept.end()) return *found;
    if (kept.size() == k_designs_kept) kept.pop_back();
    kept.insert(kept.begin(), std::make_shared<const Design>(rate_hz));
    return kept.front();
}

Demodulator::Demodulator(std::uint32_t input_rate_hz, double offset_hz, bool follow_offset)
    : Demodulator(input_rate_hz, offset_hz, follow_offset, *design_for(input_rate_hz)) {}

// Output m of the band filter ends at input sample phase + m D; with the
// phase at the delay modulo D, output m stands for input sample
// (m - delay / D) D, so the first delay / D outputs are dropped.
Demodulator::Demodulator(std::uint32_t input_rate_hz, double offset_hz, bool follow_offset,
                         const Design& design)
    : input_rate_hz_(input_rate_hz),
      decimation_(design.decimation),
      lookahead_(design.delay),
      decimator_(input_rate_hz, decimation_, k_centre_hz + offset_hz, design.band,
                 static_cast<std::uint32_t>(design.delay % decimation_)),
      discriminator_(output_rate_hz(), decimation_, input_rate_hz, k_centre_hz + offset_hz,
                     k_centre_hz),
      video_(design.video),
      notch_(output_rate_hz(), k_centre_hz + offset_hz),
      blanker_(output_rate_hz()),
      signal_to_noise_(output_rate_hz(), design.band_noise_hz),
      weak_(output_rate_hz(), discriminator_.rotation(), k_centre_hz, design.narrow,
            design.step_average),
      band_taps_(design.band),
      offset_tracker_(output_rate_hz()),
      follow_offset_(follow_offset),
      given_offset_hz_(offset_hz),
      offset_hz_(offset_hz),
      band_offset_hz_(offset_hz),
      to_drop_(design.delay / decimation_),
      last_good_hz_(static_cast<float>(k_centre_hz)),
      recent_baseband_(design.narrow.size() + design.step_average.size() + 2),
      recent_held_(recent_baseband_.size()) {
    notch_.set_tones(k_black_hz + offset_hz, k_white_hz + offset_hz, mix_hz());
    baseband_.resize(decimator_.max_outputs(k_chunk));
    held_.resize(baseband_.size());
    raw_hz_.resize(baseband_.size());
    weak_hz_.resize(baseband_.size());
}

void Demodulator::reset() {
    decimator_.reset();
    discriminator_.reset();
    video_.reset();
    notch_.reset();
    blanker_.reset();
    signal_to_noise_.reset();
    weak_.reset();
    weak_active_ = false;
    offset_tracker_.reset();
    offset_hz_ = given_offset_hz_;
    offset_found_ = false;
    first_errors_hz_.clear();
    drift_hz_ = 0.0;
    correcting_ = false;
    retune();
    retuned_ = false;
    dropped_ = 0;
    last_good_hz_ = static_cast<float>(k_centre_hz);
    last_held_ = false;
    std::fill(recent_baseband_.begin(), recent_baseband_.end(), Complex{});
    std::fill(recent_held_.begin(), recent_held_.end(), std::uint8_t{0});
}

// A held sample's phase step, and the step out of the crash after it,
// follow the crash's noise.
void Demodulator::hold_over_crashes(std::span<float> hz, bool any_held) {
    if (hz.empty()) return;
    if (!any_held && !last_held_) {
        last_good_hz_ = hz.back();
        return;
    }
    float last_good = last_good_hz_;
    bool last_held = last_held_;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        const bool held = held_[i] != 0;
        if (held || last_held) {
            hz[i] = last_good;
        } else {
            last_good = hz[i];
        }
        last_held = held;
    }
    last_good_hz_ = last_good;
    last_held_ = last_held;
}

// The pulse-pair discriminator runs only while the signal is weak. When
// it takes over it first hears the last samples again, which fill its
// filters as if it had run all along.
void Demodulator::choose_discriminator(std::span<const Complex> baseband) {
    signal_to_noise_.process(baseband);
    const bool weak = signal_to_noise_.weak();
    if (weak && !weak_active_) {
        weak_.reset();
        std::vector<float> ignored(recent_baseband_.size());
        weak_.process(recent_baseband_, recent_held_, ignored);
    }
    weak_active_ = weak;
}

double Demodulator::mix_hz() const { return k_centre_hz + band_offset_hz_; }

void Demodulator::move_by(std::span<float> hz, double shift_hz) const {
    if (shift_hz == 0.0) return;
    const auto shift = static_cast<float>(shift_hz);
    for (float& value : hz) value -= shift;
}

// The first measurements are taken once three in a row agree (in noise
// there may be half seconds between them that measure nothing): the
// middle one of them is the offset. Then the offset follows the measured
// error near it, smoothed, once it passes 3 Hz, by a hertz each half
// second at most, until it is within half a hertz: the radio drifts
// slowly, and a chart's own greys and fine lines cannot pull it far.
void Demodulator::follow_offset() {
    const std::optional<double> error = offset_tracker_.error_hz();
    if (!offset_found_) {
        if (!error) return;
        first_errors_hz_.push_back(*error);
        if (first_errors_hz_.size() < k_errors_to_agree) return;
        std::vector<double> sorted = first_errors_hz_;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.back() - sorted.front() > k_agreeing_within_hz) {
            first_errors_hz_.erase(first_errors_hz_.begin());
            return;
        }
        const double found = sorted[sorted.size() / 2];
        offset_found_ = true;
        first_errors_hz_.clear();
        if (std::abs(found) <= k_offset_dead_band_hz) return;
        move_offset(found);
        offset_tracker_.forget();
        return;
    }
    const std::optional<double> near = offset_tracker_.near_error_hz();
    if (!near) return;
    drift_hz_ += k_drift_smoothing * (*near - drift_hz_);
    if (std::abs(drift_hz_) > k_offset_dead_band_hz) correcting_ = true;
    if (!correcting_) return;
    const double step = std::clamp(drift_hz_, -k_offset_step_hz, k_offset_step_hz);
    move_offset(step);
    drift_hz_ -= step;
    correcting_ = std::abs(drift_hz_) > k_corrected_within_hz;
}

void Demodulator::move_offset(double by_hz) {
    offset_hz_ = std::clamp(offset_hz_ + by_hz, given_offset_hz_ - k_offset_reach_hz,
                            given_offset_hz_ + k_offset_reach_hz);
    notch_.set_tones(k_black_hz + offset_hz_, k_white_hz + offset_hz_, mix_hz());
}

// The band decimator, the discriminators and the notch, to mix at the
// offset in force. The next phase step spans old and new mixing: it is
// held over.
void Demodulator::retune() {
    if (band_offset_hz_ == offset_hz_) return;
    band_offset_hz_ = offset_hz_;
    decimator_.retune(mix_hz(), band_taps_);
    discriminator_.retune(mix_hz());
    weak_.retune(discriminator_.rotation());
    notch_.set_tones(k_black_hz + offset_hz_, k_white_hz + offset_hz_, mix_hz());
    retuned_ = true;
}

void Demodulator::remember(std::span<const Complex> baseband) {
    const std::size_t size = recent_baseband_.size();
    const std::size_t kept = baseband.size() >= size ? 0 : size - baseband.size();
    std::copy(recent_baseband_.end() - static_cast<std::ptrdiff_t>(kept), recent_baseband_.end(),
              recent_baseband_.begin());
    std::copy(recent_held_.end() - static_cast<std::ptrdiff_t>(kept), recent_held_.end(),
              recent_held_.begin());
    const std::size_t taken = size - kept;
    std::copy(baseband.end() - static_cast<std::ptrdiff_t>(taken), baseband.end(),
              recent_baseband_.begin() + static_cast<std::ptrdiff_t>(kept));
    std::copy(held_.begin() + static_cast<std::ptrdiff_t>(baseband.size() - taken),
              held_.begin() + static_cast<std::ptrdiff_t>(baseband.size()),
              recent_held_.begin() + static_cast<std::ptrdiff_t>(kept));
}

std::size_t Demodulator::process(std::span<const float> input, std::span<float> output,
                                 std::span<float> picture) {
    std::size_t written = 0;
    for (std::size_t at = 0; at < input.size(); at += k_chunk) {
        const auto chunk = input.subspan(at, std::min(k_chunk, input.size() - at));
        if (std::abs(offset_hz_ - band_offset_hz_) > k_retune_beyond_hz) retune();
        const std::size_t count = decimator_.process(chunk, baseband_);
        const auto baseband = std::span(baseband_).first(count);
        const auto held = std::span(held_).first(count);
        notch_.process(baseband);
        bool any_held = blanker_.process(baseband, held);
        if (retuned_ && count > 0) {
            held[0] = 1;
            any_held = true;
            retuned_ = false;
        }
        choose_discriminator(baseband);
        discriminator_.process(baseband, raw_hz_);
        hold_over_crashes(std::span(raw_hz_).first(count), any_held);
        // Where the offset in force is not where the band mixes, the
        // frequencies stand that much high.
        const double shift_hz = offset_hz_ - band_offset_hz_;
        const auto out = output.subspan(written, count);
        video_.process(std::span(raw_hz_).first(count), out);
        if (follow_offset_) {
            offset_tracker_.process(out, held, shift_hz);
            if (offset_tracker_.looked()) follow_offset();
        }
        move_by(out, shift_hz);
        const auto picture_out = picture.empty() ? std::span(weak_hz_).first(count)
                                                 : picture.subspan(written, count);
        if (weak_active_) {
            weak_.process(baseband, held, picture_out);
            move_by(picture_out, shift_hz);
        } else if (!picture.empty()) {
            std::copy(out.begin(), out.end(), picture_out.begin());
        }
        remember(baseband);
        const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(to_drop_ - dropped_, count));
        if (drop > 0) {
            std::copy(out.begin() + static_cast<std::ptrdiff_t>(drop), out.end(), out.begin());
            std::copy(picture_out.begin() + static_cast<std::ptrdiff_t>(drop), picture_out.end(),
                      picture_out.begin());
            dropped_ += drop;
        }
        written += count - drop;
    }
    return written;
}

}  // namespace signals
