// What an HF path and the radio do to a transmission before it reaches
// the audio: two paths that fade independently, a steady carrier in the
// passband, the radio's tuning drifting, and static crashes.
//
// The transmission is taken in its analytic form, sample by sample its
// phase and its envelope, so that the delayed path is the same signal a
// fraction of a sample earlier (the phase interpolated, which is exact for
// a tone whose phase advances in straight steps between samples) and the
// drift a rotation of the whole. The real audio is the imaginary part, so
// that a path that does nothing gives back amplitude x sin(phase), as the
// plain transmission writes it.
//
// Each path's gain is a complex Gaussian process with a Gaussian Doppler
// spectrum (a Rayleigh-fading amplitude), the two of equal mean power and
// together of unit power, so that the signal-to-noise ratio holds for the
// signal as received on average. Everything random is drawn from engines
// seeded from one seed: the same seed gives the same audio.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace signals {

// Two paths, the second `delay_ms` after the first, each fading with a
// Doppler spread (twice the Gaussian spectrum's standard deviation) of
// `doppler_spread_hz`.
struct PathModel {
    double delay_ms = 0.0;
    double doppler_spread_hz = 0.0;
};

enum class PathCondition { good, moderate, poor, flutter };
PathModel path_model(PathCondition condition);

struct SteadyCarrier {
    double hz = 0.0;  // where a radio tuned right hears it
    double db = 0.0;  // its power relative to the unfaded signal's
};

struct ChannelSettings {
    std::optional<PathModel> paths;
    // Static crashes: bursts of noise far above the signal, arriving at
    // random, this many a second on average.
    double crashes_per_second = 0.0;
    std::optional<SteadyCarrier> carrier;
    // The radio's tuning error grows by this much a minute.
    double drift_hz_per_minute = 0.0;

    bool active() const {
        return paths || crashes_per_second != 0.0 || carrier || drift_hz_per_minute != 0.0;
    }
};

// A complex gain of unit mean power whose spectrum is a Gaussian of
// standard deviation `sigma_hz`: white Gaussian samples at a low rate,
// shaped by a Gaussian filter and interpolated in straight lines to the
// audio rate.
class FadingGain {
public:
    FadingGain(std::uint32_t rate_hz, double sigma_hz, double power, std::seed_seq& seed);
    // The gain at the next audio sample.
    std::complex<double> next();

private:
    void advance();

    std::mt19937_64 engine_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    std::vector<double> taps_;
    std::vector<std::complex<double>> white_;  // the last taps_.size(), by index modulo it
    std::size_t white_next_ = 0;
    std::uint32_t samples_per_step_ = 1;
    std::uint32_t into_step_ = 0;
    double scale_ = 1.0;
    std::complex<double> from_{};
    std::complex<double> to_{};
};

// Crashes as a Poisson process: each a burst of white noise that starts at
// once, 20 to 30 dB above the signal in a 3 kHz band, and dies away within
// a few milliseconds.
class StaticCrashes {
public:
    StaticCrashes(std::uint32_t rate_hz, double per_second, double signal_power,
                  std::seed_seq& seed);
    // The crash noise at the next audio sample (0 between crashes).
    double next();

private:
    void schedule();

    std::uint32_t rate_hz_;
    double mean_gap_samples_;
    double band_power_scale_;  // white noise variance for a unit 3 kHz band power
    double signal_power_;
    std::mt19937_64 engine_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    std::uniform_real_distribution<double> uniform_{0.0, 1.0};
    std::uint64_t until_next_ = 0;  // samples before the next crash begins
    double level_ = 0.0;            // of the crash in progress, its standard deviation
    double decay_ = 0.0;            // the level's factor per sample
    double cutoff_ = 0.0;           // the crash is over below this level
};

class HfChannel {
public:
    // `amplitude`: the unfaded signal's, for the carrier's and the crashes'
    // levels; `offset_hz`: the radio's tuning error, which the carrier
    // shares, as it is heard through the same radio. Throws std::invalid_argument for settings
    // that cannot be made.
    HfChannel(const ChannelSettings& settings, std::uint32_t rate_hz, double amplitude,
              double offset_hz, std::uint64_t seed);

    // Audio from the transmission's next samples: out[i] from phase[i] and
    // envelope[i], all three of the same size.
    void process(std::span<const double> phase, std::span<const double> envelope,
                 std::span<double> out);
    // The crash noise at the next sample (0 between crashes), added after
    // the paths, as the receiver's own noise is.
    double next_crash() { return crashes_ ? crashes_->next() : 0.0; }

private:
    // The transmission delay_whole_ + delay_fraction_ samples before
    // sample `n`, whose phase and envelope are remembered.
    std::complex<double> delayed(std::uint64_t n) const;

    // The delayed path: the transmission's recent phases and envelopes, by
    // sample modulo their size, and the delay as whole samples and a fraction.
    std::vector<double> past_phase_;
    std::vector<double> past_envelope_;
    std::uint64_t next_sample_ = 0;
    std::uint64_t delay_whole_ = 0;
    double delay_fraction_ = 0.0;
    std::optional<FadingGain> first_gain_;
    std::optional<FadingGain> second_gain_;

    double carrier_amplitude_ = 0.0;
    double carrier_phase_ = 0.0;
    double carrier_step_ = 0.0;
    // The drift turns the audio by drift_turn_ x n (n - 1) / 2 radians at
    // sample n: its frequency grows by the same amount every sample.
    double drift_turn_ = 0.0;
    std::optional<StaticCrashes> crashes_;
};

}  // namespace signals
