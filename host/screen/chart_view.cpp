#include "host/screen/chart_view.h"

#include <algorithm>

namespace host {

namespace {

constexpr std::uint8_t k_below_chart = 0x40;

// Where the `part`th of `parts` equal parts of `length` begins.
std::uint64_t part_start(std::uint64_t length, std::uint64_t part, std::uint64_t parts) {
    return length * part / parts;
}

}  // namespace

void ChartView::scroll(std::int64_t rows) {
    if (rows < 0) {
        back_ += static_cast<std::uint64_t>(-rows);
    } else {
        back_ -= std::min(back_, static_cast<std::uint64_t>(rows));
    }
}

std::uint64_t ChartView::rows_shown(std::uint32_t chart_width, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return std::uint64_t{chart_width} * static_cast<std::uint64_t>(height) / static_cast<std::uint64_t>(width);
}

bool ChartView::render(const RowSpool* rows, int width, int height, std::vector<std::uint8_t>& image) {
    const std::uint64_t count = rows ? rows->rows() : 0;
    const std::uint32_t chart_width = rows ? rows->width() : 1;
    const std::uint64_t shown = rows_shown(chart_width, width, height);
    // Not back beyond the chart's top.
    back_ = std::min(back_, count > shown ? count - shown : 0);
    if (rows == drawn_rows_ && count == drawn_count_ && back_ == drawn_back_ && width == drawn_width_ &&
        height == drawn_height_ && !image.empty()) {
        return false;
    }
    drawn_rows_ = rows;
    drawn_count_ = count;
    drawn_back_ = back_;
    drawn_width_ = width;
    drawn_height_ = height;
    image.assign(static_cast<std::size_t>(std::max(0, width)) * static_cast<std::size_t>(std::max(0, height)),
                 k_below_chart);
    lines_drawn_ = 0;
    if (count == 0 || shown == 0) return true;
    // The newest row at the bottom, or the top row at the top while the
    // chart is shorter than the area.
    const std::uint64_t last = count - back_;  // one past the last row shown
    const std::uint64_t first = last > shown ? last - shown : 0;
    row_.resize(chart_width);
    sums_.resize(static_cast<std::size_t>(width));
    const auto across = static_cast<std::uint64_t>(width);
    const auto down = static_cast<std::uint64_t>(height);
    for (std::uint64_t y = 0; y < down; ++y) {
        // The chart's rows under this line of the area: at least one.
        const std::uint64_t top = first + part_start(shown, y, down);
        if (top >= last) break;
        lines_drawn_ = static_cast<int>(y + 1);
        const std::uint64_t bottom = std::min(last, std::max(top + 1, first + part_start(shown, y + 1, down)));
        std::fill(sums_.begin(), sums_.end(), 0u);
        std::uint64_t read = 0;
        for (std::uint64_t row = top; row < bottom; ++row) {
            try {
                rows->read(row, row_);
            } catch (const RowSpoolError&) {
                continue;  // left out, and tried again at the next change
            }
            ++read;
            for (std::uint64_t x = 0; x < across; ++x) {
                const std::uint64_t begin = part_start(chart_width, x, across);
                const std::uint64_t end = std::max(begin + 1, part_start(chart_width, x + 1, across));
                for (std::uint64_t i = begin; i < end; ++i) sums_[x] += row_[i];
            }
        }
        if (read == 0) continue;  // shown as below the chart
        std::uint8_t* out = &image[y * across];
        for (std::uint64_t x = 0; x < across; ++x) {
            const std::uint64_t begin = part_start(chart_width, x, across);
            const std::uint64_t end = std::max(begin + 1, part_start(chart_width, x + 1, across));
            out[x] = static_cast<std::uint8_t>(sums_[x] / ((end - begin) * read));
        }
    }
    return true;
}

}  // namespace host
