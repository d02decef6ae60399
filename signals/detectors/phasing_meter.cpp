#include "signals/detectors/phasing_meter.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace signals {

namespace {

constexpr double k_half_swing_hz = (k_white_hz - k_black_hz) / 2.0;
constexpr double k_clip_level = 2.0;
// The filter's output rises above 0 where the window lies half on a pulse,
// a band a pulse long around its middle, and at the middle it reaches 1;
// a peak must reach this to be a pulse.
constexpr double k_peak_level = 0.5;
constexpr double k_line_tolerance = 0.02;
constexpr std::uint32_t k_min_pulses = 8;
constexpr int k_misses_to_end = 2;
constexpr int k_fit_rounds = 3;
constexpr double k_outlier_sigmas = 3.0;
// Phasing lines are black but for their pulses, a mean level near -0.9;
// a chart's picture can bring a white gap between black strokes line
// after line, but on white paper.
constexpr double k_darkest_train_level = -0.5;
// The meters for several rates listen only where the signal is dark (the
// level's mean over the last quarter second, about): phasing lines are,
// a chart's picture on white paper is not; the first pulse after a start
// signal may be missed.
constexpr double k_darkness_seconds = 0.25;
constexpr double k_dark_level = -0.3;

struct Fit {
    double intercept = 0.0;
    double slope = 0.0;
    double residual_rms = 0.0;
};

template <typename Pulses>
Fit fit_line(const Pulses& pulses, const std::vector<bool>& used) {
    double n = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < pulses.size(); ++i) {
        if (!used[i]) continue;
        n += 1;
        sx += static_cast<double>(pulses[i].line);
        sy += pulses[i].at - pulses.front().at;
    }
    const double mx = sx / n;
    const double my = sy / n;
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < pulses.size(); ++i) {
        if (!used[i]) continue;
        const double dx = static_cast<double>(pulses[i].line) - mx;
        sxx += dx * dx;
        sxy += dx * (pulses[i].at - pulses.front().at - my);
    }
    Fit fit;
    fit.slope = sxy / sxx;
    fit.intercept = my - fit.slope * mx + pulses.front().at;
    double sum_squares = 0;
    for (std::size_t i = 0; i < pulses.size(); ++i) {
        if (!used[i]) continue;
        const double r =
            pulses[i].at - (fit.intercept + fit.slope * static_cast<double>(pulses[i].line));
        sum_squares += r * r;
    }
    fit.residual_rms = std::sqrt(sum_squares / n);
    return fit;
}

std::uint32_t count_used(const std::vector<bool>& used) {
    return static_cast<std::uint32_t>(std::count(used.begin(), used.end(), true));
}

}  // namespace

PhasingMeter::PhasingMeter(std::uint32_t rate_hz, double threshold_hz,
                           std::uint32_t lines_per_minute)
    : lines_per_minute_(lines_per_minute),
      threshold_hz_(threshold_hz),
      nominal_line_samples_(static_cast<double>(rate_hz) * 60.0 / lines_per_minute),
      tolerance_samples_(nominal_line_samples_ * k_line_tolerance) {
    const auto pulse_samples =
        std::max<std::size_t>(2, static_cast<std::size_t>(
                                     std::lround(nominal_line_samples_ * k_phasing_pulse_share)));
    window_.assign(pulse_samples, 0.0f);
    // From a peak's end back to its pulse's rising edge, and a margin.
    history_.assign(std::bit_ceil(4 * pulse_samples), 0.0f);
}

void PhasingMeter::reset() {
    std::fill(window_.begin(), window_.end(), 0.0f);
    std::fill(history_.begin(), history_.end(), 0.0f);
    window_next_ = window_filled_ = 0;
    window_sum_ = 0.0;
    peak_length_ = 0;
    train_.clear();
    so_far_.reset();
    measurement_.reset();
    level_sum_ = 0.0;
}

void PhasingMeter::on_frequencies(std::span<const float> hz, std::uint64_t first) {
    if (measurement_) return;
    for (std::size_t i = 0; i < hz.size() && !measurement_; ++i) take(hz[i], first + i);
}

