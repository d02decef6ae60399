// Unattended reception of synthesized transmissions, and how the chart
// received compares with the picture sent: the cases of the unattended
// tests share them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "files/picture_buffer.h"
#include "host/unattended/decode.h"
#include "signals/sources/demodulated_source.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace reception {

using signals::GreyImage;

inline constexpr int k_width = 640;
inline constexpr int k_rows = 794;

// A band of the test chart, `lines` rows from `first_row` on: a short
// picture, so that a transmission takes a few minutes.
inline std::shared_ptr<const GreyImage> chart_band(std::uint32_t first_row, std::uint32_t lines) {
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

inline Reception receive(std::vector<std::shared_ptr<const GreyImage>> images,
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

inline Bitmap rows_of(const std::vector<std::uint8_t>& file) {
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
inline Comparison compare(const Bitmap& got, const GreyImage& image, int lines_before) {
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
inline int lines_before_picture(const signals::TransmissionLayout& layout, std::size_t chart,
                         std::uint64_t start_sample) {
    const double line_samples =
        static_cast<double>(layout.line_start(chart, 1) - layout.line_start(chart, 0));
    return static_cast<int>(std::lround(
        static_cast<double>(layout.chart(chart).picture - start_sample) / line_samples));
}

// Where in its phasing line reception began, in milliseconds from the
// line's start; none when it began outside the phasing.
inline std::optional<double> start_in_phasing_line(const signals::TransmissionLayout& layout,
                                            std::size_t chart, std::uint64_t start_sample) {
    const signals::ChartPositions& at = layout.chart(chart);
    if (start_sample < at.phasing || start_sample >= at.picture) return std::nullopt;
    std::uint32_t line = 0;
    while (line + 1 < at.phasing_lines && layout.phasing_line_start(chart, line + 1) <= start_sample)
        ++line;
    return static_cast<double>(start_sample - layout.phasing_line_start(chart, line)) * 1000.0 /
           layout.settings().rate_hz;
}

}  // namespace reception
