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
#include "signals/sources/demodulated_source.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace {

using signals::GreyImage;

constexpr int k_width = 640;
constexpr int k_rows = 794;

// A band of the test chart, `lines` rows from `first_row` on: a short
// picture, so that a transmission takes a few minutes.
std::shared_ptr<const GreyImage> chart_band(std::uint32_t first_row, std::uint32_t lines) {
    static const GreyImage whole = signals::make_test_chart();
    auto band = std::make_shared<GreyImage>();
    band->width = whole.width;
    band->height = lines;
    const auto begin = whole.pixels.begin() + static_cast<std::ptrdiff_t>(first_row * whole.width);
    band->pixels.assign(begin, begin + static_cast<std::ptrdiff_t>(lines * whole.width));
    return band;
}

class Collected final : public host::ChartSink {
public:
    void chart_received(const host::ReceivedChart& chart) override { charts.push_back(chart); }
    std::vector<host::ReceivedChart> charts;
};

struct Reception {
    signals::TransmissionLayout layout;
    std::vector<host::ReceivedChart> charts;
    bool finished = false;
};

Reception receive(std::vector<std::shared_ptr<const GreyImage>> images,
                  const signals::TransmissionSettings& sent,
                  const signals::DemodulatorSettings& demodulation, bool measure_phasing,
                  std::optional<std::int64_t> fixed_ppb = std::nullopt) {
    auto transmission = std::make_unique<signals::Transmission>(
        std::vector<std::shared_ptr<const GreyImage>>(images), sent);
    const signals::TransmissionLayout layout = transmission->layout();
    signals::DemodulatedSource source(std::move(transmission), demodulation);
    if (fixed_ppb) source.set_clock_correction(*fixed_ppb, 0);
    Collected collected;
    const bool finished = host::receive_charts(
        source, pc::MachineConfig{}, collected,
        {measure_phasing, demodulation.threshold_hz, {}});
    return {layout, collected.charts, finished};
}

// The received rows, black as true.
using Bitmap = std::vector<std::vector<bool>>;

Bitmap rows_of(const std::vector<std::uint8_t>& file) {
    Bitmap rows(k_rows, std::vector<bool>(k_width));
    for (int y = 0; y < k_rows; ++y) {
        for (int x = 0; x < k_width; ++x) {
            const std::uint8_t byte = file[velmoranth::k_header_bytes + static_cast<std::size_t>(y * 80 + x / 8)];
            rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = (byte >> (7 - x % 8)) & 1;
        }
    }
    return rows;
}

struct Comparison {
    // Of the picture's pixels, once aligned: those that match exactly, and
    // those that match the picture within one position either way, since
    // the program's samples fall anywhere on the sent line's pixels.
    double exact_agreement = 0.0;
    double agreement = 0.0;
    // Pixels a row by which each row begins further into the sent line:
    // negative when the chart leans to the right going down.
    double slant = 0.0;
};

// Row r of the chart shows received line 2r + 1 (two lines a row); line k
// shows picture line k - first_line, from `shift` positions into it on,
// the rest of the row from the line after.
class Alignment {
public:
    Alignment(const Bitmap& got, const GreyImage& image) : got_(got), image_(image) {}

    // The sent pixel that position x of `row` shows; none outside the picture.
    std::optional<bool> sent(int row, int x, int first_line, int shift) const {
        int position = x + shift;
        int line = 2 * row + 1 - first_line;
        while (position >= k_width) position -= k_width, ++line;
        while (position < 0) position += k_width, --line;
        // The picture's first and last lines border on phasing and the stop.
        if (line < 1 || line + 1 >= static_cast<int>(image_.height)) return std::nullopt;
        return image_.at(static_cast<std::uint32_t>((position + 0.5) * image_.width / k_width),
                         static_cast<std::uint32_t>(line)) < 128;
    }
    bool got(int row, int x) const {
        return got_[static_cast<std::size_t>(row)][static_cast<std::size_t>(x)];
    }
    // Matching pixels of a row, leaving out pixel 0 (from the row's first
    // line); -1 outside the picture.
    int matches(int row, int first_line, int shift) const {
        int same = 0;
        for (int x = 1; x < k_width; ++x) {
            const std::optional<bool> black = sent(row, x, first_line, shift);
            if (!black) return -1;
            same += *black == got(row, x) ? 1 : 0;
        }
        return same;
    }
    int tolerant_matches(int row, int first_line, int shift) const {
        int same = 0;
        for (int x = 1; x < k_width; ++x) {
            bool any = false;
            for (int dx = -1; dx <= 1; ++dx) {
                any = any || sent(row, x + dx, first_line, shift) == got(row, x);
            }
            same += any ? 1 : 0;
        }
        return same;
    }

private:
    const Bitmap& got_;
    const GreyImage& image_;
};