void PhasingMeter::take(float hz, std::uint64_t index) {
    // Scaled to -1 black .. +1 white and clipped well beyond, so that a
    // click counts for little and ordinary noise still averages out.
    const auto level = static_cast<float>(std::clamp(
        (static_cast<double>(hz) - threshold_hz_) / k_half_swing_hz, -k_clip_level, k_clip_level));
    history_[index & (history_.size() - 1)] = level;
    level_sum_ += static_cast<double>(level);
    index_ = index;
    window_sum_ += static_cast<double>(level) - static_cast<double>(window_[window_next_]);
    window_[window_next_] = level;
    if (++window_next_ == window_.size()) window_next_ = 0;
    if (window_next_ == 0) {
        // Summed afresh once a window, so that rounding never piles up.
        window_sum_ = 0.0;
        for (const float x : window_) window_sum_ += static_cast<double>(x);
    }
    if (window_filled_ < window_.size()) {
        ++window_filled_;
        return;
    }

    const double mean = window_sum_ / static_cast<double>(window_.size());
    if (mean > 0.0) {
        if (peak_length_ == 0) {
            peak_origin_ = index;
            peak_top_ = mean;
            peak_top_at_ = 0;
        } else if (mean > peak_top_) {
            // The first of equal tops, as the peak's first sample is.
            peak_top_ = mean;
            peak_top_at_ = peak_length_;
        }
        ++peak_length_;
    } else if (peak_length_ > 0) {
        peak_ended();
        peak_length_ = 0;
    }
    if (!train_.empty() && static_cast<double>(index) >= due_by_) check_for_end(index);
}

void PhasingMeter::peak_ended() {
    // A pulse gives a peak as long as itself above the level halfway
    // between black and white; a white area of the picture gives a longer
    // one, noise a lower one.
    const auto pulse_length = static_cast<double>(window_.size());
    const auto length = static_cast<double>(peak_length_);
    if (peak_top_ <= k_peak_level || length < pulse_length / 4.0 || length > 1.5 * pulse_length) return;
    // The window ends at the sample taken: its middle is half a window back.
    const double middle = static_cast<double>(peak_origin_) + static_cast<double>(peak_top_at_) -
                          (pulse_length - 1.0) / 2.0;
    const double rise = edge_near(middle - pulse_length / 2.0, true);
    const double fall = edge_near(middle + pulse_length / 2.0, false);
    pulse_heard((rise + fall) / 2.0);
}

// The threshold crossing of the signal, rising or falling, nearest to
// `expected`, timed between two samples by interpolation; `expected` itself
// where noise has left none within a quarter pulse of it.
double PhasingMeter::edge_near(double expected, bool rising) const {
    const auto quarter = static_cast<double>(window_.size()) / 4.0;
    const auto first = static_cast<std::uint64_t>(std::max(1.0, std::floor(expected - quarter)));
    const auto last = static_cast<std::uint64_t>(std::ceil(expected + quarter));
    double best = expected;
    double best_distance = quarter;
    for (std::uint64_t n = first; n <= last; ++n) {
        const double before = history(n - 1);
        const double after = history(n);
        const bool crosses = rising ? (before <= 0.0 && after > 0.0) : (before > 0.0 && after <= 0.0);
        if (!crosses) continue;
        const double at = static_cast<double>(n - 1) + before / (before - after);
        if (std::abs(at - expected) < best_distance) {
            best_distance = std::abs(at - expected);
            best = at;
        }
    }
    return best;
}

double PhasingMeter::history(std::uint64_t index) const {
    return history_[index & (history_.size() - 1)];
}

void PhasingMeter::pulse_heard(double at) {
    if (!train_.empty()) {
        const Pulse& last = train_.back();
        const double lines = (at - last.at) / nominal_line_samples_;
        const double whole = std::round(lines);
        const bool fits = whole >= 1.0 && whole <= k_misses_to_end &&
                          std::abs(at - last.at - whole * nominal_line_samples_) <=
                              tolerance_samples_ * whole;
        if (fits && (train_.size() + 1 < k_min_pulses || dark_since(train_.front()))) {
            train_.push_back({last.line + static_cast<std::int64_t>(whole), at, level_sum_, index_});
            due_by_ = due_by(at);
            if (train_.size() >= k_min_pulses) {
                const Fit fit = fit_line(train_, std::vector<bool>(train_.size(), true));
                so_far_ = fit.slope;
                first_pulse_so_far_ = fit.intercept;
            }
            return;
        }
        // Noise inside a long train is passed over; a short train that the
        // next pulse does not continue was noise itself.
        if (train_.size() >= k_min_pulses) return;
        train_.clear();
        so_far_.reset();
    }
    train_.push_back({0, at, level_sum_, index_});
    due_by_ = due_by(at);
}

// When a train whose last pulse was at `at` is over, if no pulse comes.
double PhasingMeter::due_by(double at) const {
    return at + k_misses_to_end * nominal_line_samples_ + tolerance_samples_ * k_misses_to_end +
           static_cast<double>(window_.size());
}

bool PhasingMeter::dark_since(const Pulse& pulse) const {
    const auto samples = static_cast<double>(index_ - pulse.index);
    return samples > 0.0 && (level_sum_ - pulse.level_sum) / samples <= k_darkest_train_level;
}

