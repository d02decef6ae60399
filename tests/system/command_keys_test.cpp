// The command keys, each in a scripted run of the real program from its
// title onwards, checked in the dump the run leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_run.h"

namespace control_tests {
namespace {

using velmoranth::ProgramState;

// The script after the key that ends the title.
ScriptedRun after_title(const std::string& script, std::vector<std::string> options = {}) {
    // The return key is spelled as a backslash and an r for the script to interpret, while the
    // real newline ends that keys line, so the caller's script begins on a line of its own.
    return ScriptedRun("keys \\r\n" + script, std::move(options));
}

std::string repeated(char key, int times) { return std::string(static_cast<std::size_t>(times), key); }

struct KeyCase {
    const char* name;
    std::string script;
    // Gets the program's own variables first and the machine's JSON second, so a case can check
    // that a value also reached the hardware.
    std::function<void(const ProgramState&, const nlohmann::json&)> check;
};
// GoogleTest finds this through the namespace of KeyCase and prints the short name; otherwise a
// failure would show the case as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class CommandKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(CommandKeys, HaveTheirEffect) {
    const ScriptedRun run = after_title(GetParam().script);
    // Ending as "script" means the program was still running when its script ran out. If it ended
    // in another way, the checks below would mean little, so the test stops here and shows its
    // error output.
    ASSERT_EQ(run.machine()["ended"], "script") << run.process().err;
    GetParam().check(run.state(), run.machine());
    // Whatever the command, the loop polls with the receiving screen up.
    EXPECT_EQ(run.machine()["vector8"], "plot_tick");
    EXPECT_EQ(run.machine()["video_mode"], "ega16");
    EXPECT_TRUE(run.machine()["display_enabled"]);
    // The divisor in the timer chip must match the program's variable, which also covers the cases
    // that change the rate with s and f.
    EXPECT_EQ(run.machine()["pit_divisor"], run.state().timer_divisor);
}

// Checks the window's start twice, in the program's variable and in the display controller, so a
// key that updates just one of them fails.
void expect_window(const ProgramState& s, const nlohmann::json& m, std::uint16_t start) {
    EXPECT_EQ(s.display_start, start);
    EXPECT_EQ(m["crtc_start"], start);
}

// Takes the full bytes the program keeps. The hardware side is compared under masks, because the
// registers use fewer bits than the variables hold.
void expect_colours(const ProgramState& s, const nlohmann::json& m, std::uint8_t palette_zero,
                    std::uint8_t plane_enable) {
    EXPECT_EQ(s.palette_zero, palette_zero);
    EXPECT_EQ(s.plane_enable, plane_enable);
    // A palette entry has six bits: after 64 presses of z the program holds 0x78, but the register
    // shows 0x38, the same colour as at the start.
    EXPECT_EQ(m["palette"][0], palette_zero & 0x3F);
    // Just the low four bits select planes, so 0x20 after 15 presses of x enables none, and 0x21
    // after 16 enables plane 0 alone.
    EXPECT_EQ(m["plane_enable"].get<int>() & 0x0F, plane_enable & 0x0F);
}

// The expected values count from the state after the title: divisor 932, 2 lines per row, window
// at 0, colours 0x38 and 0x11. Lines per row stay within 1 to 5. Each u adds 960 up to 39 * 960 =
// 37440, and a further u is dropped, not remembered, so 39 presses of d lead back to 0. A d below
// 960 changes nothing, which is why l then d stays at 1. The l key has no such limit and wraps at
// 16 bits.
const KeyCase k_key_cases[] = {
    {"g", "keys g", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.receiving, 1); }},
    {"g_twice", "keys g\nwait 10\nkeys g", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.receiving, 1); }},
    {"b", "keys g\nwait 10\nkeys b", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.receiving, 0); }},
    {"s", "keys s", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.timer_divisor, 933); }},
    {"f", "keys f", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.timer_divisor, 931); }},
    {"s_then_f", "keys sf", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.timer_divisor, 932); }},
    {"m", "keys m", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.lines_per_row, 3); }},
    {"m_three_times", "keys mmm", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.lines_per_row, 5); }},
    {"m_at_5", "keys mmmm", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.lines_per_row, 5); }},
    {"k", "keys k", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.lines_per_row, 1); }},
    {"k_at_1", "keys kk", [](const ProgramState& s, const nlohmann::json&) { EXPECT_EQ(s.lines_per_row, 1); }},
    {"d_at_0", "keys d", [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 0); }},
    {"u", "keys u", [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 960); }},
    {"u_39_times", "keys " + repeated('u', 39),
     [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 39 * 960); }},
    {"u_40_times", "keys " + repeated('u', 40),
     [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 39 * 960); }},
    {"u_40_then_d_39", "keys " + repeated('u', 40) + repeated('d', 39),
     [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 0); }},
    {"l", "keys l", [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 1); }},
    {"l_then_u", "keys lu", [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 961); }},
    {"l_then_d", "keys ld", [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 1); }},
    {"l_wraps_at_0xFFFF", "keys " + repeated('l', 65'536),
     [](const ProgramState& s, const nlohmann::json& m) { expect_window(s, m, 0); }},
    {"x", "keys x", [](const ProgramState& s, const nlohmann::json& m) { expect_colours(s, m, 0x38, 0x12); }},
    // 0x20: no plane reaches the palette; set pixels vanish into the background.
    {"x_15_times", "keys " + repeated('x', 15),
     [](const ProgramState& s, const nlohmann::json& m) { expect_colours(s, m, 0x38, 0x20); }},
    {"x_16_times", "keys " + repeated('x', 16),
     [](const ProgramState& s, const nlohmann::json& m) { expect_colours(s, m, 0x38, 0x21); }},
    {"z", "keys z", [](const ProgramState& s, const nlohmann::json& m) { expect_colours(s, m, 0x39, 0x11); }},
    {"z_64_times", "keys " + repeated('z', 64),
     [](const ProgramState& s, const nlohmann::json& m) { expect_colours(s, m, 0x78, 0x11); }},
    {"z_256_times", "keys " + repeated('z', 256),
     [](const ProgramState& s, const nlohmann::json& m) { expect_colours(s, m, 0x38, 0x11); }},
};

