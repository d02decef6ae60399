// The station's chart, made beside the program from the same signal, as a
// modern receiver makes it: every line of the picture as one row of
// IOC x pi pixels in grey, its left edge where the station put it, for
// as many lines as the station sends.
//
// The recorder listens to the demodulated source as the stop-signal
// detector does. It hears the start signal (and from it the IOC), times
// the phasing lines' pulses by both edges and fits them to whole lines
// (which gives the line period and where each line starts), then makes
// each line's row from a demodulation of its own: each pixel is the tone
// averaged over the pixel's own slot of the line, 1,500 Hz black (0) to
// 2,300 Hz white (255). Every position comes from the measured period by
// exact arithmetic, so that the 3,000th line starts where the first led
// it to. A chart ends at its stop signal, at the next chart's start
// signal or phasing, or where the signal ends.
//
// Rows go to a spool file as they come; the chart, when it ends, goes to
// the sink with its spool and its facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/recorder/chart_demodulator.h"
#include "host/recorder/chart_facts.h"
#include "host/recorder/row_spool.h"
#include "signals/detectors/chart_signals.h"
#include "signals/dsp/demodulation.h"
#include "signals/sources/demodulated_source.h"

namespace host {

// The chart's pixels for an IOC: IOC x pi of them a line.
std::uint32_t chart_width(std::uint32_t ioc);

struct RecordedChart {
    ChartFacts facts;
    std::shared_ptr<const RowSpool> rows;
    // Where it began and ended, in the source's input samples.
    std::uint64_t start_sample = 0;
    std::uint64_t end_sample = 0;
};

class RecordedChartSink {
public:
    virtual ~RecordedChartSink() = default;
    virtual void chart_recorded(const RecordedChart& chart) = 0;
};

struct RecorderSettings {
    std::optional<std::uint32_t> lines_per_minute;  // --lpm N; unset: every standard rate
    std::optional<std::uint32_t> ioc;               // --ioc N; unset: from the start signal
    bool bilevel = false;                           // --bilevel: black or white at the threshold
    double threshold_hz = signals::k_centre_hz;
    double offset_hz = 0.0;                         // the demodulator's tuning offset
    std::filesystem::path spool_dir;                // where the rows wait
};

// The signals the recorder follows: those its settings ask for (the rate
// or every standard one), listening to `source`.
std::unique_ptr<signals::ChartSignals> chart_signals_for(signals::DemodulatedSource& source,
                                                        const RecorderSettings& settings);

class ChartRecorder final : public signals::AudioListener {
public:
    // Listens to `source` from now on, and follows what `signals` hears in
    // it (a block behind). Throws RowSpoolError.
    ChartRecorder(signals::DemodulatedSource& source, const signals::ChartSignals& signals,
                  RecordedChartSink& sink, RecorderSettings settings);
    ChartRecorder(const ChartRecorder&) = delete;
    ChartRecorder& operator=(const ChartRecorder&) = delete;

    void on_audio(std::span<const float> samples, std::uint64_t first) override;

    // The signal has ended (or the run is asked to end): the chart in
    // reception is made up to its last whole line and handed over.
    void finish(ChartEnd end);

    enum class State {
        waiting,    // for a start signal or phasing
        started,    // a start signal heard: for its phasing
        recording,  // phasing measured: rows come
    };
    State state() const { return state_; }
    // The chart being recorded, or the last one; null before the first.
    // Its facts so far: the rows in it, the rate and IOC.
    const RowSpool* rows() const { return rows_.get(); }
    const ChartFacts& facts() const { return facts_; }
    // Where the chart in reception began, in input samples.
    std::optional<std::uint64_t> recording_since() const {
        if (state_ != State::recording) return std::nullopt;
        return start_sample_;
    }
    // The IOC that the next chart will have (the start signal's, once heard).
    std::uint32_t ioc() const { return pending_ioc_; }

private:
    // What the signals heard since the last look.
    void follow_signals();
    void begin_chart(const signals::PhasingMeasurement& phasing);
    void end_chart(ChartEnd end, std::optional<double> at_input_sample);
    void make_rows();
    void make_row(std::uint64_t line);
    // The input sample at which picture line `line` starts.
    double line_start(std::uint64_t line) const {
        return picture_start_ + static_cast<double>(line) * line_samples_;
    }
    float wide_hz(std::uint64_t index) const { return ring_[index & ring_mask_]; }

    signals::DemodulatedSource& source_;
    RecordedChartSink& sink_;
    RecorderSettings settings_;
    std::uint32_t decimation_;  // of the source's frequencies

    const signals::ChartSignals& signals_;
    std::uint32_t starts_seen_ = 0;
    std::uint32_t stops_seen_ = 0;
    std::uint32_t phasings_seen_ = 0;

    // The recorder's own demodulation and the last seconds of it.
    ChartDemodulator demodulator_;
    std::vector<float> demodulated_;
    std::vector<float> ring_;  // a power of two long
    std::uint64_t ring_mask_ = 0;
    std::uint64_t wide_produced_ = 0;  // wide samples 0 .. wide_produced_ - 1 are out

    State state_ = State::waiting;
    std::uint32_t pending_ioc_ = 576;
    bool pending_ioc_heard_ = false;
    std::optional<std::uint64_t> pending_start_sample_;  // the start signal's
    std::uint64_t start_sample_ = 0;
    double picture_start_ = 0.0;  // input samples
    double line_samples_ = 0.0;   // input samples
    std::uint64_t lines_made_ = 0;
    std::shared_ptr<RowSpool> rows_;
    ChartFacts facts_;
    std::vector<std::uint8_t> row_;
    std::vector<double> line_hz_, line_integral_;  // make_row's, kept for the next
};

}  // namespace host
