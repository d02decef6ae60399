// The station's chart in a terminal, in the receiving screen's place:
// Braille cells of 2 x 4 dots, a dot for each dark pixel of the chart
// scaled to the area (the chart's pixels square, as a Braille dot about
// is), black on white, following its newest line until scrolled back.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/recorder/row_spool.h"
#include "host/screen/chart_view.h"
#include "host/terminal/terminal_frame.h"

namespace host {

class BrailleChart {
public:
    // Draws the chart in `rows` (none yet: an empty area) into `area`,
    // writing the frame only where the chart, its scroll or the area
    // changed since the last draw into this frame.
    void draw(const RowSpool* rows, CellArea area, TerminalFrame& frame);
    // The frame no longer holds what `draw` put there.
    void forget_frame() { drawn_area_.reset(); }
    // Chart rows towards its top (negative) or its newest line.
    void scroll(std::int64_t rows) { view_.scroll(rows); }
    // Page Up/Down: an area's rows of the chart, less a tenth.
    std::int64_t page_rows(const RowSpool* rows, CellArea area) const;

private:
    ChartView view_;
    std::vector<std::uint8_t> image_;
    std::optional<CellArea> drawn_area_;
};

}  // namespace host
