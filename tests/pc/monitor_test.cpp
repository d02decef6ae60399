/*
 * Renders the emulated adapter's state to an RGB image and compares chosen pixels with expected
 * colours, then does the same for glyph bytes read from font files. The screen fixtures set a mode
 * first, change adapter state through ports, video memory and text memory, and hand it to
 * render_screen, so a test sees only what a viewer would. Attribute controller port 0x3C0 takes
 * index and data in turn, so each sequence there starts by reading 0x3DA, which makes the next
 * write an index. The font tests build PSF images as byte vectors, write them plain or gzipped
 * into a directory of their own, and load them back by path.
 */
#include "platform/pc/monitor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pc {
namespace {

// Nothing checks x and y here, so the caller must keep them inside the image.
Rgb pixel(const RgbImage& image, int x, int y) {
    // Rows are packed without padding, three bytes to a pixel: (13, 2) in a 640-wide image starts
    // at byte 3 * (2 * 640 + 13) = 3879.
    const auto at = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(x));
    return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

TEST(EgaColour, ChannelsFromPrimaryAndSecondaryBits) {
    // Bits 0 to 2 add 0xAA to blue, green and red, bits 3 to 5 add 0x55 to the same channels. 0x14
    // is bits 4 and 2, so green gets 0x55 and red 0xAA; with both bits of a channel set the sum is
    // 0xFF.
    const std::vector<std::pair<std::uint8_t, Rgb>> cases{
        {0x00, {0x00, 0x00, 0x00}}, {0x01, {0x00, 0x00, 0xAA}}, {0x02, {0x00, 0xAA, 0x00}},
        {0x04, {0xAA, 0x00, 0x00}}, {0x08, {0x00, 0x00, 0x55}}, {0x10, {0x00, 0x55, 0x00}},
        {0x20, {0x55, 0x00, 0x00}}, {0x14, {0xAA, 0x55, 0x00}}, {0x38, {0x55, 0x55, 0x55}},
        {0x3F, {0xFF, 0xFF, 0xFF}}, {0x07, {0xAA, 0xAA, 0xAA}},
    };
    for (const auto& [colour, rgb] : cases) EXPECT_EQ(ega_colour_rgb(colour), rgb) << int{colour};
}

// ---- mode 16 ---------------------------------------------------------------

class GraphicsScreen : public testing::Test {
protected:
    void SetUp() override { ega.set_mode(VideoMode::ega_640x350); }

    // The receiver's colour sequence at the attribute controller.
    void program_colours(std::uint8_t palette_zero, std::uint8_t plane_enable) {
        // The read resets the index/data flip-flop; without it the 0x00 below could be taken as
        // data for whatever register was selected last.
        ega.read_port(0x3DA);
        // Index 0 selects palette register 0. Its bit 5 is clear, which opens the palette to
        // writing but blanks the screen until an index with bit 5 is written.
        ega.write_port(0x3C0, 0x00);
        ega.write_port(0x3C0, palette_zero);
        ega.read_port(0x3DA);
        // 0x32 is register 0x12, colour plane enable, plus bit 5, which puts the picture back on.
        ega.write_port(0x3C0, 0x32);
        ega.write_port(0x3C0, plane_enable);
    }
    // The start address is split over two CRT controller registers, high byte in 0x0C and low byte
    // in 0x0D: 800 is 0x0320, written as 0x03 and 0x20.
    void start_address(std::uint16_t address) {
        ega.write_port(0x3D4, 0x0C);
        ega.write_port(0x3D5, static_cast<std::uint8_t>(address >> 8));
        ega.write_port(0x3D4, 0x0D);
        ega.write_port(0x3D5, static_cast<std::uint8_t>(address));
    }
    // Colour 15 at one pixel, through the bit mask as the plotter does.
    void set_pixel(std::uint16_t offset, std::uint8_t mask) {
        // Register 8 of the graphics controller is the bit mask: only bits set in it take the
        // written value. It stays set after the call.
        ega.write_port(0x3CE, 8);
        ega.write_port(0x3CF, mask);
        // The read fills the latches with the byte's present contents in the planes. The
        // masked-out bits of both writes come from there, so without it the seven neighbouring
        // pixels could be overwritten.
        ega.read_memory(offset);
        ega.write_memory(offset, 0x00);
        ega.write_memory(offset, 0xFF);
    }
    RgbImage screen() const { return render_screen(ega, text, block_font()); }