// The case name becomes part of the test name, so it must be unique in the table and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Loop, CommandKeys, testing::ValuesIn(k_key_cases),
                         [](const testing::TestParamInfo<KeyCase>& case_info) { return std::string(case_info.param.name); });

TEST(CommandLoop, IgnoresUpperCaseCursorKeysAndOtherCharacters) {
    // The baseline passes the title in the same way but presses no command key, so differences
    // between the two dumps come from the ignored keys.
    const ScriptedRun plain = after_title("wait 0");
    // Every command letter in upper case, the four cursor keys (0 and a scan
    // code each), digits, controls and bytes above 0x7F.
    const ScriptedRun ignored =
        after_title("keys GBEDUCSFLMKAWRXZ\\0H\\0P\\0K\\0M019\\e\\t\\s\\x7f\\xe7\\xff");
    ASSERT_EQ(ignored.machine()["ended"], "script");
    // Compares the whole saved state byte for byte, so a change in a variable that no other check
    // names would still show.
    EXPECT_EQ(ignored.dump().state, plain.dump().state);
    for (const char* key : {"pit_divisor", "crtc_start", "palette", "plane_enable", "vector8", "video_mode"}) {
        EXPECT_EQ(ignored.machine()[key], plain.machine()[key]) << key;
    }
}

// Ctrl-F10 arrives as 0 and scan code 0x67, which is "g": the title's key
// wait takes the 0, and the loop reads the "g".
TEST(CommandLoop, FunctionKeyAtTheTitleLeavesItsScanCodeForTheLoop) {
    // Built directly and not through after_title, whose return key would end the title before the
    // 0 could.
    const ScriptedRun run("keys \\0\\x67");
    EXPECT_EQ(run.state().receiving, 1);
}

