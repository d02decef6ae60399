// The console: DOS output through the ANSI driver, and console line input.
#include <gtest/gtest.h>

#include <string>

#include "dos_machine.h"

namespace {

using dos_test::config_with;
using dos_test::DosMachine;
using dos_test::exit_code_of;
using dos_test::g_breaks_handled;
using dos_test::install_break_counter;

using Console = DosMachine;

// The dollar sign ends the string and is not shown. Thirteen characters from column 10 leave the
// cursor at column 23.
TEST_F(Console, PrintStringStopsAtDollarAndWritesAtTheCursor) {
    machine.bios.set_cursor(0, 3, 10);
    machine.dos.print_string("Press any key$ not this");
    EXPECT_EQ(screen_row(3), std::string(10, ' ') + "Press any key");
    EXPECT_EQ(attribute_at(3, 10), 0x07);
    EXPECT_EQ(machine.bios.cursor_row(), 3);
    EXPECT_EQ(machine.bios.cursor_column(), 23);
    // The adapter counts cells from the start of the screen, here 263, and must agree with the row
    // and column the BIOS keeps.
    EXPECT_EQ(machine.ega.crtc.cursor_location(), 3 * 80 + 23);
}

TEST_F(Console, ControlCharactersMoveTheCursor) {
    // The backspace only moves the cursor back to column 1; it is the c written next that replaces
    // the b.
    print("ab\bc\r\nd\a");  // backspace over b, bell ignored
    EXPECT_EQ(screen_row(0), "ac");
    EXPECT_EQ(screen_row(1), "d");
    EXPECT_EQ(machine.bios.cursor_row(), 1);
    EXPECT_EQ(machine.bios.cursor_column(), 1);
    print("\r\b");  // backspace at column 0 stays
    EXPECT_EQ(machine.bios.cursor_column(), 0);
}

TEST_F(Console, WrapsAtColumn80AndScrollsAtRow25) {
    machine.bios.set_cursor(0, 0, 0);
    print("top");
    machine.bios.set_cursor(0, 24, 78);
    // Rows count from 0, so row 24 is the last. x and y take columns 78 and 79, and z is the
    // character that forces the wrap and the scroll.
    print("\x1b[32mxyz");
    // "xy" filled row 24 to its end; the wrap to row 25 scrolled the screen.
    EXPECT_EQ(screen_row(0), "");
    EXPECT_EQ(screen_row(23).substr(78), "xy");
    EXPECT_EQ(screen_row(24), "z");
    EXPECT_EQ(attribute_at(24, 0), 0x02);
    EXPECT_EQ(attribute_at(24, 1), 0x02);  // the new row blank in the driver's attribute
    EXPECT_EQ(machine.bios.cursor_row(), 24);
    EXPECT_EQ(machine.bios.cursor_column(), 1);

    // A line feed on the last row scrolls instead of moving down: z goes up to row 23 and the
    // cursor stays on row 24.
    print("\r\n");
    EXPECT_EQ(screen_row(23), "z");
    EXPECT_EQ(machine.bios.cursor_row(), 24);
}

struct RenditionCase {
    const char* name;
    const char* sequence;
    std::uint8_t attribute;
};
// GoogleTest finds this function by its name and uses it to print a case; otherwise it would dump
// the raw bytes of the struct.
void PrintTo(const RenditionCase& c, std::ostream* out) { *out << c.name; }

class Rendition : public DosMachine, public ::testing::WithParamInterface<RenditionCase> {};

TEST_P(Rendition, SetsTheAttributeOfWhatFollows) {
    // The A shows that the attribute reaches the cell written next, beside the driver's own record
    // of it.
    print(std::string(GetParam().sequence) + "A");
    EXPECT_EQ(machine.dos.console.attribute(), GetParam().attribute);
    EXPECT_EQ(screen_row(0), "A");  // the sequence itself shows nothing
    EXPECT_EQ(attribute_at(0, 0), GetParam().attribute);
}

// The foreground sits in the low three bits, bold in bit 3 and the background from bit 4. ANSI
// counts red as 1 and blue as 4, the PC the other way round, so those two bits change places:
// 33;46 is foreground 3 and background 6, which become 6 and 3, hence 0x36. Bold blue is 1 + 8 =
// 0x09. Each case starts on a new machine with 0x07.
INSTANTIATE_TEST_SUITE_P(
    Sgr, Rendition,
    ::testing::Values(RenditionCase{"green_on_blue", "\x1b[32;44m", 0x12},
                      RenditionCase{"reset", "\x1b[32;44m\x1b[0;0m", 0x07},
                      // ANSI red is the PC's 4
                      RenditionCase{"red", "\x1b[31m", 0x04},
                      RenditionCase{"yellow_on_cyan", "\x1b[33;46m", 0x36},
                      RenditionCase{"magenta_on_red", "\x1b[35;41m", 0x45},
                      RenditionCase{"bold_blue", "\x1b[1;34m", 0x09},
                      RenditionCase{"bold_survives_a_colour", "\x1b[34;1m\x1b[37m", 0x0F},
                      RenditionCase{"empty_is_zero", "\x1b[1;31;47m\x1b[m", 0x07},
                      RenditionCase{"other_sequences_consumed", "\x1b[2J\x1b[5A", 0x07},
                      RenditionCase{"malformed_has_no_effect", "\x1b[3?2m", 0x07}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Console, ScreenModeEscapesSetTheModeThroughTheBios) {
    // A marker in plane memory, there to show whether the mode set clears it.
    machine.ega.memory.plane(2)[0x1234] = 0x5A;
    // The number in the sequence is decimal, so 16 is the BIOS mode 0x10 checked below.
    print("keep\x1b[=16h");
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::ega_640x350);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_video_mode), 0x10);
    EXPECT_EQ(machine.ega.memory.plane(2)[0x1234], 0x00);  // the mode set clears the planes
    EXPECT_EQ(screen_row(0), "keep");                      // and leaves text memory

    // In graphics mode nothing is drawn, but the cursor moves.
    print("ab\r\ncd");
    EXPECT_EQ(screen_row(0), "keep");
    EXPECT_EQ(machine.bios.cursor_row(), 1);
    EXPECT_EQ(machine.bios.cursor_column(), 2);

    // Going back to text mode does clear the text, unlike the change to graphics above, and puts
    // the cursor at the start of the row.
    print("\x1b[=3h");
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::text_80x25);
    EXPECT_EQ(machine.memory.bda8(pc::k_bda_video_mode), 0x03);
    EXPECT_EQ(screen_row(0), "");
    EXPECT_EQ(machine.bios.cursor_column(), 0);

    print("\x1b[=13h\x1b[16h");  // a mode the adapter lacks, a set without "="
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::text_80x25);
}

