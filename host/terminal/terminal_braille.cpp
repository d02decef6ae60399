/*
 * Turns the EGA planes into Braille cells in three stages: plane bytes are ORed into one bit a
 * pixel, boxes of pixels become a byte of dots a cell, and those bytes become glyphs in the frame.
 * BrailleScreen keeps the pixels and the dots between draws, and redoes what new stores, a new
 * size or a new source make stale. A change of colour or area position rewrites the frame from the
 * kept dots. Pixels must be current before rows are converted, and the look must be set before
 * rows are written.
 */
#include "host/terminal/terminal_braille.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/ega_memory.h"

namespace host {

namespace {

constexpr char32_t k_braille_blank = U'\u2800';
constexpr TerminalCell k_black_cell{U' ', 0x00, 0x00};

// The pixel range [first, last) of dot `index` of `count` across `pixels`,
// at least one pixel wide.
struct Span {
    int first = 0;
    int last = 0;
};
Span dot_span(int index, int count, int pixels) {
    const int first = index * pixels / count;
    return {first, std::max(first + 1, (index + 1) * pixels / count)};
}

bool pixel_set(const ScreenBits& bits, int x, int y) {
    const std::uint8_t byte = bits[static_cast<std::size_t>(y * k_screen_row_bytes + x / 8)];
    return ((byte >> (7 - x % 8)) & 1) != 0;
}

bool dot_set(const ScreenBits& bits, Span across, Span down) {
    // A box 5 wide and 3 high needs 3 set pixels: a vertical line through it just reaches that,
    // while a two-pixel speck does not. Spans are at least one pixel wide, so this is never 0.
    const int needed = std::min(across.last - across.first, down.last - down.first);
    int set = 0;
    for (int y = down.first; y < down.last; ++y) {
        for (int x = across.first; x < across.last; ++x) {
            if (pixel_set(bits, x, y) && ++set >= needed) return true;
        }
    }
    return false;
}

// Unicode numbers a cell's dots down the left column (bits 0-2), down the
// right (3-5), then the bottom row left and right (6, 7).
constexpr std::array<std::array<std::uint8_t, 2>, 4> k_dot_bits{{{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}}};

// The largest grid of cells at 4:3 inside `area`. A terminal cell is about
// twice as high as it is wide, so a Braille dot is about square.
CellArea picture_area(CellArea area) {
    // Both limits come from the whole area, so the tighter side decides: 80 x 24 gives 64 x 24
    // cells starting 8 columns in, and 60 x 30 gives 60 x 22 starting 4 rows down.
    const int columns = std::min(area.columns, area.rows * 8 / 3);
    const int rows = std::min(area.rows, area.columns * 3 / 8);
    return {area.column + (area.columns - columns) / 2, area.row + (area.rows - rows) / 2, columns, rows};
}

}  // namespace

namespace {

// Line `line` of the screen into `out`, 80 bytes.
void line_bits(const pc::Ega& ega, int line, std::uint8_t* out) {
    const std::uint8_t enabled = ega.attribute.registers().colour_plane_enable & 0x0F;
    const std::size_t start =
        (ega.crtc.start_address() + static_cast<std::size_t>(line) * k_screen_row_bytes) % pc::k_plane_bytes;
    // The CRT controller's address counter wraps within the plane.
    const std::size_t before_wrap = std::min<std::size_t>(k_screen_row_bytes, pc::k_plane_bytes - start);
    // The planes are ORed in below, so the line must start clear; with no plane enabled it stays
    // clear.
    std::fill_n(out, k_screen_row_bytes, 0);
    for (std::size_t plane = 0; plane < pc::k_plane_count; ++plane) {
        if (((enabled >> plane) & 1) == 0) continue;
        const std::uint8_t* bytes = ega.memory.plane(plane).data();
        for (std::size_t at = 0; at < before_wrap; ++at) out[at] |= bytes[start + at];
        // With 30 bytes left before the plane's end, out[30] takes bytes[0] and the line's last 49
        // bytes follow on from there.
        for (std::size_t at = before_wrap; at < k_screen_row_bytes; ++at) out[at] |= bytes[at - before_wrap];
    }
}

}  // namespace

ScreenBits screen_bits(const pc::Ega& ega) {
    ScreenBits bits{};
    for (int line = 0; line < k_screen_height; ++line) {
        line_bits(ega, line, &bits[static_cast<std::size_t>(line * k_screen_row_bytes)]);
    }
    return bits;
}

std::uint8_t braille_dots(const ScreenBits& bits, int columns, int rows, int column, int row) {
    std::uint8_t dots = 0;
    for (int dy = 0; dy < 4; ++dy) {
        const Span down = dot_span(4 * row + dy, 4 * rows, k_screen_height);
        for (int dx = 0; dx < 2; ++dx) {
            // In a grid 64 columns wide, column 10 has dots 20 and 21 of 128, which cover pixels
            // 100-104 and 105-109.
            const Span across = dot_span(2 * column + dx, 2 * columns, k_screen_width);
            if (dot_set(bits, across, down)) {
                dots |= k_dot_bits[static_cast<std::size_t>(dy)][static_cast<std::size_t>(dx)];
            }
        }
    }
    return dots;
}

// Reads bits_, which must already hold the current screen, and notes the row so that draw can
// write it to the frame.
void BrailleScreen::convert_row(int row) {
    converted_.push_back(row);
    for (int column = 0; column < columns_; ++column) {
        dots_[static_cast<std::size_t>(row * columns_ + column)] = braille_dots(bits_, columns_, rows_, column, row);
    }
}

// Only the lines that the planes say were stored to are read again, and
// only the cell rows over a line that now looks different are converted.
// Neighbouring rows can share a line, so the lines are all read first.
void BrailleScreen::convert_stored_rows(const pc::Ega& ega) {
    std::array<bool, k_screen_height> changed{};
    for (int line = 0; line < k_screen_height; ++line) {
        const std::size_t start = ega.crtc.start_address() + static_cast<std::size_t>(line) * k_screen_row_bytes;
        if (!ega.memory.stored_since(start, k_screen_row_bytes, shown_stores_)) continue;
        std::array<std::uint8_t, k_screen_row_bytes> now{};
        line_bits(ega, line, now.data());
        std::uint8_t* shown = &bits_[static_cast<std::size_t>(line * k_screen_row_bytes)];
        // A store can leave the line looking the same, for instance when it went to a plane that
        // is masked off; no row is converted for it.
        if (std::equal(now.begin(), now.end(), shown)) continue;
        std::copy(now.begin(), now.end(), shown);
        changed[static_cast<std::size_t>(line)] = true;
    }
    for (int row = 0; row < rows_; ++row) {
        const int first = dot_span(4 * row, 4 * rows_, k_screen_height).first;
        const int last = dot_span(4 * row + 3, 4 * rows_, k_screen_height).last;
        if (std::any_of(changed.begin() + first, changed.begin() + last, [](bool c) { return c; })) {
            convert_row(row);
        }
    }
}

void BrailleScreen::draw(const pc::Ega& ega, CellArea area, TerminalFrame& frame) {
    frame.cursor.reset();
    if (!ega.attribute.display_enabled()) {
        fill_area(frame, area, k_black_cell);
        // shown_stores_ keeps its old value, so stores made while the display is off still count
        // as new at the next draw that shows the screen.
        drawn_.reset();
        return;
    }

    converted_.clear();
    const CellArea picture = picture_area(area);
    const Source source{ega.crtc.start_address(),
                        static_cast<std::uint8_t>(ega.attribute.registers().colour_plane_enable & 0x0F)};
    // dots_ is laid out by columns_, and bits_ depends on the source, so neither can be patched
    // row by row after such a change.
    if (picture.columns != columns_ || picture.rows != rows_ || source != source_) {
        columns_ = picture.columns;
        rows_ = picture.rows;
        source_ = source;
        dots_.assign(static_cast<std::size_t>(columns_ * rows_), 0);
        bits_ = screen_bits(ega);
        for (int row = 0; row < rows_; ++row) convert_row(row);
    } else {
        convert_stored_rows(ega);
    }
    // Must come after convert_stored_rows, which still needs the count from the previous draw.
    shown_stores_ = ega.memory.stores();

    const pc::EgaAttributeController::Registers& registers = ega.attribute.registers();
    // The background is what pixel value 0 shows, the chart colour what a pixel with all enabled
    // planes set shows. A pixel set in just some of them is drawn in that same chart colour.
    const Look look{area, static_cast<std::uint8_t>(registers.palette[0] & 0x3F),
                    static_cast<std::uint8_t>(registers.palette[registers.colour_plane_enable & 0x0F] & 0x3F)};
    if (drawn_ != look) {
        fill_area(frame, area, k_black_cell);
        // Set before put_row, which takes its colours from drawn_.
        drawn_ = look;
        for (int row = 0; row < rows_; ++row) put_row(row, picture, frame);
    } else {
        // After a new start address or plane enable, converted_ lists all the rows, so the whole
        // picture is written here too.
        for (const int row : converted_) put_row(row, picture, frame);
    }
}

void BrailleScreen::put_row(int row, CellArea picture, TerminalFrame& frame) const {
    for (int column = 0; column < columns_; ++column) {
        const std::uint8_t dots = dots_[static_cast<std::size_t>(row * columns_ + column)];
        frame.at(picture.column + column, picture.row + row) =
            TerminalCell{dots == 0 ? U' ' : static_cast<char32_t>(k_braille_blank + dots), drawn_->chart,
                         drawn_->background};
    }
}

}  // namespace host
