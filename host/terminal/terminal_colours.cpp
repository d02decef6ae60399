/*
 * Builds the escape sequence that sets a foreground and a background. An EGA colour becomes RGB
 * and is then matched by smallest squared distance against the palette that the colour depth
 * allows, or written out unchanged for truecolour. The caller passes the depth in with each
 * request, and nothing is kept between calls.
 */
#include "host/terminal/terminal_colours.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/pc/monitor.h"

namespace host {

namespace {

// The sum of squares orders colours as the true distance would, without a root. Its largest value,
// 3 * 255 * 255 = 195075, fits an int.
int distance(const pc::Rgb& a, const pc::Rgb& b) {
    int sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = int{a[i]} - int{b[i]};
        sum += d * d;
    }
    return sum;
}

// The ANSI colours as the PC's own 16 (ANSI yellow as the PC's brown),
// which is what most terminals' default palettes approximate.
pc::Rgb ansi_rgb(int index) {
    // Index 9 is bit 1 plus the bright half: red gets 0xAA + 0x55 = 0xFF, green and blue 0x55.
    const auto level = [index](int bit) {
        const int normal = (index & bit) != 0 ? 0xAA : 0x00;
        return static_cast<std::uint8_t>(normal + (index >= 8 ? 0x55 : 0x00));
    };
    pc::Rgb rgb{level(1), level(2), level(4)};
    if (index == 3) rgb[1] = 0x55;
    return rgb;
}

// Colours 16-231 (a 6x6x6 cube) and 232-255 (greys) are the same on every
// terminal; 0-15 are the terminal's own and are left out.
pc::Rgb palette256_rgb(int index) {
    static constexpr std::array<std::uint8_t, 6> k_cube_levels{0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        // Runs from 8 at index 232 to 238 at index 255, so it fits a byte.
        const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return {grey, grey, grey};
    }
    // Base-6 digits, red first: index 196 gives 180, digits 5, 0, 0, which is 255, 0, 0.
    const int cube = index - 16;
    return {k_cube_levels[static_cast<std::size_t>(cube / 36)],
            k_cube_levels[static_cast<std::size_t>(cube / 6 % 6)],
            k_cube_levels[static_cast<std::size_t>(cube % 6)]};
}

int nearest(const pc::Rgb& rgb, int first, int last, pc::Rgb (*candidate)(int)) {
    int best = first;
    int best_distance = std::numeric_limits<int>::max();
    for (int index = first; index <= last; ++index) {
        const int d = distance(rgb, candidate(index));
        // Strictly less, so on a tie the lowest index wins.
        if (d < best_distance) {
            best = index;
            best_distance = d;
        }
    }
    return best;
}

// "38;..." for the foreground, "48;..." for the background.
std::string colour_parameters(std::uint8_t colour, bool background, ColourDepth depth) {
    const pc::Rgb rgb = pc::ega_colour_rgb(colour & 0x3F);
    const std::string select = background ? "48" : "38";
    switch (depth) {
    case ColourDepth::ansi16: {
        const int index = nearest(rgb, 0, 15, ansi_rgb);
        // Index 9 becomes 91 as a foreground and 101 as a background; index 3 becomes 33 and 43.
        const int base = (index < 8 ? 30 : 90) + (background ? 10 : 0);
        return std::to_string(base + index % 8);
    }
    case ColourDepth::palette256:
        return select + ";5;" + std::to_string(nearest(rgb, 16, 255, palette256_rgb));
    case ColourDepth::truecolour:
        return select + ";2;" + std::to_string(rgb[0]) + ";" + std::to_string(rgb[1]) + ";" +
               std::to_string(rgb[2]);
    }
    return {};
}

}  // namespace

ColourDepth colour_depth(const char* colorterm, const char* term) {
    // A string_view must not be built from a null pointer, so an unset variable is read as empty
    // text.
    const std::string_view colours = colorterm != nullptr ? colorterm : "";
    const std::string_view name = term != nullptr ? term : "";
    // Tested first, so COLORTERM outranks a TERM that names just 256 colours.
    if (colours == "truecolor" || colours == "24bit") return ColourDepth::truecolour;
    if (name.ends_with("256color")) return ColourDepth::palette256;
    return ColourDepth::ansi16;
}

ColourDepth colour_depth_from_environment() {
    return colour_depth(std::getenv("COLORTERM"), std::getenv("TERM"));
}

std::string colour_sequence(std::uint8_t foreground, std::uint8_t background, ColourDepth depth) {
    return "\x1b[" + colour_parameters(foreground, false, depth) + ";" +
           colour_parameters(background, true, depth) + "m";
}

}  // namespace host
