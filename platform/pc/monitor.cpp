/*
 * Turns the EGA's planes or the text cells into RGB pixels, one scan line at a time. Each line is
 * first reduced to 640 values of 0 to 15, by the graphics or the text path as the video mode asks,
 * and those values then index a table of 16 colours worked out from the attribute controller's
 * registers. The text path needs glyphs, which come from a PSF file whose layout is checked before
 * a glyph is read, or else from solid blocks. Rendering keeps no state of its own apart from the
 * console font, which is loaded on first use.
 */
#include "platform/pc/monitor.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <unordered_map>

#include "platform/pc/code_page_437.h"

namespace pc {

namespace {

constexpr std::size_t k_row_bytes = 80;
constexpr int k_cell_height = k_glyph_height;

// A console font is a few KiB; nothing past this is read.
constexpr std::size_t k_font_file_limit = 1 << 20;

// A byte's eight bits spread one to a nibble, bit b into nibble b: the
// four planes' bytes, spread and shifted by their plane, give a column's
// eight pixel values at once, the leftmost pixel in the top nibble.
constexpr std::array<std::uint32_t, 256> k_spread_bits = [] {
    // Byte 0x81 becomes 0x10000001: bit 7 lands in the top nibble and bit 0 in the lowest.
    std::array<std::uint32_t, 256> spread{};
    for (std::size_t byte = 0; byte < spread.size(); ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((byte >> bit) & 1) != 0) spread[byte] |= std::uint32_t{1} << (4 * bit);
        }
    }
    return spread;
}();

void graphics_line_values(const Ega& ega, int line, std::uint8_t* values) {
    const std::size_t start = ega.crtc.start_address() + static_cast<std::size_t>(line) * k_row_bytes;
    std::array<const std::uint8_t*, k_plane_count> planes{};
    for (std::size_t plane = 0; plane < k_plane_count; ++plane) planes[plane] = ega.memory.plane(plane).data();
    for (std::size_t column = 0; column < k_row_bytes; ++column) {
        // The CRT controller's address counter wraps within the planes.
        const std::size_t offset = (start + column) % k_plane_bytes;
        std::uint32_t spread = 0;
        for (std::size_t plane = 0; plane < k_plane_count; ++plane) {
            // Plane n supplies bit n of every nibble. If only planes 0 and 2 have bit 7 set at
            // this offset, the top nibble becomes 5, the leftmost pixel's value.
            spread |= k_spread_bits[planes[plane][offset]] << plane;
        }
        for (int bit = 7; bit >= 0; --bit) *values++ = static_cast<std::uint8_t>((spread >> (4 * bit)) & 0x0F);
    }
}

void text_line_values(const Ega& ega, const TextMemory& text, const ConsoleFont& font, int line,
                      std::uint8_t* values) {
    const EgaAttributeController::Registers& registers = ega.attribute.registers();
    // With blinking on, attribute bit 7 blinks the character and the
    // background has only three bits. The character is always shown lit.
    const unsigned background_mask = (registers.mode_control & 0x08) != 0 ? 0x07 : 0x0F;
    // In text mode the start address counts cells of two bytes.
    const auto start = static_cast<unsigned>(2 * ega.crtc.start_address());
    const int row = line / k_cell_height;
    const auto glyph_line = static_cast<std::size_t>(line % k_cell_height);
    for (int column = 0; column < k_text_columns; ++column) {
        const unsigned cell = start + 2 * static_cast<unsigned>(row * k_text_columns + column);
        const std::uint8_t character = text.read(static_cast<std::uint16_t>(cell));
        const std::uint8_t attribute = text.read(static_cast<std::uint16_t>(cell + 1));
        const auto foreground = static_cast<std::uint8_t>(attribute & 0x0F);
        // Attribute 0x9F gives background 1 while blinking is on, and 9 while it is off.
        const auto background = static_cast<std::uint8_t>((attribute >> 4) & background_mask);
        const auto bits = font.glyphs[character][glyph_line];
        // Shifting left by the dot number brings bit 7 first, so dots come out from left to right.
        for (int dot = 0; dot < k_glyph_width; ++dot) {
            *values++ = ((bits << dot) & 0x80) != 0 ? foreground : background;
        }
    }
}

}  // namespace

std::array<Rgb, 16> shown_colours(const Ega& ega) {
    std::array<Rgb, 16> colours{};
    // The value-initialised table is all zeros, so every pixel value shows black.
    if (!ega.attribute.display_enabled()) return colours;
    const EgaAttributeController::Registers& registers = ega.attribute.registers();
    for (std::size_t value = 0; value < colours.size(); ++value) {
        // With a plane enable of 0x07, value 12 uses palette register 4. The final 0x0F keeps the
        // index within the 16 registers whatever the enable's upper bits hold.
        colours[value] = ega_colour_rgb(registers.palette[value & registers.colour_plane_enable & 0x0F]);
    }
    return colours;
}

