/*
 * Turns charts into facsimile audio, block by block, as a tone whose frequency follows the signal.
 * The layout first fixes in whole samples where each part of each chart begins; read then walks
 * these parts as segments and hands each stretch to a synthesiser, which asks a small function for
 * the phase step of every sample. The running phase, the sample position and the noise engine
 * carry over between calls, so the tone has no jumps at segment or block edges. With an active
 * channel the same phases pass through it before noise is added and the result clipped.
 */
#include "signals/synth/transmission.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "signals/dsp/demodulation.h"

namespace signals {

namespace {

// Products of units, sample rate and a clock scale near 10^9 do not fit in 64 bits.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t k_billion = 1'000'000'000;
constexpr std::int64_t k_max_clock_error_ppb = 100'000'000;  // 10 %
constexpr std::uint32_t k_min_rate_hz = 8'000;
constexpr std::uint32_t k_max_lines_per_minute = 1'000;
constexpr std::uint32_t k_stop_hz = 450;
constexpr std::uint32_t k_phasing_pulse_parts = 20;  // the pulse is 1/20 of the line
constexpr double k_noise_band_hz = 3'000.0;
constexpr double k_turn = 2.0 * std::numbers::pi;
constexpr std::size_t k_channel_run = 4096;  // samples through the channel at once

void check(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

// Throws std::invalid_argument at the first setting out of range. The floating-point tests are
// written as what must hold, so a NaN fails them.
void check_settings(const TransmissionSettings& settings) {
    check(settings.rate_hz >= k_min_rate_hz, "the sample rate must be 8,000 Hz or more");
    check(settings.lines_per_minute >= 1 && settings.lines_per_minute <= k_max_lines_per_minute,
          "lines per minute must be 1 to 1,000");
    check(settings.clock_error_ppb >= -k_max_clock_error_ppb &&
              settings.clock_error_ppb <= k_max_clock_error_ppb,
          "the transmitter's clock error must be within 100,000 ppm");
    // This also keeps the white tone's phase step under half a turn, so one correction a sample is
    // enough to wrap the phase.
    check(std::abs(settings.offset_hz) + k_white_hz < settings.rate_hz / 2.0,
          "the offset puts the tone above half the sample rate");
    check(settings.fading_depth >= 0.0 && settings.fading_depth <= 1.0,
          "the fading depth must be 0 to 1");
    check(settings.fading_period_ms > 0, "the fading period must be more than 0");
    check(settings.amplitude > 0.0 && settings.amplitude <= 1.0,
          "the amplitude must be more than 0 and at most 1");
    check(!settings.snr_db || std::isfinite(*settings.snr_db),
          "the signal-to-noise ratio must be a number");
    // Called only for its check: it throws for an index other than 576 or 288.
    start_signal_hz(settings.ioc);
}

}  // namespace

std::uint32_t start_signal_hz(std::uint32_t ioc) {
    check(ioc == 576 || ioc == 288, "the index of cooperation must be 576 or 288");
    return ioc == 576 ? 300 : 675;
}

// Linear from black at 0 to white at 255.
double grey_tone_hz(std::uint8_t grey) {
    return k_black_hz + (k_white_hz - k_black_hz) * grey / 255.0;
}

TransmissionLayout::TransmissionLayout(const TransmissionSettings& settings,
                                       std::span<const std::uint32_t> heights)
    : settings_(settings) {
    check_settings(settings);
    check(!heights.empty(), "a transmission needs a chart");
    const std::uint64_t lpm = settings.lines_per_minute;
    // Rounded down to whole lines: at 120 lines a minute, 30,000 ms and 30,400 ms both give 60
    // lines, and less than 500 ms gives none.
    const std::uint32_t phasing_lines =
        static_cast<std::uint32_t>(std::uint64_t{settings.phasing_ms} * lpm / k_units_per_line);

    // Positions add up in units of 1/lpm ms, of which a line is a whole number at every speed, and
    // become samples only at the end, so rounding does not build up from part to part.
    std::uint64_t next_start = 0;
    for (const std::uint32_t height : heights) {
        check(height > 0, "a chart needs at least one line");
        ChartUnits units;
        units.start = next_start;
        units.phasing = units.start + settings.start_ms * lpm;
        units.picture = units.phasing + phasing_lines * k_units_per_line;
        const std::uint64_t stop = units.picture + height * k_units_per_line;
        const std::uint64_t black = stop + settings.stop_ms * lpm;
        const std::uint64_t end = black + settings.black_ms * lpm;
        next_start = end + settings.gap_ms * lpm;

        // The exact units are kept beside the rounded samples, as line starts are worked out from
        // them later.
        units_.push_back(units);
        charts_.push_back({sample_at(units.start), sample_at(units.phasing),
                           sample_at(units.picture), sample_at(stop), sample_at(black),
                           sample_at(end), phasing_lines, height});
    }
}

std::uint64_t TransmissionLayout::sample_at(std::uint64_t units) const {
    const Wide scale = static_cast<Wide>(static_cast<std::int64_t>(k_billion) -
                                         settings_.clock_error_ppb);
    const Wide denominator = Wide{settings_.lines_per_minute} * 1000 * k_billion;
    const Wide numerator = Wide{units} * settings_.rate_hz * scale;
    return static_cast<std::uint64_t>((2 * numerator + denominator) / (2 * denominator));
}

// Worked out from the chart's start rather than the previous line. For the line after the last it
// gives the start of the stop signal, which ends the last line's segment.
std::uint64_t TransmissionLayout::line_start(std::size_t chart, std::uint32_t line) const {
    return sample_at(units_.at(chart).picture + std::uint64_t{line} * k_units_per_line);
}

std::uint64_t TransmissionLayout::phasing_line_start(std::size_t chart, std::uint32_t line) const {
    return sample_at(units_.at(chart).phasing + std::uint64_t{line} * k_units_per_line);
}

namespace {

// The pixel count must match exactly, because the picture segment later indexes rows without a
// check.
std::vector<std::uint32_t> heights_of(const std::vector<std::shared_ptr<const GreyImage>>& charts) {
    std::vector<std::uint32_t> heights;
    for (const auto& chart : charts) {
        check(chart && chart->width > 0 && chart->height > 0 &&
                  chart->pixels.size() == std::size_t{chart->width} * chart->height,
              "a chart needs a picture of at least one pixel");
        heights.push_back(chart->height);
    }
    return heights;
}

}  // namespace

// The heights are read from images_, as charts has been moved from. Members are initialised in the
// order the class declares them, so images_ must stay ahead of layout_, and layout_ ahead of
// segment_.
Transmission::Transmission(std::vector<std::shared_ptr<const GreyImage>> charts,
                           const TransmissionSettings& settings)
    : images_(std::move(charts)),
      layout_(settings, heights_of(images_)),
      phase_steps_(phase_steps_for(settings)),
      segment_(first_segment_of(Part::start, 0)),
      noise_engine_(settings.noise_seed) {
    if (settings.channel.active()) {
        channel_.emplace(settings.channel, settings.rate_hz, settings.amplitude, settings.offset_hz,
                         settings.noise_seed);
        phases_.resize(k_channel_run);
        envelopes_.resize(k_channel_run);
        received_.resize(k_channel_run);
    }
    if (settings.snr_db) {
        // White noise spreads over the band up to half the sample rate; the
        // part of its power inside 3 kHz is what the ratio counts.
        const double carrier_power = settings.amplitude * settings.amplitude / 2.0;
        // Example: amplitude 0.5 has power 0.125; at 20 dB the noise in 3 kHz is 0.00125. At
        // 11,025 Hz the whole band is 5,512.5 Hz, 1.8375 times as wide, so the variance is about
        // 0.0023 and sigma about 0.048.
        const double band_noise_power = carrier_power / std::pow(10.0, *settings.snr_db / 10.0);
        noise_sigma_ = std::sqrt(band_noise_power * (settings.rate_hz / 2.0) / k_noise_band_hz);
    }
}

// Segments include their begin and exclude their end. Phasing and picture have one segment a line,
// the other parts one each. A gap ends where the next chart starts, so it can be asked for only
// when another chart follows.
Transmission::Segment Transmission::first_segment_of(Part part, std::size_t chart,
                                                     std::uint32_t line) const {
    const ChartPositions& at = layout_.chart(chart);
    switch (part) {
        case Part::start: return {part, chart, 0, at.start, at.phasing};
        case Part::phasing:
            return {part, chart, line, layout_.phasing_line_start(chart, line),
                    layout_.phasing_line_start(chart, line + 1)};
        case Part::picture:
            return {part, chart, line, layout_.line_start(chart, line),
                    layout_.line_start(chart, line + 1)};
        case Part::stop: return {part, chart, 0, at.stop, at.black};
        case Part::black: return {part, chart, 0, at.black, at.end};
        case Part::gap: return {part, chart, 0, at.end, layout_.chart(chart + 1).start};
    }
    return {};
}

Transmission::Segment Transmission::next_segment() const {
    const std::size_t chart = segment_.chart;
    const ChartPositions& at = layout_.chart(chart);
    const std::uint32_t next_line = segment_.line + 1;
    switch (segment_.part) {
        case Part::start:
            // Phasing may have no lines and is then skipped; a picture has at least one, as the
            // layout checks.
            return at.phasing_lines > 0 ? first_segment_of(Part::phasing, chart)
                                        : first_segment_of(Part::picture, chart);
        case Part::phasing:
            return next_line < at.phasing_lines ? first_segment_of(Part::phasing, chart, next_line)
                                                : first_segment_of(Part::picture, chart);
        case Part::picture:
            return next_line < at.picture_lines ? first_segment_of(Part::picture, chart, next_line)
                                                : first_segment_of(Part::stop, chart);
        case Part::stop: return first_segment_of(Part::black, chart);
        case Part::black: return first_segment_of(Part::gap, chart);
        case Part::gap: return first_segment_of(Part::start, chart + 1);
    }
    return {};
}

namespace {

// floor(n * numerator / denominator) and its remainder for n = first,
// first + 1, ...: one division at the first, additions after it. Exact
// while numerator + denominator < 2^64, so that the remainders' sum cannot
// wrap.
class Quotients {
public:
    // The first product is taken in 128 bits, so a start far into the transmission does not
    // overflow.
    Quotients(std::uint64_t first, std::uint64_t numerator, std::uint64_t denominator)
        : step_(numerator / denominator),
          step_remainder_(numerator % denominator),
          denominator_(denominator),
          quotient_(static_cast<std::uint64_t>(Wide{first} * numerator / denominator)),
          remainder_(static_cast<std::uint64_t>(Wide{first} * numerator % denominator)) {}