    Ega ega;
    TextMemory text;
};

TEST_F(GraphicsScreen, SetPixelShowsThePaletteRegisterThePlaneEnablePicks) {
    // This is a reference to the live registers, so entry 0 follows what program_colours writes
    // inside the loop.
    const std::array<std::uint8_t, 16>& palette = ega.attribute.registers().palette;
    // Bit 7 is the leftmost pixel of a byte, so 0x04 is pixel 5 of byte 1 in the row: 8 + 5 = 13.
    set_pixel(2 * 80 + 1, 0x04);  // row 2, pixel 13
    for (const std::uint8_t plane_enable : std::array<std::uint8_t, 6>{0x11, 0x12, 0x1F, 0x20, 0x21, 0x0E}) {
        program_colours(0x38, plane_enable);
        const RgbImage image = screen();
        ASSERT_EQ(image.width, 640);
        ASSERT_EQ(image.height, 350);
        // The pixel has index 15, so the enabled planes alone pick the register: 0x12 gives 15 & 2
        // = 2. 0x20 enables no plane, which leaves index 0 and the background colour 0x38.
        const std::uint8_t shown = plane_enable == 0x20 ? 0x38 : palette[plane_enable & 0x0F];
        EXPECT_EQ(pixel(image, 13, 2), ega_colour_rgb(shown)) << "plane enable " << int{plane_enable};
        // The neighbours to the left, right and below have index 0, which no plane enable value
        // changes, so they stay in the background colour.
        EXPECT_EQ(pixel(image, 12, 2), ega_colour_rgb(0x38));
        EXPECT_EQ(pixel(image, 14, 2), ega_colour_rgb(0x38));
        EXPECT_EQ(pixel(image, 13, 3), ega_colour_rgb(0x38));
    }
}

TEST_F(GraphicsScreen, EveryPlaneBitReachesThePalette) {
    // Pixel value 0b1010 at pixel 0 of row 0: planes 1 and 3.
    ega.memory.plane(1)[0] = 0x80;
    ega.memory.plane(3)[0] = 0x80;
    // 0b1010 is index 10, and the palette that the mode set loaded holds 0x3A there.
    EXPECT_EQ(pixel(screen(), 0, 0), ega_colour_rgb(0x3A));
    // With only plane 1 enabled, 0b1010 & 0b0010 leaves index 2, shown as 0x02.
    program_colours(0x00, 0x02);
    EXPECT_EQ(pixel(screen(), 0, 0), ega_colour_rgb(0x02));
}

TEST_F(GraphicsScreen, BlankWhileTheIndexLacksBit5) {
    set_pixel(0, 0xFF);
    ega.read_port(0x3DA);
    ega.write_port(0x3C0, 0x00);
    // White goes into palette register 0, so a renderer that ignored the blanking would show a
    // white screen instead of a black one. The image must still have its full size.
    ega.write_port(0x3C0, 0x3F);
    const RgbImage image = screen();
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 350);
    EXPECT_TRUE(std::all_of(image.rgb.begin(), image.rgb.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(GraphicsScreen, StartAddressMovesTheWindow) {
    program_colours(0x00, 0x0F);
    set_pixel(10 * 80 + 2, 0x80);   // row 10, pixel 16
    // Only the first 350 rows are visible from start 0, so this pixel comes into view only once
    // the window has moved down.
    set_pixel(355 * 80 + 0, 0x01);  // row 355, pixel 7: below the screen at start 0
    EXPECT_EQ(pixel(screen(), 16, 10), ega_colour_rgb(0x3F));

    // The start is counted in bytes, 80 to a row, so 800 moves the window down ten rows: row 10
    // appears at row 0 and row 355 at row 345, while row 10 of the screen now shows the empty row
    // 20.
    start_address(10 * 80);
    RgbImage image = screen();
    EXPECT_EQ(pixel(image, 16, 0), ega_colour_rgb(0x3F));
    EXPECT_EQ(pixel(image, 16, 10), ega_colour_rgb(0x00));
    EXPECT_EQ(pixel(image, 7, 345), ega_colour_rgb(0x3F));

    // One byte on: each row starts 8 pixels further into the plane.
    start_address(10 * 80 + 1);
    // The pixel sits in byte 802, which is now one byte after the start, so it shows at x = 8
    // instead of 16.
    EXPECT_EQ(pixel(screen(), 8, 0), ega_colour_rgb(0x3F));
}

TEST_F(GraphicsScreen, WindowWrapsAtTheEndOfThePlanes) {
    program_colours(0x00, 0x0F);
    set_pixel(0x0000, 0x80);
    start_address(0xFFF0);  // 16 bytes before the end
    const RgbImage image = screen();
    // 0xFFF0 + 16 is 0x10000, which wraps to offset 0 at byte 16 of the first row, x = 128. The
    // pixel at x = 0 comes from 0xFFF0 itself and is empty.
    EXPECT_EQ(pixel(image, 16 * 8, 0), ega_colour_rgb(0x3F));
    EXPECT_EQ(pixel(image, 0, 0), ega_colour_rgb(0x00));
}

// ---- text mode -----------------------------------------------------------

class TextScreen : public testing::Test {
protected:
    void SetUp() override {
        ega.set_mode(VideoMode::text_80x25);
        // A glyph for 'A' with only the top-left dot of the cell lit, and
        // one for 'B' with only its first and last line.
        font.glyphs['A'][0] = 0x80;
        // A glyph has one byte per line with bit 7 at the left, and 14 lines, so index 13 is the
        // last.
        font.glyphs['B'][0] = 0xFF;
        font.glyphs['B'][13] = 0xFF;
    }
    void put_cell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
        // A cell takes two bytes, the character at the even offset and the attribute after it: row
        // 3, column 5 is at 2 * 245 = 490 and 491.
        const auto at = static_cast<std::uint16_t>(2 * (row * 80 + column));
        text.write(at, character);
        text.write(static_cast<std::uint16_t>(at + 1), attribute);
    }
    RgbImage screen() const { return render_screen(ega, text, font); }

    Ega ega;
    TextMemory text;
    ConsoleFont font;
};

TEST_F(TextScreen, CellsInTheirColours) {
    struct Case {
        std::uint8_t attribute;
        std::uint8_t foreground;  // the 6-bit colours shown
        std::uint8_t background;
    };
    // Mode 3 blinks with bit 7, so the background has bits 4-6 only.
    const std::vector<Case> cases{
        {0x1E, 0x3E, 0x01}, {0x07, 0x07, 0x00}, {0x4F, 0x3F, 0x04}, {0x9E, 0x3E, 0x01}, {0x60, 0x00, 0x14}};
    // The low four bits pick the foreground register and bits 4 to 6 the background. 0x9E gives 14
    // and 1, as bit 7 is left out, and 0x60 gives 0 and 6, where the palette holds 0x14.
    for (const Case& c : cases) {
        put_cell(3, 5, 'A', c.attribute);
        const RgbImage image = screen();
        ASSERT_EQ(image.width, 640);
        ASSERT_EQ(image.height, 350);
        // The cell starts at (40, 42). Only its top-left dot is lit, so the dot beside it and the
        // one in the opposite corner must show the background.
        EXPECT_EQ(pixel(image, 5 * 8, 3 * 14), ega_colour_rgb(c.foreground)) << int{c.attribute};
        EXPECT_EQ(pixel(image, 5 * 8 + 1, 3 * 14), ega_colour_rgb(c.background)) << int{c.attribute};
        EXPECT_EQ(pixel(image, 5 * 8 + 7, 3 * 14 + 13), ega_colour_rgb(c.background)) << int{c.attribute};
    }
    // The neighbouring cell is the blank a mode set leaves: black.
    EXPECT_EQ(pixel(screen(), 6 * 8, 3 * 14), ega_colour_rgb(0x00));
}

TEST_F(TextScreen, CellsShowAllFourteenLinesOfTheGlyph) {
    put_cell(3, 5, 'B', 0x07);
    const RgbImage image = screen();
    for (int line = 0; line < 14; ++line) {
        const bool lit = line == 0 || line == 13;
        EXPECT_EQ(pixel(image, 5 * 8, 3 * 14 + line), ega_colour_rgb(lit ? 0x07 : 0x00)) << line;
    }
    EXPECT_EQ(pixel(image, 5 * 8, 4 * 14), ega_colour_rgb(0x00)) << "the next row's first line";
}

TEST_F(TextScreen, ColoursGoThroughPaletteAndPlaneEnable) {
    // The last cell of the screen, bytes 3998 and 3999, also checks the far corner of the layout.
    put_cell(24, 79, 'A', 0x1E);
    ega.read_port(0x3DA);
    ega.write_port(0x3C0, 0x01);
    // Register 1 is the background of attribute 0x1E, so only the dot beside the lit one changes.
    ega.write_port(0x3C0, 0x24);
    ega.write_port(0x3C0, 0x20);  // display on again
    EXPECT_EQ(pixel(screen(), 79 * 8 + 1, 24 * 14), ega_colour_rgb(0x24));

    // Three writes have left the controller expecting data, so this read is needed before 0x32 can
    // count as an index.
    ega.read_port(0x3DA);
    ega.write_port(0x3C0, 0x32);
    ega.write_port(0x3C0, 0x0C);
    const RgbImage image = screen();
    EXPECT_EQ(pixel(image, 79 * 8, 24 * 14), ega_colour_rgb(0x3C));      // 0xE & 0xC
    EXPECT_EQ(pixel(image, 79 * 8 + 1, 24 * 14), ega_colour_rgb(0x00));  // 0x1 & 0xC
}

TEST_F(TextScreen, BlockFontFillsNonBlankCells) {
    // The three cells share one attribute and differ only in the character: space and 0 must stay
    // black where 'x' shows its foreground. The points checked lie in the middle of each 8 by 14
    // cell.
    put_cell(0, 0, 'x', 0x02);
    put_cell(0, 1, ' ', 0x02);
    put_cell(0, 2, 0x00, 0x02);
    const RgbImage image = render_screen(ega, text, block_font());
    EXPECT_EQ(pixel(image, 3, 7), ega_colour_rgb(0x02));
    EXPECT_EQ(pixel(image, 8 + 3, 7), ega_colour_rgb(0x00));
    EXPECT_EQ(pixel(image, 16 + 3, 7), ega_colour_rgb(0x00));
}

// ---- the console font ------------------------------------------------------

class FontFile : public testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the directory, so tests of this fixture running at the same
        // time do not share files.
        dir = std::filesystem::temp_directory_path() /
              ("velmoranth_font_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Glyph g, line l holds g ^ l, so that every byte is told apart.
    static std::vector<std::uint8_t> glyph_bytes(std::size_t glyphs, std::size_t lines) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t g = 0; g < glyphs; ++g) {
            for (std::size_t l = 0; l < lines; ++l) bytes.push_back(static_cast<std::uint8_t>(g ^ l));
        }
        return bytes;
    }
    static std::vector<std::uint8_t> psf1(std::uint8_t height, std::size_t glyphs = 256) {
        // Mode bit 0 marks a font of 512 glyphs. Any other count leaves it clear, which stands for
        // 256.
        const std::uint8_t mode = glyphs == 512 ? 0x01 : 0x00;
        std::vector<std::uint8_t> bytes{0x36, 0x04, mode, height};
        const std::vector<std::uint8_t> body = glyph_bytes(glyphs, height);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    }
    static std::vector<std::uint8_t> psf2(std::uint32_t width, std::uint32_t height, std::uint32_t glyphs) {
        std::vector<std::uint8_t> bytes;
        const auto le32 = [&bytes](std::uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        };
        // The flags are the fourth field, at byte 12. Each glyph line is rounded up to whole
        // bytes: 9 pixels take 2 bytes, so 14 lines take 28.
        for (std::uint32_t field : {0x864AB572u, 0u, 32u, 0u, glyphs, height * ((width + 7) / 8), height, width}) {
            le32(field);
        }
        const std::vector<std::uint8_t> body = glyph_bytes(glyphs, height * ((width + 7) / 8));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    }
    std::string write_plain(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::filesystem::path path = dir / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path reaches the loader.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string write_gzip(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::filesystem::path path = dir / name;
        gzFile file = gzopen(path.c_str(), "wb");
        gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
        // Closing writes out the remaining compressed data and the trailer; loading before that
        // would read a cut file.
        gzclose(file);
        return path.string();
    }
    static void expect_test_glyphs(const ConsoleFont& font) {
        // Four glyphs spread from the first to the last of the 256 codes are sampled. Without a
        // Unicode table a glyph's number is its character code.
        for (std::size_t g : {0u, 0x41u, 0xDBu, 0xFFu}) {
            for (std::size_t l = 0; l < 14; ++l) EXPECT_EQ(font.glyphs[g][l], g ^ l) << g << " line " << l;
        }
    }

    std::filesystem::path dir;
};

TEST_F(FontFile, ReadsPsf1PlainAndPsf2Compressed) {
    const std::optional<ConsoleFont> plain = load_psf_font(write_plain("a.psf", psf1(14, 512)));
    ASSERT_TRUE(plain.has_value());
    expect_test_glyphs(*plain);
    const std::optional<ConsoleFont> packed = load_psf_font(write_gzip("b.psf.gz", psf2(8, 14, 256)));
    ASSERT_TRUE(packed.has_value());
    expect_test_glyphs(*packed);
}

// Glyph g of these fonts holds g ^ l; the tables give glyph 3 to 'A' and
// to U+2588 (the full block, code page 437's 0xDB), glyph 5 to a sequence
// only and glyph 7 to U+263A (0x01), nothing else.
TEST_F(FontFile, TheUnicodeTableMapsCodePage437) {
    std::vector<std::uint8_t> psf1_font = psf1(14);
    // Byte 2 is the mode byte; setting it to 0x02 leaves the 512-glyph bit clear.
    psf1_font[2] = 0x02;  // has a Unicode table
    for (std::size_t glyph = 0; glyph < 256; ++glyph) {
        std::vector<std::uint16_t> entry;
        if (glyph == 3) entry = {'A', 0x2588};
        if (glyph == 5) entry = {0xFFFE, 'B', 0x0301};
        if (glyph == 7) entry = {0x263A};
        // The table runs in glyph order, so even a glyph without characters needs its terminator,
        // or every later entry would go to the wrong glyph.
        entry.push_back(0xFFFF);
        // PSF1 entries are little-endian 16-bit words: 0x2588 is stored as 0x88, 0x25. 0xFFFE
        // opens a sequence, here 'B' with a combining accent.
        for (std::uint16_t word : entry) {
            psf1_font.push_back(static_cast<std::uint8_t>(word));
            psf1_font.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    }
    std::vector<std::uint8_t> psf2_font = psf2(8, 14, 256);
    psf2_font[12] = 0x01;  // has a Unicode table
    // PSF2 tables hold UTF-8 instead, with 0xFE opening a sequence and 0xFF ending an entry;
    // neither byte occurs in valid UTF-8. U+2588 becomes E2 96 88.
    for (std::size_t glyph = 0; glyph < 256; ++glyph) {
        if (glyph == 3) psf2_font.insert(psf2_font.end(), {'A', 0xE2, 0x96, 0x88});
        if (glyph == 5) psf2_font.insert(psf2_font.end(), {0xFE, 'B', 0xCC, 0x81});
        if (glyph == 7) psf2_font.insert(psf2_font.end(), {0xE2, 0x98, 0xBA});
        psf2_font.push_back(0xFF);
    }
    for (const auto& font : {load_psf_font(write_plain("u1.psf", psf1_font)),
                             load_psf_font(write_gzip("u2.psf.gz", psf2_font))}) {
        ASSERT_TRUE(font.has_value());
        for (std::size_t l = 0; l < 14; ++l) {
            EXPECT_EQ(font->glyphs['A'][l], 3 ^ l) << l;
            EXPECT_EQ(font->glyphs[0xDB][l], 3 ^ l) << l;
            EXPECT_EQ(font->glyphs[0x01][l], 7 ^ l) << l;
            EXPECT_EQ(font->glyphs['B'][l], 0) << "only in a sequence: blank";
            EXPECT_EQ(font->glyphs[0x03][l], 0) << "not in the table: blank";
        }
    }
}

TEST_F(FontFile, RefusesWhatIsNotAn8x14Font) {
    // Each call breaks one condition: no file, 16 lines, 9 pixels wide, 128 glyphs, then either
    // format one byte short of its last glyph, and last a file without a PSF header.
    EXPECT_FALSE(load_psf_font((dir / "missing.psf.gz").string()).has_value());
    EXPECT_FALSE(load_psf_font(write_plain("16.psf", psf1(16))).has_value());
    EXPECT_FALSE(load_psf_font(write_gzip("wide.psf.gz", psf2(9, 14, 256))).has_value());
    EXPECT_FALSE(load_psf_font(write_gzip("few.psf.gz", psf2(8, 14, 128))).has_value());
    std::vector<std::uint8_t> cut = psf1(14);
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(load_psf_font(write_plain("cut.psf", cut)).has_value());
    std::vector<std::uint8_t> cut2 = psf2(8, 14, 256);
    cut2.resize(cut2.size() - 1);
    EXPECT_FALSE(load_psf_font(write_gzip("cut2.psf.gz", cut2)).has_value());
    EXPECT_FALSE(load_psf_font(write_plain("text.psf", {'h', 'e', 'l', 'l', 'o'})).has_value());
}

// The set-up installs console-setup-linux; its font maps code page 437
// through its Unicode table.
TEST(ConsoleFont, InstalledFontHasThePcGlyphs) {
    const std::optional<ConsoleFont> font = load_psf_font(k_console_font_path);
    ASSERT_TRUE(font.has_value()) << k_console_font_path
                                  << " (Debian package console-setup-linux) is missing";
    // This counts lines with any dot lit, not dots.
    const auto lit = [](const ConsoleFont::Glyph& glyph) {
        return std::count_if(glyph.begin(), glyph.end(), [](std::uint8_t line) { return line != 0; });
    };
    EXPECT_EQ(lit(font->glyphs[0x20]), 0);
    EXPECT_EQ(std::count(font->glyphs[0xDB].begin(), font->glyphs[0xDB].end(), 0xFF), 14);  // full block
    // The upper and lower half blocks fill the cell between them.
    for (std::size_t line = 0; line < 14; ++line) {
        // XOR gives 0xFF only if each dot of the line is lit in exactly one of the two glyphs, so
        // they neither overlap nor leave a gap.
        EXPECT_EQ(font->glyphs[0xDF][line] ^ font->glyphs[0xDC][line], 0xFF) << line;
    }
    // The first line tells the halves apart: swapped glyphs would pass the XOR check above.
    EXPECT_EQ(font->glyphs[0xDF][0], 0xFF);
    EXPECT_GT(lit(font->glyphs['A']), 4);
    EXPECT_EQ(font->glyphs, console_font().glyphs);
}

}  // namespace
}  // namespace pc
