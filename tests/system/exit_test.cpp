// The ways out of the program after start-up: key e, Ctrl-C and
// Ctrl-Break in the command loop and in the start detector's first phase,
// each in a scripted run of the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "display/text_screens.h"
#include "scripted_run.h"

namespace control_tests {
namespace {

std::string row_with(int column, std::string_view stored) {
    std::string row(80, '\0');
    const std::string_view text = stored.substr(0, stored.find('$'));
    row.replace(static_cast<std::size_t>(column), text.size(), text);
    return row;
}

struct ExitCase {
    const char* name;
    std::string script;
    std::string rtc;
    std::string dos_time;
};
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class Exit : public testing::TestWithParam<ExitCase> {};

TEST_P(Exit, RestoresTheConsoleTimerAndVectorSetsTheClockAndShowsTheClosingNotice) {
    const test_support::TempDir signal;
    write_signal(signal / "set.bits", 100'000, 0x80);
    const ScriptedRun run(GetParam().script,
                          {"--rtc", GetParam().rtc, "--signal", "bits:" + (signal / "set.bits").string()});
    const nlohmann::json& m = run.machine();
    EXPECT_EQ(run.process().exit_status, 0) << run.process().err;
    EXPECT_EQ(m["ended"], "exit");
    EXPECT_EQ(m["exit_code"], 0);
    EXPECT_EQ(m["video_mode"], "text");
    EXPECT_EQ(m["pit_divisor"], 0);
    EXPECT_EQ(m["pit_control"], 0x36);
    EXPECT_EQ(m["vector8"], "bios");
    EXPECT_EQ(m["vector8_far"], "F000:FEA5");
    EXPECT_EQ(m["dos_time"], GetParam().dos_time);
    EXPECT_EQ(m["files_open"], 0);

    const velmoranth::ProgramState s = run.state();
    EXPECT_EQ(s.exiting, 1);
    EXPECT_EQ(s.receiving, 0);
    EXPECT_EQ(s.saved_timer_vector, (platform::FarPtr{0xF000, 0xFEA5}));

    // The closing notice: no headline, the support lines green on blue.
    const test_support::Dump& d = run.dump();
    EXPECT_EQ(d.row_text(0), std::string(80, '\0'));
    EXPECT_EQ(d.row_text(3), row_with(1, velmoranth::msg_support_1));
    EXPECT_EQ(d.row_text(4), row_with(1, velmoranth::msg_support_2.data()));
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 80; ++column) {
            const bool text = (row == 3 && column >= 1 && column <= 52) || (row == 4 && column >= 1 && column <= 62);
            EXPECT_EQ(d.cell(row, column).attribute, text ? 0x12 : 0x03) << row << ", " << column;
        }
    }
    // Nothing was saved on the way out.
    EXPECT_TRUE(std::filesystem::is_empty(run.dir()));
}

const ExitCase k_exit_cases[] = {
    {"e", "keys \\r\nkeys e", "23:59:58", "23:59:58.00"},
    {"e_clock_with_leading_zeros", "keys \\r\nkeys e", "09:05:07", "09:05:07.00"},
    // 2,600 ticks at divisor 932 are 2.03 seconds.
    {"e_while_receiving", "keys \\r\nkeys g\nwait 2600\nkeys e", "12:00:00", "12:00:02.00"},
    {"ctrl_c", "keys \\r\nkeys g\nwait 2600\nkeys \\x03", "12:00:00", "12:00:02.00"},
    {"ctrl_break", "keys \\r\nkeys g\nwait 2600\nbreak", "12:00:00", "12:00:02.00"},
    // The save's name prompt reads a console line in text mode.
    {"ctrl_c_at_the_file_prompt", "keys \\r\nkeys w\nkeys \\x03", "12:00:00", "12:00:00.00"},
};

INSTANTIATE_TEST_SUITE_P(CommandLoop, Exit, testing::ValuesIn(k_exit_cases),
                         [](const testing::TestParamInfo<ExitCase>& case_info) { return std::string(case_info.param.name); });

// The detector's first phase polls the keyboard with one of its counting
// handlers in vector 8; a break there must still put the BIOS's back.
const ExitCase k_detector_cases[] = {
    {"ctrl_c", "keys \\r\nkeys a\nwait 50\ndump {dumps}/waiting\nkeys \\x03", "10:00:00", "10:00:00.00"},
    {"ctrl_break", "keys \\r\nkeys a\nwait 50\ndump {dumps}/waiting\nbreak", "10:00:00", "10:00:00.00"},
};

INSTANTIATE_TEST_SUITE_P(StartDetector, Exit, testing::ValuesIn(k_detector_cases),
                         [](const testing::TestParamInfo<ExitCase>& case_info) { return std::string(case_info.param.name); });

TEST(Exit, DetectorCasesBreakInTheFirstPhase) {
    for (const ExitCase& c : k_detector_cases) {
        const ScriptedRun run(c.script, {"--rtc", c.rtc});
        EXPECT_EQ(run.dump_named("waiting").machine["vector8"], "count_tick_a") << c.name;
    }
}

// The second phase tests nothing but memory: a key typed there stays
// queued and the wait goes on; Ctrl-Break ends it, and the press then leads
// to the exit as anywhere else.
const ExitCase k_phase_2_cases[] = {
    {"ctrl_break_in_phase_2",
     "keys \\r\nkeys a\nwait 400\nkeys x\nwait 10\ndump {dumps}/key_queued\nbreak", "10:00:00",
     "10:00:00.00"},
};

INSTANTIATE_TEST_SUITE_P(StartDetectorPhase2, Exit, testing::ValuesIn(k_phase_2_cases),
                         [](const testing::TestParamInfo<ExitCase>& case_info) { return std::string(case_info.param.name); });

TEST(Exit, AKeyInThePhase2WaitStaysQueued) {
    const test_support::TempDir signal;
    write_signal(signal / "set.bits", 100'000, 0x80);
    const ScriptedRun run(k_phase_2_cases[0].script,
                          {"--rtc", "10:00:00", "--signal", "bits:" + (signal / "set.bits").string()});
    const test_support::Dump waiting = run.dump_named("key_queued");
    EXPECT_EQ(waiting.machine["vector8"], "count_tick_b");
    EXPECT_EQ(waiting.machine["ended"], "running");
    EXPECT_EQ(unpack_state(waiting.state).receiving, 0);
}

TEST(Exit, DosClockStandsStillWhileReceivingUntilExitSetsIt) {
    const ScriptedRun run("keys \\r\ndump {dumps}/entered\nkeys g\nwait 6500\ndump {dumps}/before_exit\nkeys e",
                          {"--rtc", "08:30:00"});
    EXPECT_EQ(run.dump_named("before_exit").machine["dos_time"], run.dump_named("entered").machine["dos_time"]);
    // 6,500 ticks at divisor 932: 5.08 seconds.
    EXPECT_EQ(run.machine()["dos_time"], "08:30:05.00");
}

// Ctrl-C at the title is just the key that ends it: the program goes on.
TEST(Exit, CtrlCAtTheTitleOnlyEndsTheTitle) {
    const ScriptedRun run("keys \\x03\nkeys g");
    EXPECT_EQ(run.machine()["ended"], "script");
    EXPECT_EQ(run.state().receiving, 1);
    EXPECT_EQ(run.state().exiting, 0);
}

}  // namespace
}  // namespace control_tests