    std::uint64_t quotient() const { return quotient_; }
    std::uint64_t remainder() const { return remainder_; }

    void next() {
        quotient_ += step_;
        remainder_ += step_remainder_;
        // Both remainders are below the denominator, so one subtraction is enough. For 1000 / 3
        // the quotients run 0, 333, 666, 1000, the carry coming at the third step.
        if (remainder_ >= denominator_) {
            remainder_ -= denominator_;
            ++quotient_;
        }
    }

private:
    std::uint64_t step_;
    std::uint64_t step_remainder_;
    std::uint64_t denominator_;
    std::uint64_t quotient_;
    std::uint64_t remainder_;
};

}  // namespace

// Radians a sample for each tone, worked out once so that the sample loops only look them up. The
// tuning offset shifts them all alike.
Transmission::PhaseSteps Transmission::phase_steps_for(const TransmissionSettings& settings) {
    const double radians_per_hz = k_turn / settings.rate_hz;
    const auto step = [&](double hz) { return radians_per_hz * (hz + settings.offset_hz); };
    PhaseSteps steps;
    steps.black = step(k_black_hz);
    steps.white = step(k_white_hz);
    steps.plain_start = step(start_signal_hz(settings.ioc));
    steps.plain_stop = step(k_stop_hz);
    for (std::size_t grey = 0; grey < steps.grey.size(); ++grey)
        steps.grey[grey] = step(grey_tone_hz(static_cast<std::uint8_t>(grey)));
    return steps;
}

// Calls next_step exactly once a sample, in order, which the callers' counting functions rely on.
// Each step applies after the sample is written, so the tone changes without a jump in phase.
template <typename NextStep>
void Transmission::synthesize_carrier(std::span<float> out, NextStep next_step) {
    if (channel_) return synthesize_through_channel(out, false, next_step);
    const TransmissionSettings& settings = layout_.settings();
    // The remainder of n x 1000 over this number is the place within the fading period. With
    // 10,000 ms at 11,025 Hz it is 110,250,000, and the remainder wraps every 110,250 samples, or
    // 10 seconds.
    const std::uint64_t period = std::uint64_t{settings.fading_period_ms} * settings.rate_hz;
    Quotients fading(next_sample_, 1000, period);
    double phase = phase_;
    for (float& sample : out) {
        const double value =
            settings.amplitude * fading_gain(fading.remainder(), period) * std::sin(phase);
        fading.next();
        phase += next_step();
        // Kept within a turn, so that its precision never wears away.
        if (phase >= k_turn) phase -= k_turn;
        // A negative tuning offset larger than the tone makes the step negative.
        if (phase < 0.0) phase += k_turn;
        sample = add_noise_and_clip(value);
    }
    phase_ = phase;
}

// Does the work of synthesize_carrier with phase and envelope kept apart, as the channel needs
// both. The buffers hold k_channel_run samples, so longer output goes through in runs.
template <typename NextStep>
void Transmission::synthesize_through_channel(std::span<float> out, bool silent,
                                              NextStep next_step) {
    const TransmissionSettings& settings = layout_.settings();
    const std::uint64_t period = std::uint64_t{settings.fading_period_ms} * settings.rate_hz;
    for (std::size_t done = 0; done < out.size(); done += k_channel_run) {
        const std::size_t count = std::min(k_channel_run, out.size() - done);
        // next_sample_ moves on only after read gets the whole stretch back, so the samples
        // already done are added here.
        Quotients fading(next_sample_ + done, 1000, period);
        double phase = phase_;
        for (std::size_t i = 0; i < count; ++i) {
            phases_[i] = phase;
            // Silence is a zero envelope, not a skipped call, so the channel still takes in every
            // sample.
            envelopes_[i] =
                silent ? 0.0 : settings.amplitude * fading_gain(fading.remainder(), period);
            fading.next();
            phase += next_step();
            if (phase >= k_turn) phase -= k_turn;
            if (phase < 0.0) phase += k_turn;
        }
        phase_ = phase;
        channel_->process(std::span(phases_).first(count), std::span(envelopes_).first(count),
                          std::span(received_).first(count));
        for (std::size_t i = 0; i < count; ++i)
            out[done + i] = add_crash_noise_and_clip(received_[i]);
    }
}

// A raised cosine from 1 down to 1 - depth and back: with depth 0.4 the gain is 1 at the start of
// a period, 0.8 at a quarter and 0.6 at the half.
double Transmission::fading_gain(std::uint64_t into_period, std::uint64_t period) const {
    const TransmissionSettings& settings = layout_.settings();
    if (settings.fading_depth == 0.0) return 1.0;
    const double cycle = static_cast<double>(into_period) / static_cast<double>(period);
    return 1.0 - settings.fading_depth * (1.0 - std::cos(k_turn * cycle)) / 2.0;
}

double Transmission::noise() { return noise_sigma_ * noise_(noise_engine_); }

float Transmission::add_noise_and_clip(double value) {
    // One draw a sample, in order, so the noise does not depend on the caller's block sizes;
    // without noise the engine is not touched.
    if (noise_sigma_ > 0.0) value += noise();
    if (std::abs(value) > 1.0) {
        value = std::clamp(value, -1.0, 1.0);
        ++clipped_;
    }
    return static_cast<float>(value);
}

// Needs the channel to exist. The crash is drawn for every sample, as its timing counts these
// calls.
float Transmission::add_crash_noise_and_clip(double value) {
    const double crash = channel_->next_crash();
    if (noise_sigma_ > 0.0) value += noise();
    value += crash;
    if (std::abs(value) > 1.0) {
        value = std::clamp(value, -1.0, 1.0);
        // A clipped sample counts against the crash whenever one is sounding, even if the signal
        // alone would have clipped.
        ++(crash != 0.0 ? clipped_in_crashes_ : clipped_);
    }
    return static_cast<float>(value);
}

// Fills the whole block except at the end of the transmission, where it returns fewer samples, and
// then 0.
std::size_t Transmission::read(std::span<float> out) {
    const std::uint64_t length = layout_.length_samples();
    std::size_t count = 0;
    // The inner loop also steps over segments of no length, such as a part set to 0 ms.
    while (count < out.size() && next_sample_ < length) {
        while (next_sample_ >= segment_.end) segment_ = next_segment();
        // A stretch stops at the segment's end, so each synthesiser deals with one part or line.
        const auto run = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size() - count, segment_.end - next_sample_));
        synthesize_segment(out.subspan(count, run));
        count += run;
        next_sample_ += run;
    }
    return count;
}