TEST(CommandLoop, PauseKeepsThePositionAndResumeGoesOnFromIt) {
    // The two dumps enclose a wait of 1000 with reception off, so they show whether anything moved
    // during the pause. The final g and the wait of 1 then show that plotting goes on.
    const ScriptedRun run = after_title("keys g\nwait 1000\nkeys b\ndump {dumps}/paused\nwait 1000\n"
                                        "dump {dumps}/later\nkeys g\nwait 1");
    const ProgramState paused = unpack_state(run.dump_named("paused").state);
    const ProgramState later = unpack_state(run.dump_named("later").state);
    EXPECT_EQ(paused.receiving, 0);
    EXPECT_EQ(later.write_offset, paused.write_offset);
    EXPECT_EQ(later.pixel_mask, paused.pixel_mask);
    EXPECT_EQ(later.row_bytes, paused.row_bytes);
    // One more tick with reception on plots the next pixel.
    const ProgramState resumed = run.state();
    EXPECT_EQ(resumed.receiving, 1);
    EXPECT_NE(resumed.pixel_mask, paused.pixel_mask);
}

TEST(CommandLoop, ClearStopsErasesAndResetsPositionAndRateKeepingMaskLinesAndColours) {
    const test_support::TempDir signal;
    write_signal(signal / "set.bits", 20'000, 0x80);
    // The first keys move the settings off their defaults: four s give 932 + 4 = 936, x gives
    // 0x12, two z give 0x3A, m gives 3 lines, and u and l move the window. The signal and the long
    // wait then put pixels in memory for c to erase.
    const ScriptedRun run = after_title("keys ssssxzzmul\nkeys g\nwait 5003\ndump {dumps}/before\nkeys c",
                                        {"--signal", "bits:" + (signal / "set.bits").string()});
    const test_support::Dump before_dump = run.dump_named("before");
    const ProgramState before = unpack_state(before_dump.state);
    // These assertions make sure there is something to reset; if reception, rate, offset and plane
    // 0 were still at their starting values, the checks after c would pass without proving
    // anything.
    ASSERT_EQ(before.receiving, 1);
    ASSERT_EQ(before.timer_divisor, 936);
    ASSERT_NE(before.write_offset, 0);
    ASSERT_NE(before_dump.planes[0], std::vector<std::uint8_t>(test_support::k_plane_bytes, 0));

    const ProgramState after = run.state();
    EXPECT_EQ(after.receiving, 0);
    EXPECT_EQ(after.timer_divisor, 932);
    EXPECT_EQ(run.machine()["pit_divisor"], 932);
    EXPECT_EQ(after.write_offset, 0);
    EXPECT_EQ(after.row_bytes, 0);
    EXPECT_EQ(after.row_repeat, 0);
    EXPECT_EQ(after.skip_count, 0);
    EXPECT_EQ(after.display_start, 0);
    EXPECT_EQ(run.machine()["crtc_start"], 0);
    // The mask is compared with its value before c, not with a constant, because clearing leaves
    // it wherever plotting had brought it.
    EXPECT_EQ(after.pixel_mask, before.pixel_mask);
    EXPECT_EQ(after.lines_per_row, 3);
    EXPECT_EQ(after.palette_zero, 0x3A);
    EXPECT_EQ(after.plane_enable, 0x12);
    EXPECT_EQ(run.machine()["palette"][0], 0x3A);
    // 0x12 in the program is 0x02 in the four bits that select planes.
    EXPECT_EQ(run.machine()["plane_enable"].get<int>() & 0x0F, 0x02);
    // Each plane is compared over all its 65536 bytes, so pixels outside the visible window must
    // be gone too.
    for (std::size_t plane = 0; plane < 4; ++plane) {
        EXPECT_EQ(run.dump().planes[plane], std::vector<std::uint8_t>(test_support::k_plane_bytes, 0)) << plane;
    }
}

}  // namespace
}  // namespace control_tests