TEST_F(Console, WritesToTheStandardHandlesReachTheConsole) {
    // Three letters and five bytes of escape sequence make the count of 8, which leaves out the
    // closing zero. The result counts the sequence as written although it shows nothing.
    const char text[] = "one\x1b[31m";
    for (const std::uint16_t handle : {std::uint16_t{1}, std::uint16_t{2}}) {
        const platform::dos::Result result = machine.dos.write_file(handle, text, 8);
        EXPECT_FALSE(result.carry);
        EXPECT_EQ(result.ax, 8);
    }
    EXPECT_EQ(screen_row(0), "oneone");
    EXPECT_EQ(machine.dos.console.attribute(), 0x04);
}

// The same machine, configured with the ANSI driver left out.
class ConsoleWithoutDriver : public DosMachine {
protected:
    ConsoleWithoutDriver() : DosMachine(config_with(false)) {}
};

TEST_F(ConsoleWithoutDriver, ShowsEscapesAsTheyComeAndKeepsCellAttributes) {
    EXPECT_EQ(machine.dos.ansi_installation_check(), 0x00);
    // Text memory holds a character and then its attribute for each cell, so offset 1 is the
    // attribute of the first cell. Without the driver only the character bytes are written: the
    // six characters fill cells 0 to 5, and the A in cell 5 keeps the 0x07 it had.
    machine.text.write(1, 0x1E);
    print("\x1b[32mA");
    EXPECT_EQ(screen_row(0), "\x1b[32mA");
    EXPECT_EQ(attribute_at(0, 0), 0x1E);
    EXPECT_EQ(attribute_at(0, 5), 0x07);
    EXPECT_EQ(machine.ega.mode(), pc::VideoMode::text_80x25);
}

TEST_F(Console, AnsiInstallationCheck) { EXPECT_EQ(machine.dos.ansi_installation_check(), 0xFF); }

// ---- line input, a read of handle 0 ---------------------------------------

using LineInput = DosMachine;

TEST_F(LineInput, ReturnsTheLineWithCrLfAndEchoesIt) {
    machine.bios.set_cursor(0, 5, 21);
    machine.keyboard.type("chart.tif\rg");
    EXPECT_EQ(read_console(14), "chart.tif\r\n");
    // All keys were queued beforehand, so the read never had to wait.
    EXPECT_EQ(idle.idle_points, 0);
    EXPECT_EQ(screen_row(5).substr(21), "chart.tif");
    EXPECT_EQ(machine.bios.cursor_row(), 6);  // the echo ends with CR LF
    EXPECT_EQ(machine.bios.cursor_column(), 0);
    EXPECT_EQ(machine.keyboard.queued().size(), 1u);  // keys after Enter stay queued
}

