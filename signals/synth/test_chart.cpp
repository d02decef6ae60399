/*
 * Draws a synthetic weather map into a grey image and wraps it in a demonstration transmission.
 * The map comes from yes-or-no tests at each pixel: coast, hatching, grid and isobars are formulas
 * of x and y, so a pixel becomes ink when one of them holds. Canvas then paints over the result
 * with boxed letters and the border, so the order of those calls decides what stays visible.
 * Coordinates run right and down from the top left corner, and out-of-range writes through Canvas
 * are dropped.
 */
#include "signals/synth/test_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace signals {

namespace {

constexpr std::uint8_t k_ink = 0;
constexpr std::uint8_t k_paper = 255;
constexpr double k_tau = 2.0 * std::numbers::pi;

// A 5 x 7 block font: one byte a row, bit 4 the leftmost column.
struct Glyph {
    char character;
    std::array<std::uint8_t, 7> rows;
};

// Entries may stand in any order, since glyph_for compares characters and takes no index; the
// array's length follows from the initialisers.
constexpr std::array k_font{
    Glyph{'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    Glyph{'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    Glyph{'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    Glyph{'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
    Glyph{'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    Glyph{'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    Glyph{'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    Glyph{'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    Glyph{'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    Glyph{'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    Glyph{'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    Glyph{'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    Glyph{'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    Glyph{'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    Glyph{'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    Glyph{'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    Glyph{'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    Glyph{'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    Glyph{'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    Glyph{'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    Glyph{'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    Glyph{'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    Glyph{'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    Glyph{'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    Glyph{'Y', {0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100, 0b00100}},
    Glyph{'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    Glyph{'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    Glyph{'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    Glyph{'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    Glyph{'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    Glyph{'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    Glyph{'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    Glyph{'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    Glyph{'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    Glyph{'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    Glyph{'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    Glyph{':', {0b00000, 0b00100, 0b00100, 0b00000, 0b00100, 0b00100, 0b00000}},
    Glyph{'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    Glyph{'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    Glyph{'/', {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000}},
};

constexpr int k_glyph_width = 5;
constexpr int k_glyph_height = 7;

// Characters the font lacks are left as spaces.
const Glyph* glyph_for(char character) {
    for (const Glyph& glyph : k_font) {
        if (glyph.character == character) return &glyph;
    }
    return nullptr;
}

// Paints into an image it holds by reference, so the image must outlive it. Every write goes
// through set, which does the clipping for the larger shapes.
class Canvas {
public:
    explicit Canvas(GreyImage& image) : image_(image) {}

    void set(int x, int y, std::uint8_t grey) {
        // The test comes before the casts: a negative coordinate turned into an unsigned index
        // would be huge.
        if (x < 0 || y < 0 || x >= width() || y >= height()) return;
        image_.pixels[static_cast<std::size_t>(y) * image_.width + static_cast<std::size_t>(x)] =
            grey;
    }
    void fill(int left, int top, int right, int bottom, std::uint8_t grey) {
        // The right and bottom edges are left out, so rectangles that share an edge do not
        // overlap, and one whose right is not above its left draws nothing.
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) set(x, y, grey);
        }
    }
    // A white box with a black frame `frame` pixels thick.
    void framed_box(int left, int top, int right, int bottom, int frame) {
        // The ink must go down first; the smaller paper rectangle on top of it leaves just the
        // rim.
        fill(left, top, right, bottom, k_ink);
        fill(left + frame, top + frame, right - frame, bottom - frame, k_paper);
    }
    // Each font pixel becomes a square of `scale` pixels, one column of
    // space between letters.
    void text(std::string_view line, int left, int top, int scale) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const Glyph* glyph = glyph_for(line[i]);
            if (glyph == nullptr) continue;
            // The position follows from the character's index, so one without a glyph still takes
            // up its cell of 6 x scale pixels.
            const int glyph_left = left + static_cast<int>(i) * (k_glyph_width + 1) * scale;
            for (int row = 0; row < k_glyph_height; ++row) {
                for (int column = 0; column < k_glyph_width; ++column) {
                    // The shift binds tighter than the mask. Column 0 reads bit 4 and column 4
                    // reads bit 0, so 0b10000 inks only the leftmost square.
                    if ((glyph->rows[static_cast<std::size_t>(row)] >> (4 - column) & 1) == 0)
                        continue;
                    fill(glyph_left + column * scale, top + row * scale,
                         glyph_left + (column + 1) * scale, top + (row + 1) * scale, k_ink);
                }
            }
        }
    }
    // `line` in a framed box centred on (centre_x, centre_y).
    void label(std::string_view line, int centre_x, int centre_y, int scale) {
        // The last letter has no gap after it, hence the minus 1: one letter at scale 10 is (1 x 6
        // - 1) x 10 = 50 pixels wide and 70 high, and 21 letters at scale 9 are 1,125 wide.
        const int text_width = (static_cast<int>(line.size()) * (k_glyph_width + 1) - 1) * scale;
        const int text_height = k_glyph_height * scale;
        const int margin = 3 * scale;
        const int left = centre_x - text_width / 2;
        const int top = centre_y - text_height / 2;
        // The frame is half the scale but at least 4 pixels: scale 10 gives 5, while scale 5 would
        // give 2 and is raised to 4. It lies inside the margin of 3 x scale, clear of the letters.
        framed_box(left - margin, top - margin, left + text_width + margin,
                   top + text_height + margin, std::max(4, scale / 2));
        text(line, left, top, scale);
    }

    int width() const { return static_cast<int>(image_.width); }
    int height() const { return static_cast<int>(image_.height); }

private:
    GreyImage& image_;
};

// The coast runs from top to bottom; the land lies west of it.
double coast_x(double y) {
    // The three waves add up to at most 215 pixels, so the coast stays between x = 305 and x =
    // 735.
    return 520.0 + 140.0 * std::sin(k_tau * y / 900.0 + 0.6) +
           55.0 * std::sin(k_tau * y / 310.0 + 2.1) + 20.0 * std::sin(k_tau * y / 97.0);
}

double coast_slope(double y) {
    // The derivative of coast_x, term by term. A change to a wave there must be made here too, or
    // the coastline's thickness goes wrong.
    return 140.0 * k_tau / 900.0 * std::cos(k_tau * y / 900.0 + 0.6) +
           55.0 * k_tau / 310.0 * std::cos(k_tau * y / 310.0 + 2.1) +
           20.0 * k_tau / 97.0 * std::cos(k_tau * y / 97.0);
}

struct PressureCentre {
    double x;
    double y;
    double spread;   // pixels
    double depth;    // hPa: negative for a low
    const char* letter;
};

// Each centre shapes the pressure field and also gives the place and letter of a label. The spread
// is the Gaussian's standard deviation, so a larger one sets the isobars farther apart.
constexpr std::array k_centres{
    PressureCentre{1180.0, 560.0, 250.0, -30.0, "L"},
    PressureCentre{720.0, 1130.0, 190.0, -18.0, "L"},
    PressureCentre{1500.0, 1180.0, 280.0, 22.0, "H"},
};

constexpr double k_base_pressure_hpa = 1012.0;
constexpr double k_isobar_step_hpa = 4.0;
constexpr double k_isobar_half_width = 2.5;  // pixels

// Isobars every 4 hPa over a field of Gaussian lows and highs: a pixel is
// on one when its distance to the level, the pressure's difference over
// its gradient, is small.
bool on_isobar(double x, double y) {
    double pressure = k_base_pressure_hpa;
    double slope_x = 0.0;
    double slope_y = 0.0;
    for (const PressureCentre& centre : k_centres) {
        const double dx = x - centre.x;
        const double dy = y - centre.y;
        const double variance = centre.spread * centre.spread;
        // Each centre adds a Gaussian bump or dip, and its slope is that term times -dx / variance
        // (or -dy), so the gradient comes from the same exponential and needs no neighbouring
        // pixels.
        const double term = centre.depth * std::exp(-(dx * dx + dy * dy) / (2.0 * variance));
        pressure += term;
        slope_x -= term * dx / variance;
        slope_y -= term * dy / variance;
    }
    const double gradient = std::hypot(slope_x, slope_y);
    // Near a centre the levels crowd into a blot; leave it clear.
    if (gradient < 0.004) return false;
    // At 1,011.9 hPa this is 252.975 steps, 0.025 from a level, or 0.1 hPa. With a gradient of
    // 0.05 hPa a pixel that is 2 pixels away, within the half width of 2.5; at 1,011.8 hPa it
    // would be 4 pixels and off the line.
    const double steps = pressure / k_isobar_step_hpa;
    const double off_level_hpa = std::abs(steps - std::round(steps)) * k_isobar_step_hpa;
    return off_level_hpa / gradient < k_isobar_half_width;
}

bool on_coast(double x, double y) {
    const double slope = coast_slope(y);
    // Dividing the horizontal distance by this root gives the distance at right angles to the
    // coast's tangent, so the stroke stays about 7 pixels thick where the coast runs aslant.
    return std::abs(x - coast_x(y)) / std::sqrt(1.0 + slope * slope) < 3.5;
}

// x + y is constant along a diagonal, which makes stripes 3 pixels wide in every 28 along a row,
// cut off at the coast.
bool hatched_land(int x, int y) { return x < coast_x(y) && (x + y) % 28 < 3; }

// Dashed, so that it reads apart from the isobars.
bool on_grid(int x, int y) {
    // Meridians are 4 columns wide every 150, inked for 20 rows of each 30; parallels do the same
    // with rows every 126. Both spacings divide the chart into 12 parts.
    const bool meridian = x % 150 < 4 && y % 30 < 20;
    const bool parallel = y % 126 < 4 && x % 30 < 20;
    return meridian || parallel;
}

}  // namespace

GreyImage make_test_chart() {
    GreyImage image{k_test_chart_width, k_test_chart_height,
                    std::vector<std::uint8_t>(std::size_t{k_test_chart_width} * k_test_chart_height,
                                              k_paper)};
    Canvas canvas(image);
    // All the tests only add ink to white paper, so their order has no effect on the picture.
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const double fx = x;
            const double fy = y;
            if (hatched_land(x, y) || on_grid(x, y) || on_coast(fx, fy) || on_isobar(fx, fy))
                canvas.set(x, y, k_ink);
        }
    }
    // Labels come after the map, because their white boxes must cover the lines beneath them.
    for (const PressureCentre& centre : k_centres)
        canvas.label(centre.letter, static_cast<int>(centre.x), static_cast<int>(centre.y), 10);
    canvas.label("VELMORANTH TEST CHART", canvas.width() / 2, 110, 9);
    canvas.label("SURFACE ANALYSIS 00Z 21 DEC 2026", canvas.width() / 2, canvas.height() - 90, 5);

    constexpr int border = 8;
    canvas.fill(0, 0, canvas.width(), border, k_ink);
    canvas.fill(0, canvas.height() - border, canvas.width(), canvas.height(), k_ink);
    canvas.fill(0, 0, border, canvas.height(), k_ink);
    canvas.fill(canvas.width() - border, 0, canvas.width(), canvas.height(), k_ink);
    return image;
}

std::unique_ptr<Transmission> make_demo_transmission() {
    TransmissionSettings settings;
    settings.snr_db = 20.0;
    settings.fading_depth = 0.4;
    // The vector holds pointers to const images, the type the constructor takes, and the
    // transmission shares ownership of the chart.
    return std::make_unique<Transmission>(
        std::vector{std::make_shared<const GreyImage>(make_test_chart())}, settings);
}

}  // namespace signals
