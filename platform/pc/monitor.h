// The colour monitor on the EGA: what it shows, as an 8-bit RGB image.
//
// Mode 16 shows 640x350 pixels: 350 rows of 80 plane bytes from the CRT
// controller's start address on. Each pixel's four plane bits, masked by
// colour plane enable, pick a palette register, whose 6-bit colour the
// monitor shows. Text mode shows the 80x25 cells of text memory, drawn with
// the console font in cells of 8x14 pixels (640x350), foreground and
// background through the same palette. While the attribute controller's
// index has bit 5 clear the screen is black.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/pc/ega.h"
#include "platform/pc/text_memory.h"

namespace pc {

// Rows from the top, three bytes (red, green, blue) a pixel.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

using Rgb = std::array<std::uint8_t, 3>;

// A 6-bit EGA colour, bits 5-0 = r' g' b' R G B: each channel is 0xAA for
// its primary bit plus 0x55 for its secondary bit.
constexpr Rgb ega_colour_rgb(std::uint8_t colour) {
    const auto channel = [colour](int primary_bit, int secondary_bit) {
        return static_cast<std::uint8_t>(((colour >> primary_bit) & 1) * 0xAA +
                                         ((colour >> secondary_bit) & 1) * 0x55);
    };
    return {channel(2, 5), channel(1, 4), channel(0, 3)};
}

inline constexpr int k_glyph_width = 8;
inline constexpr int k_glyph_height = 14;  // the EGA's own text cells
inline constexpr int k_glyph_count = 256;

// The character generator: 256 glyphs in code page 437 order, one byte a
// scan line, bit 7 the leftmost pixel.
struct ConsoleFont {
    using Glyph = std::array<std::uint8_t, k_glyph_height>;
    std::array<Glyph, k_glyph_count> glyphs{};
};

// The console font installed with Debian's console-setup-linux package:
// 8x14 glyphs with a Unicode table.
inline constexpr const char* k_console_font_path = "/usr/share/consolefonts/Uni2-VGA14.psf.gz";

// A PSF1 or PSF2 console font of 8x14 glyphs, gzip-compressed or plain.
// With a Unicode table each code page 437 character gets the glyph that the
// table gives its Unicode character, a blank where it gives none; without
// one the first 256 glyphs are taken in code page 437 order. Nothing when
// the file is missing or is not a font of at least 256 glyphs of 8x14.
std::optional<ConsoleFont> load_psf_font(const std::string& path);
// What text looks like without a font: a solid block in every cell whose
// character is not blank (0x00, 0x20, 0xFF).
ConsoleFont block_font();
// The installed console font, read once, or the block font without it.
const ConsoleFont& console_font();

// Both modes show 640x350 pixels: 80 text cells of 8x14, 25 rows of them.
inline constexpr int k_screen_width = 640;
inline constexpr int k_screen_height = 350;
inline constexpr std::size_t k_screen_line_bytes = 3 * k_screen_width;

// The colour each of the 16 pixel values shows: through colour plane
// enable and the palette, black while the display is disabled.
std::array<Rgb, 16> shown_colours(const Ega& ega);
// One line (0 to 349) as pixel values, each shown as `shown_colours`
// gives: the planes' bits in graphics mode, a cell's foreground or
// background attribute in text mode.
void line_values(const Ega& ega, const TextMemory& text, const ConsoleFont& font, int line,
                 std::span<std::uint8_t, k_screen_width> values);
// One line of pixels of what the monitor shows.
void render_line(const Ega& ega, const TextMemory& text, const ConsoleFont& font, int line,
                 std::span<std::uint8_t, k_screen_line_bytes> rgb);
RgbImage render_screen(const Ega& ega, const TextMemory& text, const ConsoleFont& font);
RgbImage render_screen(const Ega& ega, const TextMemory& text);  // with console_font()

}  // namespace pc