// `lines_before`: about how many lines were received before the picture's.
Comparison compare(const Bitmap& got, const GreyImage& image, int lines_before) {
    const Alignment a(got, image);
    // The picture's place: its first line and its shift, from rows all over it.
    int first_line = 0, shift = 0, best = -1;
    for (int first = lines_before - 3; first <= lines_before + 3; ++first) {
        for (int tried = 0; tried < k_width; ++tried) {
            int same = 0;
            for (int line = 8; line + 8 < static_cast<int>(image.height); line += 16) {
                same += std::max(0, a.matches((line + first) / 2, first, tried));
            }
            if (same > best) best = same, first_line = first, shift = tried;
        }
    }
    // Each row's own best shift, followed from the middle row outwards,
    // fitted to a line: the slant.
    std::vector<int> rows;
    for (int row = 0; row < k_rows; ++row) {
        if (a.matches(row, first_line, shift) >= 0) rows.push_back(row);
    }
    // A row may show the line before or after the one expected where the
    // fitted place is off by a fraction of a line; the hatching would
    // otherwise pass for a shift.
    std::vector<int> row_shifts(rows.size());
    std::vector<int> row_lines(rows.size(), first_line);
    const std::size_t middle = rows.size() / 2;
    const auto follow = [&](std::size_t i, int around) {
        int row_best = -1;
        for (int line = first_line - 1; line <= first_line + 1; ++line) {
            for (int tried = around - 6; tried <= around + 6; ++tried) {
                const int same = a.matches(rows[i], line, tried);
                if (same > row_best) row_best = same, row_shifts[i] = tried, row_lines[i] = line;
            }
        }
        return row_shifts[i];
    };
    for (std::size_t i = middle; i < rows.size(); ++i) {
        follow(i, i == middle ? shift : row_shifts[i - 1]);
    }
    for (std::size_t i = middle; i-- > 0;) follow(i, row_shifts[i + 1]);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double x = rows[i], y = row_shifts[i];
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    Comparison result;
    result.slant = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - result.slant * sx) / n;
    long exact = 0, tolerant = 0, total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int fitted = static_cast<int>(std::lround(intercept + result.slant * rows[i]));
        exact += std::max(0, a.matches(rows[i], row_lines[i], fitted));
        tolerant += a.tolerant_matches(rows[i], row_lines[i], fitted);
        total += k_width - 1;
    }
    result.exact_agreement = static_cast<double>(exact) / static_cast<double>(total);
    result.agreement = static_cast<double>(tolerant) / static_cast<double>(total);
    return result;
}

// About how many lines of the chart were received before its picture.
int lines_before_picture(const signals::TransmissionLayout& layout, std::size_t chart,
                         std::uint64_t start_sample) {
    const double line_samples =
        static_cast<double>(layout.line_start(chart, 1) - layout.line_start(chart, 0));
    return static_cast<int>(std::lround(
        static_cast<double>(layout.chart(chart).picture - start_sample) / line_samples));
}

// Where in its phasing line reception began, in milliseconds from the
// line's start; none when it began outside the phasing.
std::optional<double> start_in_phasing_line(const signals::TransmissionLayout& layout,
                                            std::size_t chart, std::uint64_t start_sample) {
    const signals::ChartPositions& at = layout.chart(chart);
    if (start_sample < at.phasing || start_sample >= at.picture) return std::nullopt;
    std::uint32_t line = 0;
    while (line + 1 < at.phasing_lines && layout.phasing_line_start(chart, line + 1) <= start_sample)
        ++line;
    return static_cast<double>(start_sample - layout.phasing_line_start(chart, line)) * 1000.0 /
           layout.settings().rate_hz;
}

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
