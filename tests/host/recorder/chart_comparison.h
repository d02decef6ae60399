// A station's chart set beside the picture that was sent: how many of its
// pixels agree, how far its rows lean and where its left edge stands.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/recorder/row_spool.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace test_support {

struct ChartComparison {
    double agreement = 0.0;     // share of pixels, black or white as sent within one position
    double slant = 0.0;         // pixels a row, positive leaning right
    double left_edge = 0.0;     // pixels right of where the station put it, mean over the rows
};

inline std::vector<std::uint8_t> spool_rows(const host::RowSpool& spool) {
    std::vector<std::uint8_t> rows(spool.rows() * spool.width());
    for (std::uint64_t y = 0; y < spool.rows(); ++y) {
        spool.read(y, std::span(rows).subspan(y * spool.width(), spool.width()));
    }
    return rows;
}

// The shift (in pixels, fractional) at which `row` best matches `sent`,
// within `reach` either way.
inline double row_shift(const std::uint8_t* row, const std::uint8_t* sent, int width, int reach) {
    std::vector<double> score;
    for (int shift = -reach; shift <= reach; ++shift) {
        double sum = 0.0;
        for (int x = reach; x < width - reach; ++x) {
            sum += (row[x] - 127.5) * (sent[x - shift] - 127.5);
        }
        score.push_back(sum);
    }
    const auto best = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    double fraction = 0.0;
    if (best > 0 && best + 1 < static_cast<int>(score.size())) {
        const auto at = static_cast<std::size_t>(best);
        const double a = score[at - 1], b = score[at], c = score[at + 1];
        if (a - 2 * b + c < 0) fraction = 0.5 * (a - c) / (a - 2 * b + c);
    }
    return best - reach + fraction;
}

// `rows` (width x count, grey) against `sent`, row for row.
inline ChartComparison compare_chart(const std::vector<std::uint8_t>& rows, std::uint32_t count,
                                     const signals::GreyImage& sent) {
    ChartComparison result;
    const std::uint32_t width = sent.width;
    const std::uint32_t height = std::min(count, sent.height);
    std::uint64_t agreed = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool black = rows[std::size_t{y} * width + x] < 128;
            bool near = false;
            for (std::uint32_t n = x == 0 ? 0 : x - 1; n <= std::min(width - 1, x + 1) && !near; ++n) {
                near = (sent.at(n, y) < 128) == black;
            }
            agreed += near ? 1 : 0;
        }
    }
    result.agreement = static_cast<double>(agreed) / (double(width) * height);
    // The rows' shifts, where a row has something to line up, fitted to a line.
    double n = 0, sy = 0, sd = 0, syy = 0, syd = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &rows[std::size_t{y} * width];
        const std::uint8_t* line = &sent.pixels[std::size_t{y} * width];
        const auto dark = std::count_if(line, line + width, [](std::uint8_t v) { return v < 128; });
        if (dark < 4 || dark > static_cast<long>(width) - 4) continue;
        const double d = row_shift(row, line, static_cast<int>(width), 12);
        n += 1;
        sy += y;
        sd += d;
        syy += double(y) * y;
        syd += y * d;
    }
    if (n >= 2) {
        result.slant = (n * syd - sy * sd) / (n * syy - sy * sy);
        result.left_edge = sd / n;
    }
    return result;
}

// `lines` rows of the test chart from `first_row`, stretched or squeezed
// to `width` pixels.
inline std::shared_ptr<const signals::GreyImage> test_chart_band(std::uint32_t width,
                                                                 std::uint32_t first_row,
                                                                 std::uint32_t lines) {
    static const signals::GreyImage whole = signals::make_test_chart();
    auto band = std::make_shared<signals::GreyImage>();
    band->width = width;
    band->height = lines;
    for (std::uint32_t y = 0; y < lines; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            band->pixels.push_back(whole.at(static_cast<std::uint32_t>(std::uint64_t{x} * whole.width / width),
                                            (first_row + y) % whole.height));
        }
    }
    return band;
}

}  // namespace test_support
