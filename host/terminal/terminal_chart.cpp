/*
 * Has ChartView render the chart at two pixels a cell across and four down, then packs each such
 * block into one Braille glyph. When the view reports nothing to draw, the frame's cells are left
 * alone; image_ carries the rendering from one draw to the next, and emptying it asks for a whole
 * new one.
 */
#include "host/terminal/terminal_chart.h"

namespace host {

namespace {

constexpr char32_t k_braille_blank = U'\u2800';
constexpr std::uint8_t k_ink = 0x00;    // black
constexpr std::uint8_t k_paper = 0x3F;  // white
constexpr TerminalCell k_below_chart{U' ', 0x00, 0x00};
// A pixel darker than mid-grey is ink.
constexpr std::uint8_t k_dark_below = 128;

// Unicode numbers a cell's dots down the left column (bits 0-2), down the
// right (3-5), then the bottom row left and right (6, 7).
constexpr std::uint8_t k_dot_bits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

}  // namespace

std::int64_t BrailleChart::page_rows(const RowSpool* rows, CellArea area) const {
    // Without a spool, 1809 serves as the chart width, so paging still gets a distance; 200 rows
    // shown make a page of 180.
    const auto shown = ChartView::rows_shown(rows ? rows->width() : 1809, 2 * area.columns, 4 * area.rows);
    return static_cast<std::int64_t>(shown * 9 / 10);
}

void BrailleChart::draw(const RowSpool* rows, CellArea area, TerminalFrame& frame) {
    frame.cursor.reset();
    const int width = 2 * area.columns;
    const int height = 4 * area.rows;
    // forget_frame empties drawn_area_, which then differs from whatever area is passed, so it
    // also leads here.
    if (drawn_area_ != area) image_.clear();  // drawn again whole
    if (!view_.render(rows, width, height, image_)) return;
    drawn_area_ = area;
    // Rounded up: 10 lines drawn take 3 cell rows, the last with dots in its upper half.
    const int chart_rows = (view_.lines_drawn() + 3) / 4;
    for (int row = 0; row < area.rows; ++row) {
        for (int column = 0; column < area.columns; ++column) {
            TerminalCell& cell = frame.at(area.column + column, area.row + row);
            if (row >= chart_rows) {
                cell = k_below_chart;
                continue;
            }
            std::uint8_t dots = 0;
            for (int dy = 0; dy < 4; ++dy) {
                const int y = 4 * row + dy;
                if (y >= view_.lines_drawn()) break;
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = 2 * column + dx;
                    if (image_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)] < k_dark_below) {
                        dots |= k_dot_bits[dy][dx];
                    }
                }
            }
            cell = TerminalCell{dots == 0 ? U' ' : static_cast<char32_t>(k_braille_blank + dots), k_ink, k_paper};
        }
    }
}

}  // namespace host
