// The station's chart as the window and the terminal show it beside the
// emulated PC's monitor: the chart at true proportions across the area's
// width, following its newest line until scrolled back.
#pragma once

#include <cstdint>
#include <vector>

#include "host/recorder/row_spool.h"

namespace host {

class ChartView {
public:
    // Rows of the chart towards its top (negative) or its newest line;
    // scrolled to the newest, the view follows it again.
    void scroll(std::int64_t rows);
    bool following() const { return back_ == 0; }

    // The chart in `rows` as a grey image `width` x `height` (0 black,
    // 255 white), each pixel the mean of the chart's pixels under it, the
    // chart's pixels taken as square; the area below the chart's last row
    // is dark grey. False, and `image` as
    // it was, when nothing changed since the last call for this size.
    bool render(const RowSpool* rows, int width, int height, std::vector<std::uint8_t>& image);

    // The area's lines that the last render drew the chart on, from the
    // top; those below it are below the chart.
    int lines_drawn() const { return lines_drawn_; }

    // Chart rows an area of `width` x `height` shows.
    static std::uint64_t rows_shown(std::uint32_t chart_width, int width, int height);

private:
    std::uint64_t back_ = 0;  // rows scrolled back from the newest
    // What the last render showed.
    const RowSpool* drawn_rows_ = nullptr;
    std::uint64_t drawn_count_ = 0;
    std::uint64_t drawn_back_ = 0;
    int drawn_width_ = 0, drawn_height_ = 0;
    int lines_drawn_ = 0;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint64_t> sums_;  // a line of the area's, over the rows under it
};

}  // namespace host
