#include "host/recorder/chart_recorder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "host/recorder/pixel_row.h"

namespace host {

namespace {

// The recorder's demodulation keeps this much of itself: the picture's
// first lines are made once phasing is found over, two lines and a bit
// later, at a minute's 60 lines a second each.
constexpr double k_ring_seconds = 6.0;

}  // namespace

std::uint32_t chart_width(std::uint32_t ioc) {
    return static_cast<std::uint32_t>(std::floor(ioc * std::numbers::pi));
}

std::unique_ptr<signals::ChartSignals> chart_signals_for(signals::DemodulatedSource& source,
                                                        const RecorderSettings& settings) {
    const signals::Hearing hearing{source.output_rate_hz(), source.input_rate_hz() / source.output_rate_hz(),
                                   settings.offset_hz};
    auto heard = std::make_unique<signals::ChartSignals>(
        hearing, settings.threshold_hz,
        settings.lines_per_minute ? std::span<const std::uint32_t>(&*settings.lines_per_minute, 1)
                                  : std::span<const std::uint32_t>(signals::k_standard_lines_per_minute));
    source.add_listener(heard.get());
    source.add_audio_listener(heard.get());
    return heard;
}

ChartRecorder::ChartRecorder(signals::DemodulatedSource& source, const signals::ChartSignals& signals,
                             RecordedChartSink& sink, RecorderSettings settings)
    : source_(source),
      sink_(sink),
      settings_(std::move(settings)),
      decimation_(source.input_rate_hz() / source.output_rate_hz()),
      signals_(signals),
      starts_seen_(signals.starts()),
      stops_seen_(signals.stops()),
      phasings_seen_(signals.phasings()),
      demodulator_(source.input_rate_hz(), settings_.offset_hz),
      ring_(std::bit_ceil(static_cast<std::size_t>(k_ring_seconds * demodulator_.output_rate_hz()))),
      ring_mask_(ring_.size() - 1),
      pending_ioc_(settings_.ioc.value_or(576)) {
    source_.add_audio_listener(this);
}

void ChartRecorder::on_audio(std::span<const float> samples, std::uint64_t) {
    follow_signals();
    demodulated_.resize(demodulator_.max_outputs(samples.size()));
    const std::size_t count = demodulator_.process(samples, demodulated_);
    for (std::size_t i = 0; i < count; ++i) ring_[(wide_produced_ + i) & ring_mask_] = demodulated_[i];
    wide_produced_ += count;
    if (state_ == State::recording) make_rows();
}

void ChartRecorder::follow_signals() {
    if (signals_.stops() > stops_seen_) {
        stops_seen_ = signals_.stops();
        const auto at = static_cast<double>(signals_.last_stop()->began_at * decimation_);
        if (state_ == State::recording && at > picture_start_) end_chart(ChartEnd::stop_signal, at);
        if (state_ == State::started) state_ = State::waiting;
    }
    if (signals_.starts() > starts_seen_) {
        starts_seen_ = signals_.starts();
        const signals::StartHeard& heard = *signals_.last_start();
        if (state_ == State::recording) {
            end_chart(ChartEnd::next_start, static_cast<double>(heard.began_at * decimation_));
        }
        pending_ioc_ = settings_.ioc.value_or(heard.ioc);
        pending_ioc_heard_ = !settings_.ioc;
        pending_start_sample_ = heard.began_at * decimation_;
        state_ = State::started;
    }
    // A chart's picture can hold what looks like phasing for a few lines
    // (a white gap between black strokes, line after line): within a chart
    // only a start signal or a stop signal ends it.
    if (signals_.phasings() > phasings_seen_) {
        phasings_seen_ = signals_.phasings();
        const signals::PhasingMeasurement& phasing = *signals_.last_phasing();
        // Its start signal, when one was heard, came before it.
        const bool after_start = !pending_start_sample_ ||
                                 phasing.line_start(0) * decimation_ > static_cast<double>(*pending_start_sample_);
        if (state_ != State::recording && after_start) begin_chart(phasing);
    }
}

void ChartRecorder::begin_chart(const signals::PhasingMeasurement& phasing) {
    const std::uint32_t rate_hz = source_.output_rate_hz();
    line_samples_ = phasing.line_samples * decimation_;
    picture_start_ = phasing.line_start(phasing.last_line + 1) * decimation_;
    if (state_ == State::started && pending_start_sample_) {
        start_sample_ = *pending_start_sample_;
    } else {
        start_sample_ = static_cast<std::uint64_t>(std::max(0.0, phasing.line_start(0) * decimation_));
        pending_ioc_ = settings_.ioc.value_or(576);
        pending_ioc_heard_ = false;
    }
    pending_start_sample_.reset();

    facts_ = {};
    facts_.start_seconds = static_cast<double>(start_sample_) / source_.input_rate_hz();
    facts_.lines_per_minute =
        signals::lines_per_minute_heard(phasing.lines_per_minute, phasing.line_samples, rate_hz);
    if (facts_.lines_per_minute == phasing.lines_per_minute) {
        const double nominal = 60.0 * rate_hz / phasing.lines_per_minute;
        facts_.clock_error_ppm = (nominal / phasing.line_samples - 1.0) * 1e6;
    }
    facts_.ioc = pending_ioc_;
    facts_.ioc_heard = pending_ioc_heard_;
    facts_.width = chart_width(pending_ioc_);
    facts_.offset_hz = settings_.offset_hz;
    try {
        rows_ = std::make_shared<RowSpool>(settings_.spool_dir, facts_.width);
    } catch (const RowSpoolError&) {
        // No room for the rows: the program's chart is saved without it.
        state_ = State::waiting;
        return;
    }
    row_.assign(facts_.width, 0);
    lines_made_ = 0;
    state_ = State::recording;
}

void ChartRecorder::end_chart(ChartEnd end, std::optional<double> at_input_sample) {
    if (at_input_sample) {
        // The signal that ended it is heard from the first block (of a
        // 20th of a second) it fills: a block early at most.
        const double block = source_.input_rate_hz() / double{signals::k_tone_blocks_per_second};
        const double lines = std::floor((*at_input_sample - picture_start_ + block) / line_samples_);
        rows_->keep(static_cast<std::uint64_t>(std::max(0.0, lines)));
    }
    facts_.lines = rows_->rows();
    facts_.end = end;
    RecordedChart chart;
    chart.facts = facts_;
    chart.rows = rows_;
    chart.start_sample = start_sample_;
    chart.end_sample = static_cast<std::uint64_t>(
        std::max(0.0, line_start(rows_->rows())));
    state_ = State::waiting;
    sink_.chart_recorded(chart);
}

void ChartRecorder::finish(ChartEnd end) {
    follow_signals();
    if (state_ != State::recording) return;
    // Silence as long as the filters' delay brings their last outputs out.
    std::vector<float> silence(demodulator_.lookahead_samples(), 0.0f);
    demodulated_.resize(demodulator_.max_outputs(silence.size()));
    const std::size_t count = demodulator_.process(silence, demodulated_);
    for (std::size_t i = 0; i < count; ++i) ring_[(wide_produced_ + i) & ring_mask_] = demodulated_[i];
    wide_produced_ += count;
    make_rows();
    end_chart(end, std::nullopt);
}

void ChartRecorder::make_rows() {
    const double decimation = demodulator_.decimation();
    while (true) {
        // The line's last pixel reaches the wide sample after its end.
        const double end = line_start(lines_made_ + 1) / decimation;
        if (end + 2.0 > static_cast<double>(wide_produced_)) return;
        make_row(lines_made_);
        try {
            rows_->append(row_);
        } catch (const RowSpoolError&) {
            // The disk is full: the chart ends with the rows it has.
            end_chart(ChartEnd::no_room, std::nullopt);
            return;
        }
        ++lines_made_;
    }
}

// Each pixel is the mean over its slot of the frequency, the wide samples
// joined by straight lines: the integral from the slot's start to its end,
// over its length.
void ChartRecorder::make_row(std::uint64_t line) {
    const double decimation = demodulator_.decimation();
    const double first = line_start(line) / decimation;
    const double step = line_samples_ / decimation / facts_.width;
    const auto oldest = static_cast<double>(wide_produced_ > ring_.size() ? wide_produced_ - ring_.size() : 0);
    if (first < oldest) {
        // Gone from the ring before phasing was found over: blank paper.
        std::fill(row_.begin(), row_.end(), std::uint8_t{255});
        return;
    }
    // The line's samples, and the integral from the first to each.
    const auto k0 = static_cast<std::uint64_t>(std::max(0.0, std::floor(first)));
    const auto last = static_cast<std::uint64_t>(first + facts_.width * step) + 1;
    line_hz_.resize(last - k0 + 1);
    line_integral_.resize(line_hz_.size());
    double integral = 0.0;
    for (std::size_t i = 0; i < line_hz_.size(); ++i) {
        line_hz_[i] = wide_hz(k0 + i);
        if (i > 0) integral += (line_hz_[i - 1] + line_hz_[i]) / 2.0;
        line_integral_[i] = integral;
    }
    make_pixels({line_hz_.data(), line_integral_.data(), static_cast<double>(k0), first, step},
                {signals::k_black_hz, signals::k_white_hz, settings_.threshold_hz, settings_.bilevel},
                row_);
}

}  // namespace host
