#include "signals/dsp/carrier_notch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace signals {

namespace {

constexpr std::size_t k_frame = 64;
// A frame is looked at every 512 samples (about a quarter of a second: a
// carrier stays), and a line's frequency is measured to a small part of a
// hertz by the turn of its phase between that frame and the one half a
// frame later.
constexpr std::size_t k_hop = 512;
constexpr std::size_t k_frame_shift = k_frame / 2;
constexpr std::size_t k_heard_per_hop = k_frame + k_frame_shift;

constexpr std::array<std::uint8_t, k_frame> k_bit_reversed = [] {
    std::array<std::uint8_t, k_frame> reversed{};
    for (std::size_t i = 0; i < k_frame; ++i) {
        std::size_t r = 0;
        for (std::size_t bit = 1, high = k_frame / 2; bit < k_frame; bit *= 2, high /= 2)
            r |= (i & bit) != 0 ? high : 0;
        reversed[i] = static_cast<std::uint8_t>(r);
    }
    return reversed;
}();
// A line stands this far above the frame's median bin, with at least this
// share of the frame's power: a carrier that weak does the fax no harm.
constexpr float k_line_over_floor = 20.0f;
constexpr float k_line_share = 0.05f;
// A line lost for longer than this (the fax tone passing over it, a
// crash) has gone; the carrier, once found, is given up after a second.
constexpr double k_gap_seconds = 0.3;
constexpr double k_release_seconds = 1.0;
constexpr double k_carrier_seconds = 8.0;
// In at least this share of its frames a carrier stands beside another
// line 200 Hz away or more: the fax tone. Alone it may be the fax's own
// tone with the radio's offset not yet known (the phasing lines' black,
// the black after a chart).
constexpr double k_partnered_share = 0.5;
constexpr std::size_t k_partner_bins = 6;
// The fax's own black and white, and the part of the band that matters.
constexpr double k_tone_margin_hz = 60.0;
constexpr double k_lowest_hz = 1'000.0;
constexpr double k_highest_hz = 2'800.0;
constexpr double k_notch_width_hz = 10.0;
// The alternations of the start (IOC 576 and 288) and stop signals.
constexpr double k_alternations_hz[] = {300.0, 450.0, 675.0};
constexpr double k_comb_seconds = 2.0;
constexpr double k_follow = 1.0 / 16.0;  // of each frame's measurement

// Written out: std::complex's product checks for infinities.
std::complex<float> times(std::complex<float> a, std::complex<float> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

CarrierNotch::CarrierNotch(std::uint32_t rate_hz, double centre_hz)
    : rate_hz_(rate_hz),
      centre_hz_(centre_hz),
      black_hz_(1'500.0),
      white_hz_(2'300.0),
      heard_(k_heard_per_hop),
      window_(k_frame),
      twiddles_(k_frame),
      spectrum_(k_frame),
      lines_(k_frame),
      next_lines_(k_frame) {
    for (std::size_t i = 0; i < k_frame; ++i) {
        const double turn = 2.0 * std::numbers::pi * static_cast<double>(i) / k_frame;
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(turn));
        twiddles_[i] = std::polar(1.0f, static_cast<float>(-turn));
    }
    reset();
}

void CarrierNotch::reset() {
    into_hop_ = 0;
    std::fill(lines_.begin(), lines_.end(), Line{});
    carrier_bin_.reset();
    carrier_hz_.reset();
    last_in_ = {};
    last_out_ = {};
}

void CarrierNotch::set_tones(double black_hz, double white_hz, double centre_hz) {
    black_hz_ = black_hz;
    white_hz_ = white_hz;
    centre_hz_ = centre_hz;
}

std::optional<double> CarrierNotch::carrier_hz() const { return carrier_hz_; }

double CarrierNotch::audio_hz(double bin) const {
    // The bin's baseband frequency is the audio's modulo the rate: the
    // audio frequency is the one of them nearest the band's middle.
    const double rate = rate_hz_;
    double hz = bin * rate / k_frame;
    hz += std::round((centre_hz_ - hz) / rate) * rate;
    return hz;
}

// In runs that end where a frame is looked at, so that what comes out does
// not depend on the blocks it comes in.
void CarrierNotch::process(std::span<std::complex<float>> baseband) {
    while (!baseband.empty()) {
        const std::size_t until = into_hop_ < k_heard_per_hop ? k_heard_per_hop : k_hop;
        const std::size_t run = std::min(baseband.size(), until - into_hop_);
        const auto part = baseband.first(run);
        if (into_hop_ < k_heard_per_hop)
            std::copy(part.begin(), part.end(), heard_.begin() + static_cast<std::ptrdiff_t>(into_hop_));
        filter(part);
        into_hop_ += run;
        baseband = baseband.subspan(run);
        if (into_hop_ == k_heard_per_hop) analyse_frame();
        if (into_hop_ == k_hop) into_hop_ = 0;
    }
}

void CarrierNotch::filter(std::span<std::complex<float>> baseband) {
    if (baseband.empty()) return;
    if (!carrier_hz_) {
        last_in_ = last_out_ = baseband.back();
        return;
    }
    std::complex<float> last_in = last_in_;
    std::complex<float> last_out = last_out_;
    for (std::complex<float>& sample : baseband) {
        const std::complex<float> in = sample;
        sample = in - times(zero_, last_in) + times(pole_, last_out);
        last_in = in;
        last_out = sample;
    }
    last_in_ = last_in;
    last_out_ = last_out;
}

// The Hann-windowed spectrum of the frame heard, by a radix-2 FFT.
void CarrierNotch::transform() {
    for (std::size_t i = 0; i < k_frame; ++i) spectrum_[k_bit_reversed[i]] = window_[i] * heard_[i];
    for (std::size_t half = 1; half < k_frame; half *= 2) {
        const std::size_t stride = k_frame / (2 * half);
        for (std::size_t start = 0; start < k_frame; start += 2 * half) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::complex<float> odd =
                    times(spectrum_[start + j + half], twiddles_[j * stride]);
                spectrum_[start + j + half] = spectrum_[start + j] - odd;
                spectrum_[start + j] += odd;
            }
        }
    }
}

// Bin `bin` of the frame half a frame after the one transformed.
std::complex<float> CarrierNotch::later_bin(std::size_t bin) const {
    std::complex<float> sum{};
    for (std::size_t i = 0; i < k_frame; ++i)
        sum += times(window_[i] * heard_[k_frame_shift + i], twiddles_[bin * i % k_frame]);
    return sum;
}

bool CarrierNotch::is_peak(std::size_t bin, std::span<const float> power, float floor,
                           float total) const {
    const float here = power[bin];
    const float below = power[(bin + k_frame - 1) % k_frame];
    const float above = power[(bin + 1) % k_frame];
    return here >= below && here > above && here > k_line_over_floor * floor &&
           here > k_line_share * total;
}

// The audio frequency of the peak at `bin`, unless it is where the fax's
// own black or white stand or outside the band that matters.
std::optional<double> CarrierNotch::line_at(std::size_t bin, std::span<const float> power) const {
    const float here = power[bin];
    const float below = power[(bin + k_frame - 1) % k_frame];
    const float above = power[(bin + 1) % k_frame];
    // The peak between the bins, from a parabola through their logarithms.
    const double l_below = std::log(std::max(below, 1e-30f));
    const double l_here = std::log(here);
    const double l_above = std::log(std::max(above, 1e-30f));
    const double curve = l_below - 2.0 * l_here + l_above;
    const double shift = curve < 0.0 ? 0.5 * (l_below - l_above) / curve : 0.0;
    const double hz = audio_hz(static_cast<double>(bin) + shift);
    const bool the_fax_own = std::abs(hz - black_hz_) < k_tone_margin_hz ||
                             std::abs(hz - white_hz_) < k_tone_margin_hz;
    if (the_fax_own || hz < k_lowest_hz || hz > k_highest_hz) return std::nullopt;
    return hz;
}

double CarrierNotch::refined_hz(std::size_t bin, double coarse_hz) const {
    // A steady tone's phase in its bin turns by 2 pi f shift / rate from
    // one frame to the other: the frequency to a small part of a hertz,
    // its whole turns from the coarse one.
    const double turns =
        std::arg(later_bin(bin) * std::conj(spectrum_[bin])) / (2.0 * std::numbers::pi);
    const double per_turn = static_cast<double>(rate_hz_) / k_frame_shift;
    return turns * per_turn + std::round((coarse_hz / per_turn) - turns) * per_turn;
}

void CarrierNotch::analyse_frame() {
    transform();
    std::array<float, k_frame> power{};
    for (std::size_t bin = 0; bin < k_frame; ++bin) power[bin] = std::norm(spectrum_[bin]);
    std::array<float, k_frame> sorted = power;
    std::nth_element(sorted.begin(), sorted.begin() + k_frame / 2, sorted.end());
    const float floor = sorted[k_frame / 2];
    float total = 0.0f;
    for (const float p : power) total += p;

    const double frames_per_second = static_cast<double>(rate_hz_) / k_hop;
    const auto gap = static_cast<std::uint32_t>(k_gap_seconds * frames_per_second);
    const auto release = static_cast<std::uint32_t>(k_release_seconds * frames_per_second);
    const auto needed = static_cast<std::uint32_t>(std::ceil(k_carrier_seconds * frames_per_second));
    // Every line of the frame, the fax's own too: a carrier stands beside
    // another one most of the time, the fax tone elsewhere.
    std::array<bool, k_frame> peaks{};
    for (std::size_t bin = 0; bin < k_frame; ++bin) peaks[bin] = is_peak(bin, power, floor, total);
    const auto beside_another = [&peaks](std::size_t bin) {
        for (std::size_t other = 0; other < k_frame; ++other) {
            const std::size_t apart = std::min((other + k_frame - bin) % k_frame, (bin + k_frame - other) % k_frame);
            if (peaks[other] && apart >= k_partner_bins) return true;
        }
        return false;
    };
    std::vector<Line>& next = next_lines_;
    next = lines_;
    for (std::size_t bin = 0; bin < k_frame; ++bin) {
        const std::optional<double> hz = peaks[bin] ? line_at(bin, power) : std::nullopt;
        Line& line = next[bin];
        if (!hz) {
            const bool kept = bin == carrier_bin_ ? line.missed < release : line.missed < gap;
            line = kept ? Line{line.frames, line.missed + 1, line.partnered, line.hz} : Line{};
            continue;
        }
        // A line that moves to the bin beside carries its history along.
        const Line* best = &lines_[bin];
        for (const std::size_t beside : {(bin + k_frame - 1) % k_frame, (bin + 1) % k_frame}) {
            if (lines_[beside].frames > best->frames) best = &lines_[beside];
        }
        line.frames = best->frames + 1;
        line.missed = 0;
        line.partnered = best->partnered + (beside_another(bin) ? 1U : 0U);
        const double fine = refined_hz(bin, *hz);
        line.hz = best->frames == 0 ? *hz : best->hz + k_follow * (fine - best->hz);
    }
    lines_.swap(next);

    if (carrier_bin_) {
        // The carrier may have moved to the bin beside.
        std::size_t at = *carrier_bin_;
        for (const std::size_t beside : {(at + k_frame - 1) % k_frame, (at + 1) % k_frame}) {
            if (lines_[beside].frames > 0 && lines_[beside].missed == 0 && lines_[at].missed > 0)
                at = beside;
        }
        if (lines_[at].frames == 0) {
            carrier_bin_.reset();
            carrier_hz_.reset();
            return;
        }
        carrier_bin_ = at;
        set_notch(lines_[at].hz);
        return;
    }
    for (std::size_t bin = 0; bin < k_frame; ++bin) {
        const Line& line = lines_[bin];
        if (line.frames >= needed && line.missed == 0 &&
            line.partnered >= k_partnered_share * line.frames && !in_a_comb(bin)) {
            carrier_bin_ = bin;
            set_notch(lines_[bin].hz);
            return;
        }
    }
}

// The start and stop signals' alternations hold a comb of steady lines,
// their alternation apart, for as long as they last; a carrier stands
// alone. A carrier in the middle of a comb is taken once the comb is over.
bool CarrierNotch::in_a_comb(std::size_t bin) const {
    const auto lasting = static_cast<std::uint32_t>(k_comb_seconds * rate_hz_ / k_hop);
    const double bin_hz = static_cast<double>(rate_hz_) / k_frame;
    for (const double spacing : k_alternations_hz) {
        for (const double side : {-spacing, spacing}) {
            const auto centre = static_cast<long>(std::lround(static_cast<double>(bin) + side / bin_hz));
            for (long near = centre - 1; near <= centre + 1; ++near) {
                const Line& line = lines_[static_cast<std::size_t>((near % static_cast<long>(k_frame) + static_cast<long>(k_frame)) % static_cast<long>(k_frame))];
                if (line.frames >= lasting && line.missed == 0) return true;
            }
        }
    }
    return false;
}

void CarrierNotch::set_notch(double hz) {
    carrier_hz_ = hz;
    const double radians = 2.0 * std::numbers::pi * hz / rate_hz_;
    const double radius = 1.0 - std::numbers::pi * k_notch_width_hz / rate_hz_;
    zero_ = std::polar(1.0f, static_cast<float>(radians));
    pole_ = std::polar(static_cast<float>(radius), static_cast<float>(radians));
}

}  // namespace signals
