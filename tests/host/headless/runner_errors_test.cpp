// The runner as a process: command lines that must not start the program,
// --help, and a dump line that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/runner.h"

namespace {

using test_support::run_velmoranth;
using test_support::TempDir;

// Runs the runner with whole command lines and judges it by exit status, standard output and
// standard error. A table of command lines feeds one parameterized test, which puts a fresh
// temporary directory in place of DIR and asks for a dump, so that a program that did start would
// show by what it left. Separate tests cover the help and version texts and a dump that fails from
// within a script. Status 2 stands for a refused command line, 3 for a dump that could not be
// written, 0 for success.
struct NotStartedCase {
    const char* name;
    std::vector<std::string> args;  // DIR stands for the test's directory
    std::string message_part;
};
// GoogleTest finds this overload by the argument's type and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const NotStartedCase& c, std::ostream* out) { *out << c.name; }

const std::vector<NotStartedCase> k_not_started = {
    {"malformed_keys_line", {"--keys", "keys \\r;wait x"}, "--keys line 2"},
    {"malformed_script_file_line", {"--script", "DIR/bad.script"}, "line 3"},
    {"missing_script_file", {"--script", "DIR/none.script"}, "script file"},
    {"missing_signal_file", {"--signal", "bits:DIR/none.bits"}, "signal file"},
    {"signal_file_is_a_directory", {"--signal", "bits:DIR"}, "signal file"},
    {"signal_of_unknown_kind", {"--signal", "fm:DIR/x.wav"}, "--signal"},
    {"display_of_unknown_kind", {"--display", "vga"}, "--display"},
    {"terminal_display_without_a_terminal", {"--display", "terminal"}, "needs a terminal on standard input and output"},
    {"unknown_option", {"--frobnicate"}, "--frobnicate"},
    {"program_argument", {"CHART.TIF"}, "CHART.TIF"},
    {"option_without_value", {"--keys"}, "--keys needs a value"},
    {"option_twice", {"--rtc", "10:00:00", "--rtc", "11:00:00"}, "--rtc"},
    {"script_and_keys", {"--keys", "wait 1", "--script", "DIR/good.script"}, "--script and --keys"},
    {"rtc_hour_out_of_range", {"--rtc", "24:00:00"}, "--rtc"},
    {"rtc_without_seconds", {"--rtc", "12:00"}, "--rtc"},
    {"rtc_not_a_time", {"--rtc", "noon"}, "--rtc"},
    {"dos_version_without_minor", {"--dos-version", "6"}, "--dos-version"},
    {"dos_version_not_a_number", {"--dos-version", "six.22"}, "--dos-version"},
    {"dos_version_major_too_large", {"--dos-version", "256.0"}, "--dos-version"},
    {"missing_dir", {"--dir", "DIR/none"}, "--dir"},
    {"verbose_outside_an_unattended_run", {"--verbose"}, "--verbose tells more of an unattended run"},
    // Control characters typed into an argument are shown, not sent.
    {"option_with_line_break", {"--a\nb"}, "'--a\\x0Ab'"},
    {"dir_with_line_break", {"--dir", "DIR/a\nb"}, "a\\x0Ab'"},
    {"script_command_with_escape", {"--keys", "\x1B[2J"}, "'\\x1B[2J'"},
    {"recording_name_with_escape", {"--signal", "wav:DIR/a\x1B[2J.wav"}, "a\\x1B[2J.wav"},
};

class RunnerNotStarted : public testing::TestWithParam<NotStartedCase> {};

TEST_P(RunnerNotStarted, SaysWhyInOneLineExits2AndWritesNoDump) {
    const TempDir dir;
    std::ofstream(dir / "bad.script") << "# comment\nwait 1\nkeys \\q\n";
    std::ofstream(dir / "good.script") << "wait 1\n";

    // The dump option goes before the case's own arguments: in option_without_value the bare
    // --keys then stays last, with nothing after it to be taken as its value.
    std::vector<std::string> args = {"--dump", (dir / "dump").string()};
    // A copy, since the table is const and DIR is replaced inside the argument:
    // "bits:DIR/none.bits" keeps its "bits:" prefix.
    for (std::string arg : GetParam().args) {
        if (const auto at = arg.find("DIR"); at != std::string::npos)
            arg.replace(at, 3, dir.path().string());
        args.push_back(arg);
    }
    const auto result = run_velmoranth(args);

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    // The first line break is also the last character, so the message is exactly one finished
    // line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().message_part), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "dump"));
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerNotStarted, testing::ValuesIn(k_not_started),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RunnerHelp, ExplainsTheMachineAndExits0) {
    // The script is malformed on purpose: --help has to win even over a bad option that comes
    // before it.
    const auto result = run_velmoranth({"--keys", "wait x", "--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    for (const char* part :
         {"takes no arguments", "--display headless", "default", "idle point", "wait N",
          "keys TEXT", "\\x3b", "machine.json", "screen.png", "3 when"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(run_velmoranth({"-h"}).out, result.out);
}

TEST(RunnerVersion, IsOneLineWithExitStatus0) {
    const auto result = run_velmoranth({"--version"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("velmoranth ")) << result.out;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
}

TEST(RunnerDump, ThatAScriptLineCannotWriteIsReportedWithExitStatus3) {
    const TempDir dir;
    // A regular file where the dump's path needs a directory, so nothing can be created below it.
    std::ofstream(dir / "file") << "in the way";
    const auto result = run_velmoranth(
        {"--keys", "dump " + (dir / "file" / "dump").string(), "--dump", (dir / "end").string()});
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_NE(result.err.find("dump"), std::string::npos) << result.err;
}

}  // namespace
