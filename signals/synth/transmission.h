// A standard radiofax transmission synthesized from pictures, as audio.
//
// Each chart is sent as: the start signal (the tone alternating black and
// white 300 times a second for IOC 576, 675 times for IOC 288), phasing
// lines (black, with a white pulse over the first 5 % of each line), one
// line for each picture row, the stop signal (alternating 450 times a
// second), then black. Several charts
// follow one another with a gap of no carrier between them.
//
// Positions are exact. Every duration is counted on the transmitter's
// clock, in units of 1 / (1000 * lines_per_minute) s, so that milliseconds
// and whole lines are both integers. The transmitter's clock may be off
// by `clock_error_ppb`: a span of its time lasts (1 - ppb * 1e-9) as long
// in the recording. Transmitter time u lands on sample
//   round(u * rate_hz * (1e9 - ppb) / (1000 * lines_per_minute * 1e9)),
// halves rounded up. A part or a line covers the samples from its start's
// sample up to the next one's.
//
// The audio is generated block by block as it is read: besides the
// pictures the stream holds a few numbers, whatever its length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "signals/sources/sample_stream.h"
#include "signals/synth/hf_channel.h"

namespace signals {

// Grey levels row by row, 0 black to 255 white.
struct GreyImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return pixels[std::size_t{y} * width + x];
    }
};

// The start and stop signals' kinds.
enum class StartSignal {
    alternating,  // black and white, 300 (IOC 576) or 675 (IOC 288) times a second
    plain_tone,   // an unmodulated 300 or 675 Hz audio tone, as some transmitters send
};
enum class StopSignal {
    alternating,  // black and white, 450 times a second
    plain_tone,   // an unmodulated 450 Hz audio tone
};

// The start signal's frequency for an index of cooperation: 300 Hz for
// 576, 675 Hz for 288. Throws std::invalid_argument for another.
std::uint32_t start_signal_hz(std::uint32_t ioc);

struct TransmissionSettings {
    std::uint32_t rate_hz = 11'025;
    std::uint32_t lines_per_minute = 120;
    // The index of cooperation, which only the start signal tells: a row
    // of any width is stretched over its line.
    std::uint32_t ioc = 576;
    StartSignal start_signal = StartSignal::alternating;
    StopSignal stop_signal = StopSignal::alternating;
    std::uint32_t start_ms = 5'000;
    // As many whole phasing lines as fit.
    std::uint32_t phasing_ms = 30'000;
    std::uint32_t stop_ms = 5'000;
    std::uint32_t black_ms = 10'000;
    std::uint32_t gap_ms = 0;  // between charts: no carrier, only the noise
    // Positive: the transmitter's clock runs fast, its lines come short.
    std::int64_t clock_error_ppb = 0;
    // White Gaussian noise, its power in a 3 kHz band this far below the
    // unfaded carrier's. None: no noise.
    std::optional<double> snr_db;
    std::uint64_t noise_seed = 1;
    // The radio's tuning error: every tone arrives this much higher.
    double offset_hz = 0.0;
    // Slow fading: the carrier's amplitude swings between 1 and
    // 1 - fading_depth of itself, once every fading_period_ms.
    double fading_depth = 0.0;
    std::uint32_t fading_period_ms = 8'000;
    double amplitude = 0.25;  // of the unfaded carrier, full scale 1
    // An HF path between the transmitter and the radio, and the radio's
    // drift; its random parts are seeded from noise_seed too.
    ChannelSettings channel;
};

// The first sample of each part of one chart.
struct ChartPositions {
    std::uint64_t start = 0;
    std::uint64_t phasing = 0;
    std::uint64_t picture = 0;
    std::uint64_t stop = 0;
    std::uint64_t black = 0;
    std::uint64_t end = 0;  // one past the chart's last sample
    std::uint32_t phasing_lines = 0;
    std::uint32_t picture_lines = 0;
};

// Where everything lands, from the settings and the charts' heights alone.
class TransmissionLayout {
public:
    // Throws std::invalid_argument for settings that cannot be sent.
    TransmissionLayout(const TransmissionSettings& settings, std::span<const std::uint32_t> heights);

