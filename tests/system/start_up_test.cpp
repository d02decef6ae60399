// Start-up on the emulated PC in-process: the two refusals, and what the
// program has set up by the time its command loop first polls.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "display/text_screens.h"
#include "program_fixture.h"
#include "scripted_run.h"
#include "text_screen_checks.h"

namespace control_tests {
namespace {

using velmoranth::state;

// Runs the program on the emulated machine and checks start-up where it refuses to go on and where
// its command loop first goes idle. The refusal cases boot a machine, record its vectors, timer
// and text memory, run the program and compare, so the recording has to come after boot and before
// the run. The same refusals then run as a process of their own through ScriptedRun and are judged
// from its dump. The last tests type the key the title waits for, then look at the machine and at
// the shared `state` record.
struct RefusalCase {
    const char* name;
    std::uint8_t dos_major;
    std::uint8_t dos_minor;
    bool ansi;
    const char* headline;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public ProgramFixture, public testing::WithParamInterface<RefusalCase> {};

// Text memory below the notice holds a pattern, so that a stray write there
// shows.
constexpr std::uint16_t k_notice_end = 960;
// Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a block moved by a
// few bytes shows as well as a single stray one. Offset 960 gives 6723, which is 67 in eight bits.
std::uint8_t pattern_at(std::uint16_t offset) { return static_cast<std::uint8_t>(offset * 7 + 3); }

TEST_P(Refusal, ShowsItsNoticeAndEndsWithNothingElseChanged) {
    const RefusalCase& c = GetParam();
    pc::MachineConfig config;
    config.dos.version_major = c.dos_major;
    config.dos.version_minor = c.dos_minor;
    config.dos.ansi_installed = c.ansi;
    pc::Machine& pc = boot(config);
    // Starts after the first 960 bytes, which are six rows of 80 two-byte cells and belong to the
    // notice.
    for (auto at = k_notice_end; at < pc::k_text_screen_bytes; ++at) pc.text.write(at, pattern_at(at));
    const platform::FarPtr vector_8 = pc.memory.vector(8);
    const platform::FarPtr vector_23 = pc.memory.vector(0x23);
    const pc::Pit::State timer = pc.pit.state();
    const std::uint8_t console_attribute = pc.dos.console.attribute();

    const pc::Machine::RunResult result = run_program();

    EXPECT_EQ(result.ended, pc::Machine::Ended::exit);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(row_characters(pc, 0), blank_row_with(0, shown(c.headline)));
    EXPECT_EQ(row_characters(pc, 3), blank_row_with(1, shown(velmoranth::msg_support_1)));
    EXPECT_EQ(row_characters(pc, 4), blank_row_with(1, shown(velmoranth::msg_support_2.data())));
    // These rows carry no text, yet all their cells are expected to have attribute 0x03, the blank
    // ones included.
    for (int row : {1, 2, 5}) {
        EXPECT_EQ(row_characters(pc, row), std::string(80, '\0')) << "row " << row;
        for (int column = 0; column < 80; ++column) EXPECT_EQ(text_attribute(pc, row, column), 0x03);
    }
    // ASSERT stops at the first wrong byte; a stray block would otherwise report a failure for
    // each byte it covers.
    for (auto at = k_notice_end; at < pc::k_text_screen_bytes; ++at) {
        ASSERT_EQ(pc.text.read(at), pattern_at(at)) << "text offset " << at;
    }
    EXPECT_EQ(pc.memory.vector(8), vector_8);
    EXPECT_EQ(pc.memory.vector(0x23), vector_23);
    EXPECT_EQ(pc.pit.state().divisor, timer.divisor);
    EXPECT_EQ(pc.pit.state().control, timer.control);
    EXPECT_EQ(pc.ega.mode(), pc::VideoMode::text_80x25);
    EXPECT_EQ(pc.dos.console.attribute(), console_attribute);
    // Nothing but the notice's cursor fields changed in the record: no
    // display-mode get, no timer, no colours.
    velmoranth::ProgramState expected;
    // Row 4, column 1 is where the notice's last line begins. The other fields keep the values of
    // a fresh record, and comparing the packed forms covers them together.
    expected.cursor_row = 4;
    expected.cursor_col = 1;
    EXPECT_EQ(velmoranth::pack(state), velmoranth::pack(expected));
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, Refusal,
    testing::Values(RefusalCase{"Dos3", 3, 30, true, velmoranth::msg_need_dos4},
                    // The version is tested first, so the ANSI notice never shows under DOS 3.
                    RefusalCase{"Dos3WithoutAnsi", 3, 30, false, velmoranth::msg_need_dos4},
                    RefusalCase{"Dos4WithoutAnsi", 4, 0, false, velmoranth::msg_no_ansi},
                    RefusalCase{"Dos6WithoutAnsi", 6, 22, false, velmoranth::msg_no_ansi}),
    [](const testing::TestParamInfo<RefusalCase>& case_info) { return std::string(case_info.param.name); });

// The same refusals as a process: the runner ends with the program's exit
// code 0 and the notice on screen; DOS 4.0 is enough to go on to the title.
TEST(StartUpRuns, RefuseUnderDos3AndWithoutAnsiAndGoOnUnderDos4) {
    struct Case {
        std::vector<std::string> options;
        std::string ended;
        int row;
        int column;
        std::string_view text;
    };
    // The third case leaves the version at its default, so it also shows that the default passes
    // the version test. The last ends with "script" because the program is still waiting for a key
    // when the script has no more to give.
    const Case cases[] = {
        {{"--dos-version", "3.30"}, "exit", 0, 0, shown(velmoranth::msg_need_dos4)},
        {{"--dos-version", "3.30", "--no-ansi"}, "exit", 0, 0, shown(velmoranth::msg_need_dos4)},
        {{"--no-ansi"}, "exit", 0, 0, shown(velmoranth::msg_no_ansi)},
        {{"--dos-version", "4.0"}, "script", 20, 5, shown(velmoranth::msg_press_key)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options.back());
        const ScriptedRun run("# nothing typed\n", c.options);
        EXPECT_EQ(run.process().exit_status, 0) << run.process().err;
        EXPECT_EQ(run.machine()["ended"], c.ended);
        EXPECT_EQ(run.dump().row_text(c.row).substr(static_cast<std::size_t>(c.column), c.text.size()), c.text);
        // Holds for the title case too: at that key wait the timer, its vector and the video mode
        // have not been changed yet.
        EXPECT_EQ(run.machine()["pit_divisor"], 0);
        EXPECT_EQ(run.machine()["vector8"], "bios");
        EXPECT_EQ(run.machine()["video_mode"], "text");
    }
}

class StartUp : public ProgramFixture {};

TEST_F(StartUp, CommandLoopFindsTheReceivingScreenUpAndTheBreakHandlerSet) {
    pc::Machine& pc = boot();
    script.keys("\r");
    // Runs inside run_program while the loop polls, so the checks see the machine in mid-run.
    script.at_idle([](pc::Machine& m) {
        EXPECT_EQ(m.vector_name(m.memory.vector(8)), "plot_tick");
        EXPECT_EQ(m.vector_name(m.memory.vector(0x23)), "on_break");
        // The timer's 1,193,182 Hz input divided by 932 gives about 1,280 interrupts a second.
        EXPECT_EQ(m.pit.state().divisor, 932);
        EXPECT_EQ(m.ega.mode(), pc::VideoMode::ega_640x350);
        EXPECT_EQ(m.ega.attribute.registers().palette[0], 0x38);
        // The low four bits enable the colour planes; 0x01 leaves plane 0 alone visible.
        EXPECT_EQ(m.ega.attribute.registers().colour_plane_enable & 0x0F, 0x01);
        EXPECT_TRUE(m.ega.attribute.display_enabled());
        EXPECT_EQ(state.saved_timer_vector, pc::Bios::k_timer_handler);
        EXPECT_EQ(state.receiving, 0);
        // The console's text mode, as the display-mode get found it.
        EXPECT_EQ(state.display_mode_block.mode, 1);
        EXPECT_EQ(state.display_mode_block.columns, 80);
        EXPECT_EQ(state.display_mode_block.rows, 25);
    });

    EXPECT_EQ(run_program().ended, pc::Machine::Ended::stopped);
    EXPECT_EQ(pc.ticks(), 0u);
}

TEST_F(StartUp, SerialPortLineTakesBits1To3OfTheEquipmentByteAndShowsNothing) {
    // The expected digit is (byte >> 1) & 7: 0x0E gives 7, while 0xF1 has bits set on both sides
    // of the field and still gives 0.
    const std::pair<std::uint8_t, char> cases[] = {{0x00, '0'}, {0x02, '1'}, {0x04, '2'}, {0x0E, '7'}, {0xF1, '0'}};
    for (const auto& [equipment_high, digit] : cases) {
        SCOPED_TRACE(equipment_high);
        pc::Machine& pc = boot();
        // Byte 0x11 of the BIOS data area is the high half of the equipment word; it has to be in
        // place before the program runs.
        pc.memory.set_bda8(0x11, equipment_high);
        script.keys("\r");
        run_program();
        // The digit is put into the stored text, but the text opens with "$", the mark that ends
        // it for shown() as well. That is why row 21 stays blank although the cursor fields have
        // moved there.
        EXPECT_EQ(std::string(velmoranth::msg_serial_ports.data()),
                  std::string("$There are  ") + digit + "  serial ports present$");
        EXPECT_EQ(state.cursor_row, 21);
        EXPECT_EQ(state.cursor_col, 5);
        // Row 21 is still the title's: blank light-red cells.
        EXPECT_EQ(row_characters(pc, 21), std::string(80, '\0'));
        EXPECT_EQ(text_attribute(pc, 21, 5), 0x0C);
    }
}

}  // namespace
}  // namespace control_tests
