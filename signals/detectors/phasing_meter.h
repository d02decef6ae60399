// Measures the line period of a transmission from its phasing lines: black
// lines, each with a white pulse over its first 5 %, sent exactly one line
// apart before the picture.
//
// Each pulse is found with a filter matched to it (the mean over a pulse's
// length of the frequency, scaled to -1 black .. +1 white) and timed by its
// two edges, each the crossing of the threshold interpolated between two
// samples. The pulses'
// times are fitted to whole line numbers by least squares, pulses that do
// not fit are dropped and the fit repeated. Phasing is over when two lines
// in a row bring no pulse where one was due; a train whose lines are not
// mostly black is no phasing. The fit gives the line period and where
// each line starts: at its pulse's rising edge.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "signals/dsp/demodulation.h"

namespace signals {

inline constexpr double k_phasing_pulse_share = 0.05;  // of a line

struct PhasingMeasurement {
    std::uint32_t lines_per_minute = 120;  // the rate it was looked for at
    double line_samples = 0.0;   // the line period, in demodulator output samples
    // The fitted middle of the train's first pulse, and the line number of
    // its last, counted from the first.
    double first_pulse_at = 0.0;
    std::int64_t last_line = 0;
    std::uint32_t pulses = 0;    // pulses in the fit
    std::uint32_t rejected = 0;  // pulses heard but left out of it
    double residual_rms_samples = 0.0;
    std::uint64_t ended_at = 0;  // output sample at which phasing was found over

    // Where line `line` of the train starts, by the fit: the picture's
    // first line is last_line + 1.
    double line_start(std::int64_t line) const {
        return first_pulse_at + (static_cast<double>(line) - k_phasing_pulse_share / 2.0) * line_samples;
    }
};

class PhasingMeter final : public FrequencyListener {
public:
    // `rate_hz`: the demodulator's output rate. Phasing is looked for at
    // `lines_per_minute` (to within 2 %), with white above `threshold_hz`.
    PhasingMeter(std::uint32_t rate_hz, double threshold_hz, std::uint32_t lines_per_minute = 120);

    void on_frequencies(std::span<const float> hz, std::uint64_t first) override;

    // Once phasing of enough lines has been heard and is over; latched until
    // reset().
    const std::optional<PhasingMeasurement>& measurement() const { return measurement_; }
    // The line period by a fit of the pulses heard so far, once there are
    // enough of them for a measurement; before phasing is over.
    const std::optional<double>& line_samples_so_far() const { return so_far_; }
    // With it, the fitted middle of the train's first pulse so far.
    double first_pulse_so_far() const { return first_pulse_so_far_; }
    std::uint32_t lines_per_minute() const { return lines_per_minute_; }
    // Listens afresh, for the next chart.
    void reset();

private:
    struct Pulse {
        std::int64_t line = 0;  // counted from the train's first pulse
        double at = 0.0;        // output sample of the pulse's middle
        // The sum of the levels, and the sample, when it was heard.
        double level_sum = 0.0;
        std::uint64_t index = 0;
    };

    void take(float hz, std::uint64_t index);
    void peak_ended();
    double edge_near(double expected, bool rising) const;
    double history(std::uint64_t index) const;
    void pulse_heard(double at);
    // The signal has been mostly black since `pulse` was heard.
    bool dark_since(const Pulse& pulse) const;
    void check_for_end(std::uint64_t index);
    double due_by(double at) const;
    void finish(std::uint64_t index);

    std::uint32_t lines_per_minute_;
    double threshold_hz_;
    double nominal_line_samples_;
    double tolerance_samples_;

    // The matched filter: the last pulse-length of scaled samples.
    std::vector<float> window_;
    std::vector<float> history_;  // the scaled samples, by index modulo its size (a power of two)
    std::size_t window_next_ = 0;
    std::size_t window_filled_ = 0;
    double window_sum_ = 0.0;
    // The filter's current peak: its outputs while above the level halfway
    // between black and white, from the sample at peak_origin_ on: how many,
    // and the highest and where it came.
    std::size_t peak_length_ = 0;
    double peak_top_ = 0.0;
    std::size_t peak_top_at_ = 0;
    std::uint64_t peak_origin_ = 0;

    double level_sum_ = 0.0;  // of every level taken
    std::uint64_t index_ = 0;  // the last sample taken
    std::vector<Pulse> train_;
    double due_by_ = 0.0;  // of the train's last pulse: see due_by()
    std::optional<double> so_far_;
    double first_pulse_so_far_ = 0.0;
    std::optional<PhasingMeasurement> measurement_;
};

// The line rates that stations use.
inline constexpr std::array<std::uint32_t, 6> k_standard_lines_per_minute = {60, 90, 100, 120, 180, 240};

// The line rate of lines `line_samples` long at `rate_hz`: `nominal` when
// within 1 % of it, else as measured.
double lines_per_minute_heard(std::uint32_t nominal, double line_samples, std::uint32_t rate_hz);

// Phasing looked for at several line rates at once, where the signal is
// mostly dark (as phasing lines are, and a chart's picture is not). The
// first rate whose train has enough pulses for a measurement is taken,
// and the others are passed over from then on until reset().
class PhasingMeters final : public FrequencyListener {
public:
    PhasingMeters(std::uint32_t rate_hz, double threshold_hz,
                  std::span<const std::uint32_t> lines_per_minute);

    void on_frequencies(std::span<const float> hz, std::uint64_t first) override;

    // The rate taken, and its period so far; latched until reset().
    struct Heard {
        std::uint32_t lines_per_minute = 0;
        double line_samples = 0.0;
        // The fitted middle of the train's first pulse, a frequency sample:
        // with line_samples, where each line of the phasing starts.
        double first_pulse_at = 0.0;
    };
    std::optional<Heard> heard_so_far() const;
    // The rate taken, 0 before one is.
    std::uint32_t rate_taken() const { return taken_ ? meters_[*taken_].lines_per_minute() : 0; }
    // At the rate taken, once its phasing is over; latched until reset().
    const std::optional<PhasingMeasurement>& measurement() const;
    void reset();

private:
    void take(std::span<const float> hz, std::uint64_t first);

    double threshold_hz_;
    double darkness_step_;      // of the level's running mean, a sample
    double darkness_ = 0.0;     // that mean, -1 black .. +1 white
    bool light_since_reset_ = true;
    std::vector<PhasingMeter> meters_;
    std::optional<std::size_t> taken_;
};

}  // namespace signals