    const TransmissionSettings& settings() const { return settings_; }
    std::size_t chart_count() const { return charts_.size(); }
    const ChartPositions& chart(std::size_t index) const { return charts_.at(index); }
    // The first sample of picture line `line` of a chart; line ==
    // picture_lines gives the stop signal's first sample.
    std::uint64_t line_start(std::size_t chart, std::uint32_t line) const;
    std::uint64_t phasing_line_start(std::size_t chart, std::uint32_t line) const;
    std::uint64_t length_samples() const { return charts_.back().end; }

private:
    struct ChartUnits {
        std::uint64_t start = 0;
        std::uint64_t phasing = 0;
        std::uint64_t picture = 0;
    };
    // A line lasts 60 / lines_per_minute s.
    static constexpr std::uint64_t k_units_per_line = 60'000;

    std::uint64_t sample_at(std::uint64_t units) const;

    TransmissionSettings settings_;
    std::vector<ChartUnits> units_;
    std::vector<ChartPositions> charts_;
};

class Transmission final : public SampleStream {
public:
    // Throws std::invalid_argument for settings that cannot be sent or an
    // empty picture.
    Transmission(std::vector<std::shared_ptr<const GreyImage>> charts,
                 const TransmissionSettings& settings);

    std::uint32_t rate_hz() const override { return layout_.settings().rate_hz; }
    std::size_t read(std::span<float> out) override;
    std::optional<std::uint64_t> length_samples() const override { return layout_.length_samples(); }

    const TransmissionLayout& layout() const { return layout_; }
    // Samples that the noise drove past full scale, clipped to it; those
    // within static crashes, which are meant to be, apart.
    std::uint64_t clipped_samples() const { return clipped_; }
    std::uint64_t clipped_in_crashes() const { return clipped_in_crashes_; }

private:
    enum class Part { start, phasing, picture, stop, black, gap };
    // The run of samples being generated: a part, or one line of one.
    struct Segment {
        Part part = Part::start;
        std::size_t chart = 0;
        std::uint32_t line = 0;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    // The radians the carrier turns in a sample at each tone, the tuning
    // offset included.
    struct PhaseSteps {
        double black = 0.0;
        double white = 0.0;
        double plain_start = 0.0;
        double plain_stop = 0.0;
        std::array<double, 256> grey{};  // by grey level
    };

    static PhaseSteps phase_steps_for(const TransmissionSettings& settings);
    Segment first_segment_of(Part part, std::size_t chart, std::uint32_t line = 0) const;
    Segment next_segment() const;
    // Samples from next_sample_ on, all within segment_.
    void synthesize_segment(std::span<float> out);
    void synthesize_alternation(std::span<float> out, std::uint32_t alternation_hz);
    // The carrier, each sample's phase step from next_step().
    template <typename NextStep>
    void synthesize_carrier(std::span<float> out, NextStep next_step);
    // The same through the HF path: the carrier's phase and envelope
    // (silent: none) sample by sample, then the channel.
    template <typename NextStep>
    void synthesize_through_channel(std::span<float> out, bool silent, NextStep next_step);
    // `into_period`: the sample's place in the fading period, in
    // thousandths of a sample.
    double fading_gain(std::uint64_t into_period, std::uint64_t period) const;
    // Out of line, so that add_noise_and_clip is small enough to inline
    // into the sample loops.
    [[gnu::noinline]] double noise();
    float add_noise_and_clip(double value);
    float add_crash_noise_and_clip(double value);

    std::vector<std::shared_ptr<const GreyImage>> images_;
    TransmissionLayout layout_;
    PhaseSteps phase_steps_;
    Segment segment_;
    std::uint64_t next_sample_ = 0;
    double phase_ = 0.0;  // of the carrier, radians
    double noise_sigma_ = 0.0;
    std::mt19937_64 noise_engine_;
    std::normal_distribution<double> noise_{0.0, 1.0};
    std::uint64_t clipped_ = 0;
    std::uint64_t clipped_in_crashes_ = 0;
    std::optional<HfChannel> channel_;
    // The channel's input and output for a run of samples.
    std::vector<double> phases_;
    std::vector<double> envelopes_;
    std::vector<double> received_;
};

// The grey level's tone: 1500 Hz black to 2300 Hz white, linearly.
double grey_tone_hz(std::uint8_t grey);

}  // namespace signals