void line_values(const Ega& ega, const TextMemory& text, const ConsoleFont& font, int line,
                 std::span<std::uint8_t, k_screen_width> values) {
    // Every mode other than 640x350 graphics is drawn as text. The line number is not checked
    // here, so callers keep it within 0 to 349.
    if (ega.mode() == VideoMode::ega_640x350) {
        graphics_line_values(ega, line, values.data());
    } else {
        text_line_values(ega, text, font, line, values.data());
    }
}

namespace {

// The whole file through zlib, which reads a plain file as it is.
std::optional<std::vector<std::uint8_t>> read_font_file(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes(k_font_file_limit);
    // A single read fills at most the buffer, so a longer file is cut at the limit. A negative
    // length reports a read or decompression error, while an empty file gives length 0 and is
    // turned down later by the header checks.
    const int length = gzread(file, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(file);
    if (length < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

// The caller makes sure that four bytes exist from `at` on.
std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Where a font's glyphs and its Unicode table are, when its header
// describes glyphs that fit ConsoleFont and the file holds them all.
struct PsfLayout {
    // Byte offset of glyph 0 in the file; the glyphs follow one another without gaps, and the
    // Unicode table, if present, comes right after the last.
    std::size_t glyph_start = 0;
    std::size_t glyph_count = 0;
    bool psf2 = false;
    bool unicode_table = false;
};

constexpr std::size_t k_glyph_bytes = k_glyph_height;  // one byte a line, 8 wide

// Every size is checked here, so later code can slice out glyphs and the table without further
// tests. A plain PSF1 font of 256 glyphs, for example, needs at least 4 + 256 * 14 = 3588 bytes.
std::optional<PsfLayout> psf_layout(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t k_psf1_header = 4;
    constexpr std::size_t k_psf2_header = 32;
    if (bytes.size() >= k_psf1_header && bytes[0] == 0x36 && bytes[1] == 0x04) {
        const std::size_t count = (bytes[2] & 0x01) != 0 ? 512 : 256;
        if (bytes[3] != k_glyph_bytes || bytes.size() < k_psf1_header + count * k_glyph_bytes) {
            return std::nullopt;
        }
        return PsfLayout{k_psf1_header, count, false, (bytes[2] & 0x02) != 0};
    }
    if (bytes.size() >= k_psf2_header && read_le32(bytes, 0) == 0x864AB572) {
        const std::size_t header_size = read_le32(bytes, 8);
        const std::uint32_t flags = read_le32(bytes, 12);
        const std::uint32_t glyph_count = read_le32(bytes, 16);
        const std::uint32_t glyph_bytes = read_le32(bytes, 20);
        const std::uint32_t height = read_le32(bytes, 24);
        const std::uint32_t width = read_le32(bytes, 28);
        // The header size is compared with the file size before it is subtracted, since the
        // unsigned difference would otherwise wrap to a huge number and let a short file pass.
        // Widths under 8 are accepted because a line still takes one byte.
        if (glyph_count < k_glyph_count || glyph_count > 0x10000 || glyph_bytes != k_glyph_bytes ||
            height != k_glyph_height || width == 0 || width > k_glyph_width ||
            header_size < k_psf2_header || header_size > bytes.size() ||
            bytes.size() - header_size < std::size_t{glyph_count} * k_glyph_bytes) {
            return std::nullopt;
        }
        return PsfLayout{header_size, glyph_count, true, (flags & 0x01) != 0};
    }
    return std::nullopt;
}

// The Unicode table: for each glyph in turn, the characters it shows, up
// to a terminator (PSF1: 16-bit words, 0xFFFF; PSF2: UTF-8, 0xFF). Sequences
// of combining characters (after 0xFFFE, or 0xFE) are not single
// characters and are skipped.
std::unordered_map<char32_t, std::size_t> unicode_glyphs(std::span<const std::uint8_t> table,
                                                         const PsfLayout& layout) {
    // When several glyphs claim a character, the first keeps it, as try_emplace leaves an existing
    // entry alone.
    std::unordered_map<char32_t, std::size_t> glyphs;
    std::size_t at = 0;
    for (std::size_t glyph = 0; glyph < layout.glyph_count && at < table.size(); ++glyph) {
        bool in_sequence = false;
        if (!layout.psf2) {
            for (; at + 1 < table.size(); at += 2) {
                const char32_t value = static_cast<char32_t>(table[at] | table[at + 1] << 8);
                if (value == 0xFFFF) break;
                if (value == 0xFFFE) in_sequence = true;
                if (!in_sequence) glyphs.try_emplace(value, glyph);
            }
            // Steps over the terminator. If the table ended without one, this moves past its end
            // and the outer loop stops.
            at += 2;
            continue;
        }
        while (at < table.size() && table[at] != 0xFF) {
            if (table[at] == 0xFE) {
                in_sequence = true;
                ++at;
                continue;
            }
            // One UTF-8 character.
            const std::uint8_t lead = table[at];
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // The mask drops the length marker from the lead byte: 0x1F, 0x0F or 0x07 for two,
            // three or four bytes. The bytes E2 96 88 start as 0x02, grow to 0x96 and end as
            // 0x2588, the full block.
            char32_t value = length == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> length));
            for (std::size_t i = 1; i < length && at + i < table.size(); ++i) {
                value = value << 6 | (table[at + i] & 0x3F);
            }
            at += length;
            if (!in_sequence) glyphs.try_emplace(value, glyph);
        }
        ++at;
    }
    return glyphs;
}

}  // namespace

std::optional<ConsoleFont> load_psf_font(const std::string& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = read_font_file(path);
    if (!bytes) return std::nullopt;
    const std::optional<PsfLayout> layout = psf_layout(*bytes);
    if (!layout) return std::nullopt;
    const std::span<const std::uint8_t> file(*bytes);
    const auto glyph_at = [&](std::size_t index) {
        ConsoleFont::Glyph glyph{};
        // Valid for indexes below the layout's glyph count, which psf_layout has checked against
        // the file size.
        const auto lines = file.subspan(layout->glyph_start + index * k_glyph_bytes, k_glyph_bytes);
        std::copy(lines.begin(), lines.end(), glyph.begin());
        return glyph;
    };
    ConsoleFont font;
    // Without a table the glyph's position is the character code; the layout check guarantees at
    // least 256 glyphs.
    if (!layout->unicode_table) {
        for (std::size_t character = 0; character < k_glyph_count; ++character) {
            font.glyphs[character] = glyph_at(character);
        }
        return font;
    }
    // The table runs from the last glyph to the end of the file; it may be empty, which leaves all
    // characters blank.
    const auto glyphs = unicode_glyphs(
        file.subspan(layout->glyph_start + layout->glyph_count * k_glyph_bytes), *layout);
    for (std::size_t character = 0; character < k_glyph_count; ++character) {
        const auto found =
            glyphs.find(code_page_437_to_unicode(static_cast<std::uint8_t>(character)));
        if (found != glyphs.end()) font.glyphs[character] = glyph_at(found->second);
    }
    return font;
}

ConsoleFont block_font() {
    ConsoleFont font;
    for (std::size_t character = 0; character < font.glyphs.size(); ++character) {
        const bool blank = character == 0x00 || character == 0x20 || character == 0xFF;
        font.glyphs[character].fill(blank ? 0x00 : 0xFF);
    }
    return font;
}

const ConsoleFont& console_font() {
    // A function-local static, so the file is tried once, on the first call, and a failure is kept
    // as the block font for the rest of the run.
    static const ConsoleFont font = load_psf_font(k_console_font_path).value_or(block_font());
    return font;
}

void render_line(const Ega& ega, const TextMemory& text, const ConsoleFont& font, int line,
                 std::span<std::uint8_t, k_screen_line_bytes> rgb) {
    // Left uninitialised because both paths write all 640 entries, 80 columns of 8 pixels.
    std::array<std::uint8_t, k_screen_width> values;
    line_values(ega, text, font, line, values);
    // Looked up afresh for each line, so a caller that renders line by line picks up palette
    // changes made in between.
    const std::array<Rgb, 16> colours = shown_colours(ega);
    for (std::size_t pixel = 0; pixel < values.size(); ++pixel) {
        std::copy_n(colours[values[pixel]].begin(), 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * pixel));
    }
}

RgbImage render_screen(const Ega& ega, const TextMemory& text, const ConsoleFont& font) {
    RgbImage image{k_screen_width, k_screen_height,
                   std::vector<std::uint8_t>(k_screen_line_bytes * k_screen_height)};
    for (int line = 0; line < k_screen_height; ++line) {
        const std::span<std::uint8_t, k_screen_line_bytes> out(
            image.rgb.data() + static_cast<std::size_t>(line) * k_screen_line_bytes, k_screen_line_bytes);
        render_line(ega, text, font, line, out);
    }
    return image;
}

RgbImage render_screen(const Ega& ega, const TextMemory& text) {
    return render_screen(ega, text, console_font());
}

}  // namespace pc