void Transmission::synthesize_segment(std::span<float> out) {
    // A block may begin in the middle of a segment, so counters start from this offset, not from
    // 0.
    const std::uint64_t into = next_sample_ - segment_.begin;
    const std::uint64_t length = segment_.end - segment_.begin;
    switch (segment_.part) {
        case Part::start:
            if (layout_.settings().start_signal == StartSignal::plain_tone)
                return synthesize_carrier(out, [this] { return phase_steps_.plain_start; });
            return synthesize_alternation(out, start_signal_hz(layout_.settings().ioc));
        case Part::phasing:
            // White for the first twentieth of the line: of 5,512 samples, 0 to 275 are white,
            // since 275 x 20 is below 5,512 and 276 x 20 is not.
            return synthesize_carrier(out, [this, at = into, length]() mutable {
                return at++ * k_phasing_pulse_parts < length ? phase_steps_.white
                                                               : phase_steps_.black;
            });
        case Part::picture: {
            const GreyImage& image = *images_[segment_.chart];
            const std::uint8_t* row = &image.pixels[std::size_t{segment_.line} * image.width];
            // The column is floor(sample x width / length). With 1,800 pixels over 5,513 samples,
            // samples 0 to 3 read column 0 and sample 5,512 reads 1,799; as the sample is below
            // the length, the column stays inside the row.
            Quotients x(into, image.width, length);
            return synthesize_carrier(out, [this, row, &x] {
                const double step = phase_steps_.grey[row[x.quotient()]];
                x.next();
                return step;
            });
        }
        case Part::stop:
            if (layout_.settings().stop_signal == StopSignal::plain_tone)
                return synthesize_carrier(out, [this] { return phase_steps_.plain_stop; });
            return synthesize_alternation(out, k_stop_hz);
        case Part::black: return synthesize_carrier(out, [this] { return phase_steps_.black; });
        case Part::gap:
            // The second path may still bring the chart's last moment.
            if (channel_) return synthesize_through_channel(out, true, [] { return 0.0; });
            // A gap has no tone but still carries the noise, and phase_ stays as it was for the
            // next chart.
            for (float& sample : out) sample = add_noise_and_clip(0.0);
            return;
    }
}

// Switches between black and white at the given rate. At 300 Hz and 11,025 Hz a half period is
// 18.375 samples, so samples 0 to 18 are black and 19 to 36 white; the fraction carries on and the
// rate stays exact.
void Transmission::synthesize_alternation(std::span<float> out, std::uint32_t alternation_hz) {
    // Half periods of the alternation on the transmitter's clock, black first.
    const TransmissionSettings& settings = layout_.settings();
    const auto scale =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(k_billion) - settings.clock_error_ppb);
    // Counted from the segment's begin, so that a new block does not restart the pattern. At 675
    // Hz or less and a 32-bit sample rate, numerator and denominator together stay below 2^64, as
    // Quotients requires.
    Quotients halves(next_sample_ - segment_.begin, std::uint64_t{2} * alternation_hz * k_billion,
                     std::uint64_t{settings.rate_hz} * scale);
    synthesize_carrier(out, [this, &halves] {
        const bool black = halves.quotient() % 2 == 0;
        halves.next();
        return black ? phase_steps_.black : phase_steps_.white;
    });
}

}  // namespace signals
