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
// in a row bring no pulse where one was due.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "signals/dsp/demodulation.h"

namespace signals {

struct PhasingMeasurement {
    double line_samples = 0.0;   // the line period, in demodulator output samples
    std::uint32_t pulses = 0;    // pulses in the fit
    std::uint32_t rejected = 0;  // pulses heard but left out of it
    double residual_rms_samples = 0.0;
    std::uint64_t ended_at = 0;  // output sample at which phasing was found over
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
    // Listens afresh, for the next chart.
    void reset();

private:
    struct Pulse {
        std::int64_t line = 0;  // counted from the train's first pulse
        double at = 0.0;        // output sample of the pulse's middle
    };

    void take(float hz, std::uint64_t index);
    void peak_ended();
    double edge_near(double expected, bool rising) const;
    double history(std::uint64_t index) const;
    void pulse_heard(double at);
    void check_for_end(std::uint64_t index);
    void finish(std::uint64_t index);

    double threshold_hz_;
    double nominal_line_samples_;
    double tolerance_samples_;

    // The matched filter: the last pulse-length of scaled samples.
    std::vector<float> window_;
    std::vector<float> history_;  // the scaled samples, by index modulo its size
    std::size_t window_next_ = 0;
    std::size_t window_filled_ = 0;
    double window_sum_ = 0.0;
    // The filter's current peak: its outputs while above the level halfway
    // between black and white, from the sample at peak_origin_ on.
    std::vector<double> peak_;
    std::uint64_t peak_origin_ = 0;

    std::vector<Pulse> train_;
    std::optional<PhasingMeasurement> measurement_;
};

}  // namespace signals