TEST_F(LineInput, WaitsAtIdlePointsUntilEnter) {
    // Each idle point plays one step of this script. The tick brings no key, so the read goes on
    // waiting and three idle points are used.
    idle.then_keys("ab").then_tick().then_keys("c\r");
    EXPECT_EQ(read_console(14), "abc\r\n");
    EXPECT_EQ(idle.idle_points, 3);
    EXPECT_EQ(machine.ticks(), 1u);
}

TEST_F(LineInput, BackspaceRemovesTheLastCharacterAndItsEcho) {
    machine.keyboard.type("\b\babx\bc\r");  // backspaces on an empty line do nothing
    EXPECT_EQ(read_console(14), "abc\r\n");
    EXPECT_EQ(screen_row(0), "abc");
}

TEST_F(LineInput, ControlCharactersEchoAsCaretAndLetter) {
    // The program receives the raw escape byte, while the screen shows it as two visible
    // characters.
    machine.keyboard.type("a\x1b[31m\r");
    EXPECT_EQ(read_console(14), "a\x1b[31m\r\n");
    EXPECT_EQ(screen_row(0), "a^[[31m");
    EXPECT_EQ(machine.dos.console.attribute(), 0x07);  // the echo started no sequence

    machine.keyboard.type("x\x01\b\r");
    EXPECT_EQ(read_console(14), "x\r\n");
    EXPECT_EQ(screen_row(1), "x");  // both cells of "^A" erased
}

TEST_F(LineInput, FunctionKeysAreDropped) {
    // The length is given because the string holds zero bytes. A function key arrives as 0 and a
    // second byte, and both are dropped: the 0x03 after a 0 is not Ctrl-C.
    machine.keyboard.type(std::string("a\0Kb\0\x03\r", 7));
    EXPECT_EQ(read_console(14), "ab\r\n");
    EXPECT_EQ(screen_row(0), "ab");
}

TEST_F(LineInput, ALongerLineIsCutAndItsRestHeldForTheNextRead) {
    // Sixteen letters against a count of 14: the first read fills up without CR LF, and the second
    // gets the two left over with the line end.
    machine.keyboard.type("abcdefghijklmnop\rz\r");
    EXPECT_EQ(read_console(14), "abcdefghijklmn");
    EXPECT_EQ(read_console(14), "op\r\n");  // the rest, not the next line
    EXPECT_EQ(read_console(14), "z\r\n");
    EXPECT_EQ(idle.idle_points, 0);
    EXPECT_EQ(screen_row(0), "abcdefghijklmnop");
}

TEST_F(LineInput, FlushDiscardsTheHeldRestOfALine) {
    machine.keyboard.type("abcdefghijklmnop\r");
    EXPECT_EQ(read_console(14), "abcdefghijklmn");
    // Without the flush the next read would return "op" and its CR LF at once. The single idle
    // point below shows that it waited for new keys instead.
    machine.dos.flush_keyboard();
    idle.then_keys("new\r");
    EXPECT_EQ(read_console(14), "new\r\n");
    EXPECT_EQ(idle.idle_points, 1);
}

TEST_F(LineInput, LineHoldsAtMost127Characters) {
    machine.keyboard.type(std::string(130, 'a') + "\r");
    std::string line;
    // Ten reads of 14 are enough for the 129 bytes expected, and the limit keeps a line that never
    // ends from looping forever. Enter still works on a full line; the three extra letters are
    // lost.
    for (int read = 0; read < 10 && line.find('\n') == std::string::npos; ++read) {
        line += read_console(14);
    }
    EXPECT_EQ(line, std::string(127, 'a') + "\r\n");
}

TEST_F(LineInput, CtrlCBreaks) {
    machine.keyboard.type("ab\x03");
    // With no handler installed the break ends the program from inside the read, with exit code 0.
    EXPECT_EQ(exit_code_of([&] { read_console(14); }), 0);
    EXPECT_EQ(screen_row(0), "ab^C");
    EXPECT_EQ(machine.bios.cursor_row(), 1);

    // With the program's handler the line starts afresh.
    install_break_counter(machine);
    // The literal is split because c and d are hex digits and would otherwise be read as part of
    // the \x03 escape.
    machine.keyboard.type("xy\x03" "cd\r");
    EXPECT_EQ(read_console(14), "cd\r\n");
    EXPECT_EQ(g_breaks_handled, 1);
    // The break comes between two idle steps here, not as a key, and must discard the e already
    // typed just the same.
    idle.then_keys("e").then_break().then_keys("f\r");
    EXPECT_EQ(read_console(14), "f\r\n");
    EXPECT_EQ(g_breaks_handled, 2);
}

TEST_F(LineInput, ZeroCountReadsNothing) {
    machine.keyboard.type("a\r");
    // Both keys stay queued: a read of nothing must return before it takes or waits for any key.
    EXPECT_EQ(read_console(0), "");
    EXPECT_EQ(machine.keyboard.queued().size(), 2u);
}

}  // namespace
