// The terminal view run for real: the built binary in a tmux pane of its
// own tmux server, typed at with send-keys and read back with
// capture-pane. A wrapper script in the pane notes the terminal's modes
// before and after the run, the run's exit status and its process id.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/runner.h"
#include "support/terminal_pane.h"
#include "support/way_out.h"

namespace {

using namespace std::chrono_literals;
using test_support::k_patience;
using test_support::TempDir;
using test_support::TerminalPane;

TEST(TerminalViewTest, TitleThenTheFilePromptSavesWhatIsTyped) {
    TempDir pictures;
    TerminalPane pane({"--dir", pictures.path().string()});
    ASSERT_TRUE(pane.wait_for("Press any key")) << pane.screen();
    const std::string title = pane.screen();
    EXPECT_NE(title.find("VELMORANTH"), std::string::npos) << title;
    EXPECT_NE(title.find("Version 2.1"), std::string::npos) << title;
    EXPECT_NE(title.find("\u250C\u2500\u2500"), std::string::npos) << title;  // the box, in box characters

    pane.send_keys("x");
    ASSERT_TRUE(pane.wait_for("Press any key", false)) << pane.screen();
    pane.send_keys("w");
    ASSERT_TRUE(pane.wait_for("Enter filename.ext")) << pane.screen();
    pane.send_keys("chart1.tifx BSpace Enter");  // Backspace as DOS takes it
    ASSERT_TRUE(pane.wait_for("Enter filename.ext", false)) << pane.screen();
    pane.send_keys("e");
    ASSERT_TRUE(pane.wait_for("WRAPPER-DONE")) << pane.screen();
    EXPECT_EQ(pane.note("status"), "0\n");
    EXPECT_EQ(std::filesystem::file_size(pictures.path() / "chart1.tif"), 64'000u);
}

TEST(TerminalViewTest, AResizeRedrawsEverythingAtTheNewSize) {
    TerminalPane pane({});
    ASSERT_TRUE(pane.wait_for("Press any key")) << pane.screen();
    pane.tmux("resize-window -x 60 -y 20");
    // 19 rows show text rows 3-21 and 60 columns columns 10-69; the status
    // line moves to the new last row.
    ASSERT_TRUE(pane.wait_for("\n                        VELMORANTH\n")) << pane.screen();
    const std::string screen = pane.screen();
    const std::size_t last_row = screen.rfind('\n', screen.size() - 2) + 1;
    EXPECT_EQ(screen.substr(last_row, 10), "stopped | ") << screen;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 20) << screen;
    EXPECT_EQ(screen.find("Press any key"), std::string::npos) << screen;  // cut at column 10
}

// After each way out the pane is as the shell left it: the same modes, the
// main screen, the cursor shown, and the closing notice printed there; the
// program took its own way out and the dump was written.
TEST(TerminalViewTest, EveryWayOutLeavesTheTerminalAsItWas) {
    struct Case {
        const char* name;
        bool at_title;  // taken on the title screen, not the receiving screen
        const char* keys;  // or the signal when null
        int signal_number;
    };
    const std::vector<Case> cases{
        {"e", false, "e", 0},
        {"Ctrl-C", false, "C-c", 0},
        {"SIGTERM", false, nullptr, SIGTERM},
        {"SIGTERM at the title", true, nullptr, SIGTERM},
        {"SIGINT", false, nullptr, SIGINT},
        {"SIGHUP", false, nullptr, SIGHUP},
        {"Ctrl-Break (Ctrl-\\)", false, "'C-\\'", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TerminalPane pane({"--dir", files.path().string(), "--dump", (files / "dump").string()});
        ASSERT_TRUE(pane.wait_for("Press any key")) << pane.screen();
        EXPECT_EQ(pane.tmux("display -p '#{alternate_on}'"), "1\n");
        if (!c.at_title) {
            pane.send_keys("x");
            ASSERT_TRUE(pane.wait_for("Press any key", false)) << pane.screen();
        }
        if (c.keys != nullptr) {
            pane.send_keys(c.keys);
        } else {
            ASSERT_EQ(kill(pane.program_pid(), c.signal_number), 0);
        }
        ASSERT_TRUE(pane.wait_for("WRAPPER-DONE")) << pane.screen();
        EXPECT_EQ(pane.note("status"), "0\n");
        EXPECT_EQ(pane.note("modes-after"), pane.note("modes-before"));
        EXPECT_EQ(pane.tmux("display -p '#{alternate_on} #{cursor_flag}'"), "0 1\n");
        EXPECT_NE(pane.screen().find("Complete support for this program may be obtained by"), std::string::npos)
            << pane.screen();
        test_support::expect_the_programs_way_out(files / "dump");
        test_support::expect_no_temporaries(files.path());
    }
}

// A process that has not gone, or gone but not yet reaped.
bool still_running(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
    }
    return false;
}

// The terminal closed under the program (its input ends, and the hang-up
// comes) is taken as its user asking to end: the program's own way out,
// and the dump.
TEST(TerminalViewTest, TheTerminalClosedTakesTheProgramsWayOut) {
    TempDir files;
    TerminalPane pane({"--dir", files.path().string(), "--dump", (files / "dump").string()});
    ASSERT_TRUE(pane.wait_for("Press any key")) << pane.screen();
    pane.send_keys("x");
    ASSERT_TRUE(pane.wait_for("Press any key", false)) << pane.screen();
    const pid_t program = pane.program_pid();
    // The pane's shell and its wrapper go with the pane; the program's end
    // is seen by its dump and by its process going.
    pane.tmux("kill-pane");
    const auto give_up = std::chrono::steady_clock::now() + k_patience;
    while (still_running(program) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(still_running(program));
    test_support::expect_the_programs_way_out(files / "dump");
    test_support::expect_no_temporaries(files.path());
}

// A recording received with --ppm auto and no --autosave, reception
// started by a person (g, so that no start signal can be missed): the status shows the correction its phasing lines gave, and once
// the recording has ended it says so instead of a position past its length.
TEST(TerminalViewTest, ARecordingShowsItsPhasingsCorrectionThenThatItEnded) {
    TempDir files;
    {
        std::ofstream chart(files / "chart.pgm", std::ios::binary);
        chart << "P5\n8 4\n255\n" << std::string(32, '\0');
    }
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--phasing", "10", "--black", "1", (files / "chart.pgm").string(),
                              (files / "rec.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    TerminalPane pane({"--signal", "wav:" + (files / "rec.wav").string(), "--speed", "4", "--ppm", "auto"});
    pane.tmux("resize-window -x 200 -y 40");
    ASSERT_TRUE(pane.wait_for("Press any key")) << pane.screen();
    pane.send_keys("Enter");
    ASSERT_TRUE(pane.wait_for("Press any key", false)) << pane.screen();
    pane.send_keys("g");
    const std::string corrected = " | ppm ";
    ASSERT_TRUE(pane.wait_for(corrected)) << pane.screen();
    const std::string screen = pane.screen();
    // A transmission at exactly 120 lines a minute needs +299.8 ppm at the
    // start divisor.
    const double ppm = std::stod(screen.substr(screen.find(corrected) + corrected.size()));
    EXPECT_NEAR(ppm, 299.8, 0.5) << screen;
    ASSERT_TRUE(pane.wait_for("rec.wav ended | ppm ")) << pane.screen();
    pane.send_keys("e");
    ASSERT_TRUE(pane.wait_for("WRAPPER-DONE")) << pane.screen();
    EXPECT_EQ(pane.note("status"), "0\n");
}

// A terminal that says it cannot move its cursor is refused in one line,
// and nothing else is written to it.
TEST(TerminalViewTest, ATerminalThatCannotMoveItsCursorIsRefusedInOneLine) {
    for (const auto& [term, said] :
         {std::pair{"dumb", "which TERM=dumb rules out: set TERM"},
          std::pair{"", "and TERM is not set: set it"}}) {
        SCOPED_TRACE(term);
        TerminalPane pane({}, {.terminal_view = true, .prefix = std::string("env TERM=") + term + " "});
        ASSERT_TRUE(pane.wait_for("WRAPPER-DONE")) << pane.screen();
        EXPECT_EQ(pane.note("status"), "2\n");
        const std::string screen = pane.tmux("capture-pane -p -J");
        EXPECT_EQ(screen.substr(0, screen.find("WRAPPER-DONE")),
                  std::string("velmoranth: the terminal view needs cursor movement, ") + said +
                      ", or give --display headless\n")
            << screen;
    }
}

}  // namespace
