// Transmissions made to order and recorded by a chart recorder, as the
// host records them beside the program: one after another (each chart
// with its own line rate and IOC), demodulated and heard to the end.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/recorder/chart_recorder.h"
#include "platform/pc/clock.h"
#include "host/recorder/chart_comparison.h"
#include "signals/sources/demodulated_source.h"
#include "signals/synth/transmission.h"

namespace test_support {

// Several transmissions, each whole, one after the other.
class TransmissionsInTurn final : public signals::SampleStream {
public:
    explicit TransmissionsInTurn(std::vector<std::unique_ptr<signals::Transmission>> parts)
        : parts_(std::move(parts)) {}
    std::uint32_t rate_hz() const override { return parts_.front()->rate_hz(); }
    std::size_t read(std::span<float> out) override {
        std::size_t count = 0;
        while (count < out.size() && next_ < parts_.size()) {
            const std::size_t got = parts_[next_]->read(out.subspan(count));
            if (got == 0) ++next_;
            count += got;
        }
        return count;
    }
    std::optional<std::uint64_t> length_samples() const override {
        std::uint64_t total = 0;
        for (const auto& part : parts_) total += *part->length_samples();
        return total;
    }

private:
    std::vector<std::unique_ptr<signals::Transmission>> parts_;
    std::size_t next_ = 0;
};

struct SentChart {
    std::shared_ptr<const signals::GreyImage> picture;
    signals::TransmissionSettings settings;
};

class Collected final : public host::RecordedChartSink {
public:
    void chart_recorded(const host::RecordedChart& chart) override { charts.push_back(chart); }
    std::vector<host::RecordedChart> charts;
};

struct Recording {
    std::vector<host::RecordedChart> charts;
    std::vector<std::uint64_t> picture_starts;  // each sent chart's first line, in samples
};

// The charts sent in turn (all at the first one's sample rate) and
// recorded with `settings` (spool_dir: the test's temporary folder).
inline Recording record(const std::vector<SentChart>& sent, host::RecorderSettings settings,
                        const signals::DemodulatorSettings& demodulation = {}) {
    std::vector<std::unique_ptr<signals::Transmission>> parts;
    Recording result;
    std::uint64_t offset = 0;
    for (const SentChart& chart : sent) {
        parts.push_back(std::make_unique<signals::Transmission>(
            std::vector<std::shared_ptr<const signals::GreyImage>>{chart.picture}, chart.settings));
        result.picture_starts.push_back(offset + parts.back()->layout().line_start(0, 0));
        offset += parts.back()->layout().length_samples();
    }
    auto stream = std::make_unique<TransmissionsInTurn>(std::move(parts));
    const std::uint32_t rate_hz = stream->rate_hz();
    signals::DemodulatedSource source(std::move(stream), demodulation);
    Collected collected;
    settings.offset_hz = demodulation.offset_hz;
    const auto heard = host::chart_signals_for(source, settings);
    host::ChartRecorder recorder(source, *heard, collected, settings);
    source.advance_to(offset * pc::k_timer_input_hz / rate_hz + pc::k_timer_input_hz);
    recorder.finish(host::ChartEnd::end_of_signal);
    result.charts = collected.charts;
    return result;
}

}  // namespace test_support
