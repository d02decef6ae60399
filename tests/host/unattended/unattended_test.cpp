// Unattended reception of synthesized transmissions: the program, with the
// host as its operator, receives each chart from its start to its stop
// signal, and the chart agrees with the picture sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/picture_buffer.h"
#include "host/unattended/decode.h"
#include "host/unattended/reception_fixture.h"
#include "signals/sources/demodulated_source.h"
#include "signals/synth/transmission.h"

namespace {

using namespace reception;
using signals::GreyImage;

struct QualityCase {
    const char* name;
    std::optional<double> snr_db;
    double clock_error_ppm = 0.0;
    double offset_hz = 0.0;     // the radio's tuning error
    double told_offset_hz = 0.0;  // --offset
    double min_agreement = 0.99;
    double max_slant = 0.02;
    double ppm_tolerance = 5.0;
    // Noise may start the program's detector once more after the chart
    // (a short chart cut by the recording's end, saved all the same).
    bool only_one_chart = true;
};
void PrintTo(const QualityCase& c, std::ostream* out) { *out << c.name; }

const std::vector<QualityCase> k_quality_cases = {
    {"clean", std::nullopt},
    {"transmitter_clock_200_ppm_fast", std::nullopt, 200.0},
    {"transmitter_clock_200_ppm_slow", std::nullopt, -200.0},
    {"tuned_100_hz_off_and_told", std::nullopt, 0.0, 100.0, 100.0},
    {"snr_10_db", 10.0, 0.0, 0.0, 0.0, 0.97},
    {"snr_0_db", 0.0, 0.0, 0.0, 0.0, 0.93, 0.03, 20.0, false},
};

class UnattendedQuality : public testing::TestWithParam<QualityCase> {};

// With --ppm auto: the start at a phasing pulse, the transmitter's clock
// found from the phasing lines, a straight chart that agrees with the
// picture sent.
TEST_P(UnattendedQuality, ReceivesAStraightChartFromItsPhasingToItsStop) {
    const QualityCase& c = GetParam();
    signals::TransmissionSettings sent;
    sent.snr_db = c.snr_db;
    sent.clock_error_ppb = std::llround(c.clock_error_ppm * 1000.0);
    sent.offset_hz = c.offset_hz;
    sent.black_ms = 3'000;
    signals::DemodulatorSettings demodulation;
    demodulation.offset_hz = c.told_offset_hz;
    const auto image = chart_band(200, 400);

    const Reception reception = receive({image}, sent, demodulation, true);
    EXPECT_TRUE(reception.finished);
    ASSERT_GE(reception.charts.size(), 1u);
    if (c.only_one_chart) {
        EXPECT_EQ(reception.charts.size(), 1u);
    }
    const host::ReceivedChart& chart = reception.charts[0];
    ASSERT_FALSE(chart.picture_file.empty()) << chart.save_error;
    const std::optional<double> start_ms =
        start_in_phasing_line(reception.layout, 0, chart.start_sample);
    ASSERT_TRUE(start_ms) << "began at sample " << chart.start_sample;
    EXPECT_LT(*start_ms, 25.0 + 12.0);  // within the pulse, and the demodulator's delay
    EXPECT_EQ(chart.end, host::ReceivedChart::End::stop_signal);
    ASSERT_TRUE(chart.phasing);
    EXPECT_NEAR(chart.phasing->transmitter_ppm, c.clock_error_ppm, c.ppm_tolerance);

    const Comparison result = compare(rows_of(chart.picture_file), *image,
                                      lines_before_picture(reception.layout, 0, chart.start_sample));
    std::printf("%s: start %.1f ms into a phasing line, agreement %.4f (exact %.4f), slant %+.4f "
                "pixel a row, transmitter %+.2f ppm\n",
                c.name, *start_ms, result.agreement, result.exact_agreement, result.slant,
                chart.phasing->transmitter_ppm);
    EXPECT_GE(result.agreement, c.min_agreement);
    EXPECT_LT(std::abs(result.slant), c.max_slant);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnattendedQuality, testing::ValuesIn(k_quality_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Unattended, WithoutCorrectionTheChartSlantsAsTheProgramPlotsIt) {
    // 640.12 samples taken in a line, 639.93 plotted: each row begins 0.38
    // of a pixel earlier in the sent line, and the chart leans right.
    signals::TransmissionSettings sent;
    sent.black_ms = 3'000;
    const auto image = chart_band(200, 400);
    const Reception plain = receive({image}, sent, {}, false);
    ASSERT_EQ(plain.charts.size(), 1u);
    const int before = lines_before_picture(plain.layout, 0, plain.charts[0].start_sample);
    EXPECT_NEAR(compare(rows_of(plain.charts[0].picture_file), *image, before).slant, -0.384, 0.01);
    // The same correction given as --ppm straightens it from the start.
    const Reception fixed = receive({image}, sent, {}, false, host::line_correction_ppb(0.5, 932));
    ASSERT_EQ(fixed.charts.size(), 1u);
    EXPECT_LT(std::abs(compare(rows_of(fixed.charts[0].picture_file), *image,
                               lines_before_picture(fixed.layout, 0, fixed.charts[0].start_sample))
                           .slant),
              0.02);
}

TEST(Unattended, TwoChartsGiveTwoFilesEachCutAtItsStopSignal) {
    signals::TransmissionSettings sent;
    sent.phasing_ms = 10'000;
    sent.black_ms = 5'000;
    sent.gap_ms = 5'000;
    const auto first = chart_band(200, 300);
    const auto second = chart_band(900, 300);
    const Reception reception = receive({first, second}, sent, {}, true);
    EXPECT_TRUE(reception.finished);
    ASSERT_EQ(reception.charts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const host::ReceivedChart& chart = reception.charts[i];
        const signals::ChartPositions& at = reception.layout.chart(i);
        EXPECT_EQ(chart.end, host::ReceivedChart::End::stop_signal);
        // Heard within the stop signal, once about 3 s of it had come (the
        // demodulator hears a block ahead of the program).
        const double rate = reception.layout.settings().rate_hz;
        EXPECT_GE(static_cast<double>(chart.end_sample - at.stop) / rate, 2.5);
        EXPECT_LT(chart.end_sample, at.black);
        const Comparison result = compare(rows_of(chart.picture_file), i == 0 ? *first : *second,
                                          lines_before_picture(reception.layout, i, chart.start_sample));
        EXPECT_GE(result.agreement, 0.99) << "chart " << i + 1;
        // Nothing after the stop signal: the rows below it are empty.
        const Bitmap rows = rows_of(chart.picture_file);
        const auto received_lines = static_cast<double>(chart.end_sample - chart.start_sample) / (rate / 2);
        // The row being drawn and the next, whose pixel 0 the last line's
        // successor began, may hold samples; none below them.
        const auto last_row = static_cast<std::size_t>(received_lines / 2) + 2;
        for (std::size_t row = last_row; row < rows.size(); ++row) {
            ASSERT_EQ(std::count(rows[row].begin(), rows[row].end(), true), 0)
                << "chart " << i + 1 << " row " << row;
        }
    }
}

TEST(Unattended, ARecordingThatEndsMidChartKeepsWhatWasReceived) {
    signals::TransmissionSettings sent;
    sent.phasing_ms = 10'000;
    const auto image = chart_band(200, 400);
    auto transmission = std::make_unique<signals::Transmission>(
        std::vector<std::shared_ptr<const GreyImage>>{image}, sent);
    const std::uint64_t cut = transmission->layout().line_start(0, 200);
    // Only the samples up to the picture's middle line.
    class Cut final : public signals::SampleStream {
    public:
        Cut(std::unique_ptr<signals::SampleStream> inner, std::uint64_t length)
            : inner_(std::move(inner)), left_(length) {}
        std::uint32_t rate_hz() const override { return inner_->rate_hz(); }
        std::size_t read(std::span<float> out) override {
            const std::size_t got = inner_->read(out.first(std::min<std::uint64_t>(out.size(), left_)));
            left_ -= got;
            return got;
        }

    private:
        std::unique_ptr<signals::SampleStream> inner_;
        std::uint64_t left_;
    };
    signals::DemodulatedSource source(std::make_unique<Cut>(std::move(transmission), cut), {});
    Collected collected;
    EXPECT_TRUE(host::receive_charts(source, {}, collected, {false, signals::k_centre_hz, {}}));
    ASSERT_EQ(collected.charts.size(), 1u);
    EXPECT_EQ(collected.charts[0].end, host::ReceivedChart::End::end_of_signal);
    // About 100 rows of picture below the phasing's 10 rows, none further.
    const Bitmap rows = rows_of(collected.charts[0].picture_file);
    const auto black_in = [&](std::size_t first, std::size_t last) {
        long count = 0;
        for (std::size_t row = first; row < last; ++row)
            count += std::count(rows[row].begin(), rows[row].end(), true);
        return count;
    };
    EXPECT_GT(black_in(90, 105), 1000);
    EXPECT_EQ(black_in(115, rows.size()), 0);
}

TEST(Unattended, NoStartInARecordingWithoutPhasing) {
    signals::TransmissionSettings sent;
    sent.start_ms = 0;
    sent.phasing_ms = 0;
    // Noise, and far below it a carrier that the noise drowns.
    sent.amplitude = 0.001;
    sent.snr_db = -30.0;
    const Reception reception = receive({chart_band(0, 40)}, sent, {}, false);
    EXPECT_TRUE(reception.finished);
    EXPECT_TRUE(reception.charts.empty());
}

}  // namespace
