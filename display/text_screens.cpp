/*
 * Builds the title and notice screens as character-and-attribute cells during compilation, so that
 * showing one is only a byte copy into text memory. Variable text goes on top afterwards through
 * DOS, at a cursor position passed through the shared state fields. The copy therefore has to come
 * before the printing, or it would wipe out the text. The serial-port message is the one stored
 * text here that can change at run time.
 */
#include "display/text_screens.h"

#include <iterator>
#include <string_view>

#include "platform/platform.h"
#include "receiver/program_state.h"

namespace velmoranth {

// The single blank stands at index 12, k_serial_digit_at, where the digit goes. The declared size
// allows just that one character, so a wider placeholder would not compile.
std::array<char, sizeof("$There are  N  serial ports present$")> msg_serial_ports =
    join("$There are  ", " ", "  serial ports present$");

namespace {

constexpr std::uint16_t k_text_segment = 0xB800;
constexpr int k_columns = 80;

// Cell characters, code page 437.
constexpr std::uint8_t k_blank = 0x00;
constexpr std::uint8_t k_corner_top_left = 0xDA;
constexpr std::uint8_t k_corner_top_right = 0xBF;
constexpr std::uint8_t k_corner_bottom_left = 0xC0;
constexpr std::uint8_t k_corner_bottom_right = 0xD9;
constexpr std::uint8_t k_line_horizontal = 0xC4;
constexpr std::uint8_t k_line_vertical = 0xB3;
constexpr std::uint8_t k_full_block = 0xDB;
constexpr std::uint8_t k_upper_half = 0xDF;
constexpr std::uint8_t k_lower_half = 0xDC;

// Attributes, all on black.
constexpr std::uint8_t k_black = 0x00;
constexpr std::uint8_t k_blue = 0x01;
constexpr std::uint8_t k_green = 0x02;
constexpr std::uint8_t k_cyan = 0x03;
constexpr std::uint8_t k_red = 0x04;
constexpr std::uint8_t k_brown = 0x06;
constexpr std::uint8_t k_light_blue = 0x09;
constexpr std::uint8_t k_light_red = 0x0C;

// The logo spells the product name in block letters drawn in half-row
// steps: '#' full block, '^' upper half, '_' lower half, ' ' empty. Its four
// rows take different halves: the first and third full and upper halves,
// the second full and lower halves, the last (the letters' feet) upper
// halves only.
struct Glyph {
    // One string per logo row, top to bottom. All four must have the same width, or the letters to
    // the right would shift on that row.
    std::string_view rows[4];
};
constexpr Glyph k_logo_letters[] = {
    {{"#  #", "#  #", " ## ", " ^^ "}},       // V
    {{"#^^", "#__", "#  ", "^^^"}},           // E
    {{"#  ", "#  ", "#  ", "^^^"}},           // L
    {{"##^##", "# # #", "#   #", "^   ^"}},   // M
    {{"#^^#", "#  #", "#  #", "^^^^"}},       // O
    {{"#^^#", "#__#", "# # ", "^  ^"}},       // R
    {{"#^^#", "#__#", "#  #", "^  ^"}},       // A
    {{"## #", "# ##", "#  #", "^  ^"}},       // N
    {{"^#^", " # ", " # ", " ^ "}},           // T
    {{"#  #", "#__#", "#  #", "^  ^"}},       // H
};
// One screen row of the logo: its colour, the shapes it may use and the last column it may reach,
// inclusive.
struct LogoRow {
    int row;
    std::uint8_t attribute;
    std::string_view allowed;
    int last_column;
};
constexpr LogoRow k_logo_rows[] = {
    {11, k_cyan, "#^ ", 62},
    {12, k_light_blue, "#_ ", 58},
    {13, k_blue, "#^ ", 58},
    {14, k_blue, "^ ", 58},
};
// The ten letters take 38 columns and the nine gaps between them 9, so the logo runs from column
// 12 to 58.
constexpr int k_logo_column = 12;

constexpr std::uint8_t logo_character(char shape) {
    switch (shape) {
    case '#': return k_full_block;
    case '^': return k_upper_half;
    case '_': return k_lower_half;
    default: return k_blank;
    }
}

// Cells lie row by row, the character in the even byte and its attribute in the odd one. A cell
// never written stays zero: blank, black on black.
template <std::size_t Bytes>
class ScreenImage {
public:
    constexpr void put(int row, int column, std::uint8_t character, std::uint8_t attribute) {
        // Row 9, column 7 gives 2 * (720 + 7) = 1454. The column is not checked, so column 80
        // would land on the start of the next row.
        const auto at = static_cast<std::size_t>(2 * (row * k_columns + column));
        cells_[at] = character;
        cells_[at + 1] = attribute;
    }
    // Both ends are included.
    constexpr void fill(int row, int first, int last, std::uint8_t character, std::uint8_t attribute) {
        for (int column = first; column <= last; ++column) put(row, column, character, attribute);
    }
    constexpr void text(int row, int column, std::string_view characters, std::uint8_t attribute) {
        for (char c : characters) put(row, column++, static_cast<std::uint8_t>(c), attribute);
    }
    constexpr const std::array<std::uint8_t, Bytes>& cells() const { return cells_; }

private:
    std::array<std::uint8_t, Bytes> cells_{};
};

consteval std::array<std::uint8_t, k_title_screen_bytes> build_title_screen() {
    ScreenImage<k_title_screen_bytes> screen;

    // The box, rows 9-16, columns 7-68.
    screen.put(9, 7, k_corner_top_left, k_green);
    screen.fill(9, 8, 67, k_line_horizontal, k_green);
    screen.put(9, 68, k_corner_top_right, k_green);
    for (int row = 10; row <= 15; ++row) {
        screen.put(row, 7, k_line_vertical, k_green);
        screen.put(row, 68, k_line_vertical, k_green);
    }
    screen.put(16, 7, k_corner_bottom_left, k_green);
    screen.fill(16, 8, 67, k_line_horizontal, k_green);
    screen.put(16, 68, k_corner_bottom_right, k_green);

    // The band index picks both the screen row and the string within each glyph, so k_logo_rows
    // and Glyph::rows must keep the same order and length.
    for (std::size_t band = 0; band < std::size(k_logo_rows); ++band) {
        const LogoRow& logo = k_logo_rows[band];
        int column = k_logo_column;
        for (const Glyph& letter : k_logo_letters) {
            // A shape outside the row's band or its columns stops the build,
            // so the stored logo cannot hold a cell its row may not have.
            if (letter.rows[band].size() != letter.rows[0].size()) throw "glyph rows differ in width";
            for (char shape : letter.rows[band]) {
                if (logo.allowed.find(shape) == std::string_view::npos) throw "shape not allowed on this row";
                if (column > logo.last_column) throw "logo too wide";
                // A space writes nothing, which leaves the cell's attribute black too, but it
                // still counts towards the width.
                if (shape != ' ') screen.put(logo.row, column, logo_character(shape), logo.attribute);
                ++column;
            }
            ++column;  // the gap between letters
        }
    }
    screen.text(14, 62, "tm", k_blue);
    screen.text(15, 35, "RECEIVER", k_cyan);

    screen.text(18, 34, "VELMORANTH", k_red);
    screen.text(19, 34, "Version", k_brown);
    screen.put(19, 41, k_blank, k_black);
    screen.text(19, 42, "2.1", k_brown);
    screen.fill(19, 45, 79, k_blank, k_light_red);
    for (int row = 20; row <= 24; ++row) screen.fill(row, 0, 79, k_blank, k_light_red);
    return screen.cells();
}

// Six rows of 80 two-byte cells fill the 960 bytes exactly.
consteval std::array<std::uint8_t, k_notice_screen_bytes> build_notice_screen() {
    ScreenImage<k_notice_screen_bytes> screen;
    for (int row = 0; row < 6; ++row) screen.fill(row, 0, 79, k_blank, k_cyan);
    return screen.cells();
}

// Only the image's own rows change: after the notice, rows 6 and below keep what they showed.
template <std::size_t Bytes>
void copy_to_text_memory(const std::array<std::uint8_t, Bytes>& image) {
    for (std::size_t at = 0; at < Bytes; ++at) {
        platform::poke8(k_text_segment, static_cast<std::uint16_t>(at), image[at]);
    }
}

// The text must end in "$", where DOS stops. The state fields keep the starting position, not
// where the text ended.
void print_at(std::uint8_t row, std::uint8_t column, const char* text) {
    state.cursor_row = row;
    state.cursor_col = column;
    set_cursor();
    platform::dos::print_string(text);
}

}  // namespace

// The extern declarations in the header give these two external linkage, which constexpr alone
// would not.
constexpr std::array<std::uint8_t, k_title_screen_bytes> title_screen = build_title_screen();
constexpr std::array<std::uint8_t, k_notice_screen_bytes> notice_screen = build_notice_screen();

// Takes its position from state, so callers store the row and column first.
void set_cursor() { platform::bios::set_cursor(0, state.cursor_row, state.cursor_col); }

void show_title() {
    copy_to_text_memory(title_screen);
    print_at(20, 5, msg_press_key);
}

void show_notice(const char* headline, NoticeColour colour) {
    copy_to_text_memory(notice_screen);
    if (headline != nullptr) print_at(0, 0, headline);
    state.cursor_row = 3;
    state.cursor_col = 1;
    set_cursor();
    // Sent after the headline, so the colours cover only the support lines. The plain form sends
    // no escape sequence, which a console without an ANSI driver would print as stray characters.
    if (colour == NoticeColour::coloured) platform::dos::print_string(esc_green_on_blue);
    platform::dos::print_string(msg_support_1);
    print_at(4, 1, msg_support_2.data());
    // Without this, later console text would stay green on blue.
    if (colour == NoticeColour::coloured) platform::dos::print_string(esc_attributes_off);
}

}  // namespace velmoranth
