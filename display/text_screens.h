// The program's stored text screens and messages: the title, the notice,
// the "$"-terminated texts DOS prints, and their display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmoranth {

// The support line shown on the notice and written into picture-file headers.
inline constexpr char k_support_phone[] = "555-555-0142";

// Joins string literals into one stored text (their NULs dropped, one NUL
// at the end), so that a text built from parts still fits one array.
template <std::size_t... Sizes>
constexpr std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> join(const char (&... parts)[Sizes]) {
    std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> text{};
    std::size_t at = 0;
    for (const char* part : {static_cast<const char*>(parts)...}) {
        for (; *part != '\0'; ++part) text[at++] = *part;
    }
    return text;
}

// ---- Stored texts: DOS prints each up to its "$" ------------------------
inline constexpr char msg_need_dos4[] = "This program requires MS-DOS 4.0 or later$";
inline constexpr char msg_no_ansi[] = "Ansi.sys driver not installed, cannot continue!$";
inline constexpr char msg_support_1[] = "Complete support for this program may be obtained by$";
inline constexpr auto msg_support_2 =
    join("calling TARNWICK BBS at ", k_support_phone, ". 9600,4800,2400,1200 baud$");
inline constexpr char msg_press_key[] = "Press any key$";
inline constexpr char esc_green_on_blue[] = "\x1B[32;44m$";
inline constexpr char esc_attributes_off[] = "\x1B[0;0m$";

// Start-up writes the number of serial ports into this text as a digit.
// Printed from its leading "$", it shows nothing.
inline constexpr std::size_t k_serial_digit_at = sizeof("$There are  ") - 1;
extern std::array<char, sizeof("$There are  N  serial ports present$")> msg_serial_ports;

// ---- Stored screens: character-and-attribute cells, 80 a row -------------
inline constexpr std::size_t k_title_screen_bytes = 4'000;   // 25 rows
inline constexpr std::size_t k_notice_screen_bytes = 960;    // 6 rows
extern const std::array<std::uint8_t, k_title_screen_bytes> title_screen;
extern const std::array<std::uint8_t, k_notice_screen_bytes> notice_screen;

// Cursor of page 0 to cursor_row, cursor_col.
void set_cursor();

// The title screen with "Press any key" on row 20, column 5.
void show_title();

// Rows 0-5 blanked, the headline (if any) on row 0, the support lines on
// rows 3 and 4; coloured puts them green on blue.
enum class NoticeColour { plain, coloured };
void show_notice(const char* headline, NoticeColour colour);

}  // namespace velmoranth
