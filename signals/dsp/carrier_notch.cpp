#include "signals/dsp/carrier_notch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace signals {

namespace {

constexpr std::size_t k_frame = 64;
constexpr std::size_t k_hop = k_frame / 2;
// A line stands this far above the frame's median bin, with at least this
// share of the frame's power: a carrier that weak does the fax no harm.
constexpr float k_line_over_floor = 20.0f;
constexpr float k_line_share = 0.05f;
// A line lost for longer than this (the fax tone passing over it, a
// crash) has gone; the carrier, once found, is given up after a second.
constexpr double k_gap_seconds = 0.15;
constexpr double k_release_seconds = 1.0;
constexpr double k_carrier_seconds = 8.0;
// The fax's own black and white, and the part of the band that matters.
constexpr double k_tone_margin_hz = 60.0;
constexpr double k_lowest_hz = 1'000.0;
constexpr double k_highest_hz = 2'800.0;
constexpr double k_notch_width_hz = 10.0;
constexpr double k_follow = 1.0 / 16.0;  // of each frame's measurement

}  // namespace

CarrierNotch::CarrierNotch(std::uint32_t rate_hz, double centre_hz)
    : rate_hz_(rate_hz),
      centre_hz_(centre_hz),
      black_hz_(1'500.0),
      white_hz_(2'300.0),
      recent_(k_frame),
      window_(k_frame),
      twiddles_(k_frame),
      spectrum_(k_frame),
      previous_spectrum_(k_frame),
      lines_(k_frame) {
    for (std::size_t i = 0; i < k_frame; ++i) {
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / k_frame));
        twiddles_[i] = std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi *
                                                           static_cast<double>(i) / k_frame));
    }
    reset();
}

void CarrierNotch::reset() {
    std::fill(recent_.begin(), recent_.end(), std::complex<float>{});
    recent_next_ = 0;
    until_frame_ = k_frame;
    std::fill(lines_.begin(), lines_.end(), Line{});
    std::fill(spectrum_.begin(), spectrum_.end(), std::complex<float>{});
    carrier_bin_.reset();
    carrier_hz_.reset();
    last_in_ = {};
    last_out_ = {};
}

void CarrierNotch::set_tones(double black_hz, double white_hz) {
    black_hz_ = black_hz;
    white_hz_ = white_hz;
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

void CarrierNotch::process(std::span<std::complex<float>> baseband) {
    for (std::complex<float>& sample : baseband) {
        recent_[recent_next_] = sample;
        recent_next_ = (recent_next_ + 1) % k_frame;
        if (--until_frame_ == 0) {
            until_frame_ = k_hop;
            analyse_frame();
        }
        const std::complex<float> in = sample;
        if (carrier_hz_) sample = in - zero_ * last_in_ + pole_ * last_out_;
        last_in_ = in;
        last_out_ = sample;
    }
}

std::optional<double> CarrierNotch::line_at(std::size_t bin, std::span<const float> power,
                                            float floor, float total) const {
    const float here = power[bin];
    const float below = power[(bin + k_frame - 1) % k_frame];
    const float above = power[(bin + 1) % k_frame];
    if (here < below || here <= above || here <= k_line_over_floor * floor ||
        here <= k_line_share * total)
        return std::nullopt;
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
    // A steady tone's phase in its bin turns by 2 pi f hop / rate between
    // frames: the frequency to a small part of a hertz, its whole turns
    // from the coarse one.
    const double turns = std::arg(spectrum_[bin] * std::conj(previous_spectrum_[bin])) /
                         (2.0 * std::numbers::pi);
    const double per_turn = static_cast<double>(rate_hz_) / k_hop;
    return turns * per_turn + std::round((coarse_hz / per_turn) - turns) * per_turn;
}

void CarrierNotch::analyse_frame() {
    std::array<float, k_frame> power{};
    previous_spectrum_.swap(spectrum_);
    for (std::size_t bin = 0; bin < k_frame; ++bin) {
        std::complex<float> sum{};
        for (std::size_t i = 0; i < k_frame; ++i) {
            const std::complex<float> sample = recent_[(recent_next_ + i) % k_frame];
            sum += window_[i] * sample * twiddles_[bin * i % k_frame];
        }
        spectrum_[bin] = sum;
        power[bin] = std::norm(sum);
    }
    std::array<float, k_frame> sorted = power;
    std::nth_element(sorted.begin(), sorted.begin() + k_frame / 2, sorted.end());
    const float floor = sorted[k_frame / 2];
    float total = 0.0f;
    for (const float p : power) total += p;

    const double frames_per_second = static_cast<double>(rate_hz_) / k_hop;
    const auto gap = static_cast<std::uint32_t>(k_gap_seconds * frames_per_second);
    const auto release = static_cast<std::uint32_t>(k_release_seconds * frames_per_second);
    const auto needed = static_cast<std::uint32_t>(k_carrier_seconds * frames_per_second);
    std::vector<Line> next = lines_;
    for (std::size_t bin = 0; bin < k_frame; ++bin) {
        const std::optional<double> hz = line_at(bin, power, floor, total);
        Line& line = next[bin];
        if (!hz) {
            const bool kept = bin == carrier_bin_ ? line.missed < release : line.missed < gap;
            line = kept ? Line{line.frames, line.missed + 1, line.hz} : Line{};
            continue;
        }
        // A line that moves to the bin beside carries its history along.
        const Line* best = &lines_[bin];
        for (const std::size_t beside : {(bin + k_frame - 1) % k_frame, (bin + 1) % k_frame}) {
            if (lines_[beside].frames > best->frames) best = &lines_[beside];
        }
        line.frames = best->frames + 1;
        line.missed = 0;
        const double fine = refined_hz(bin, *hz);
        line.hz = best->frames == 0 ? *hz : best->hz + k_follow * (fine - best->hz);
    }
    lines_ = std::move(next);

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
        if (lines_[bin].frames >= needed && lines_[bin].missed == 0) {
            carrier_bin_ = bin;
            set_notch(lines_[bin].hz);
            return;
        }
    }
}

void CarrierNotch::set_notch(double hz) {
    carrier_hz_ = hz;
    const double radians = 2.0 * std::numbers::pi * hz / rate_hz_;
    const double radius = 1.0 - std::numbers::pi * k_notch_width_hz / rate_hz_;
    zero_ = std::polar(1.0f, static_cast<float>(radians));
    pole_ = std::polar(static_cast<float>(radius), static_cast<float>(radians));
}

}  // namespace signals