void PhasingMeter::check_for_end(std::uint64_t index) {
    if (train_.size() >= k_min_pulses) {
        finish(index);
    } else {
        train_.clear();
        so_far_.reset();
    }
}

void PhasingMeter::finish(std::uint64_t index) {
    std::vector<bool> used(train_.size(), true);
    Fit fit = fit_line(train_, used);
    for (int round = 1; round < k_fit_rounds; ++round) {
        // A floor of a tenth of a sample keeps a clean fit from rejecting
        // pulses over rounding.
        const double limit = k_outlier_sigmas * std::max(fit.residual_rms, 0.1);
        std::vector<bool> kept(train_.size());
        for (std::size_t i = 0; i < train_.size(); ++i) {
            const double r =
                train_[i].at - (fit.intercept + fit.slope * static_cast<double>(train_[i].line));
            kept[i] = std::abs(r) <= limit;
        }
        if (kept == used || count_used(kept) < k_min_pulses) break;
        used = kept;
        fit = fit_line(train_, used);
    }
    PhasingMeasurement result;
    result.lines_per_minute = lines_per_minute_;
    result.line_samples = fit.slope;
    result.first_pulse_at = fit.intercept;
    result.last_line = train_.back().line;
    result.pulses = count_used(used);
    result.rejected = static_cast<std::uint32_t>(train_.size()) - result.pulses;
    result.residual_rms_samples = fit.residual_rms;
    result.ended_at = index;
    measurement_ = result;
}

double lines_per_minute_heard(std::uint32_t nominal, double line_samples, std::uint32_t rate_hz) {
    const double measured = 60.0 * rate_hz / line_samples;
    return std::abs(measured / nominal - 1.0) <= 0.01 ? nominal : measured;
}

PhasingMeters::PhasingMeters(std::uint32_t rate_hz, double threshold_hz,
                             std::span<const std::uint32_t> lines_per_minute)
    : threshold_hz_(threshold_hz), darkness_step_(1.0 - std::exp(-1.0 / (k_darkness_seconds * rate_hz))) {
    for (const std::uint32_t lpm : lines_per_minute) meters_.emplace_back(rate_hz, threshold_hz, lpm);
}

void PhasingMeters::on_frequencies(std::span<const float> hz, std::uint64_t first) {
    std::size_t at = 0;
    while (at < hz.size()) {
        // The run of samples until the signal turns dark or light.
        const bool dark = darkness_ < k_dark_level;
        std::size_t end = at;
        while (end < hz.size() && (darkness_ < k_dark_level) == dark) {
            const double level = std::clamp((static_cast<double>(hz[end]) - threshold_hz_) / k_half_swing_hz,
                                            -k_clip_level, k_clip_level);
            darkness_ += darkness_step_ * (level - darkness_);
            ++end;
        }
        const auto run = hz.subspan(at, end - at);
        if (taken_) {
            // A train under way is followed to its end, into the picture.
            meters_[*taken_].on_frequencies(run, first + at);
        } else if (dark) {
            take(run, first + at);
        } else if (light_since_reset_ == false) {
            for (PhasingMeter& meter : meters_) meter.reset();
            light_since_reset_ = true;
        }
        if (dark) light_since_reset_ = false;
        at = end;
    }
}

void PhasingMeters::take(std::span<const float> hz, std::uint64_t first) {
    // Block by block: where two rates have heard enough in one block, the
    // first of the table is taken.
    for (PhasingMeter& meter : meters_) meter.on_frequencies(hz, first);
    for (std::size_t i = 0; i < meters_.size() && !taken_; ++i) {
        if (meters_[i].line_samples_so_far() || meters_[i].measurement()) taken_ = i;
    }
}

std::optional<PhasingMeters::Heard> PhasingMeters::heard_so_far() const {
    if (!taken_) return std::nullopt;
    const PhasingMeter& meter = meters_[*taken_];
    if (const auto& measured = meter.measurement()) {
        return Heard{meter.lines_per_minute(), measured->line_samples, measured->first_pulse_at};
    }
    if (meter.line_samples_so_far()) {
        return Heard{meter.lines_per_minute(), *meter.line_samples_so_far(), meter.first_pulse_so_far()};
    }
    return std::nullopt;
}

const std::optional<PhasingMeasurement>& PhasingMeters::measurement() const {
    static const std::optional<PhasingMeasurement> k_none;
    return taken_ ? meters_[*taken_].measurement() : k_none;
}

void PhasingMeters::reset() {
    for (PhasingMeter& meter : meters_) meter.reset();
    taken_.reset();
    light_since_reset_ = true;
}

}  // namespace signals
