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

#include "support/chart_scaled.h"
#include "support/png_read.h"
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

// The dots of the pane's Braille cells, two across and four down a cell,
// from the top of the pane; a space has none. Rows of `columns` cells.
std::vector<std::vector<bool>> braille_dots(const std::string& screen, int columns, int rows) {
    std::vector<std::vector<bool>> dots(static_cast<std::size_t>(4 * rows), std::vector<bool>(static_cast<std::size_t>(2 * columns)));
    constexpr int k_bit[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
    std::size_t at = 0;
    for (int row = 0; row < rows && at < screen.size(); ++row) {
        for (int column = 0; at < screen.size() && screen[at] != '\n'; ++column) {
            const auto byte = [&](std::size_t i) { return char32_t{static_cast<unsigned char>(screen[i])}; };
            char32_t glyph = byte(at);
            if (glyph >= 0xE0) {  // three bytes, as U+2800 to U+28FF are
                glyph = ((glyph & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
                at += 3;
            } else {
                ++at;
            }
            if (column >= columns || glyph < 0x2800 || glyph > 0x28FF) continue;
            for (int dy = 0; dy < 4; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    dots[static_cast<std::size_t>(4 * row + dy)][static_cast<std::size_t>(2 * column + dx)] =
                        ((glyph - 0x2800) >> k_bit[dy][dx] & 1) != 0;
                }
            }
        }
        ++at;
    }
    return dots;
}

// A chart at 60 lines a minute and IOC 288, played as fast as the host
// goes with no --autosave: the status gives the rate and IOC heard, and F9
// shows, in the place of the receiver's screen, the chart that a decode of
// the same recording writes, a dot for each dark pixel; F9 again the
// receiver's screen.
TEST(TerminalViewTest, F9ShowsTheStationsChartThatADecodeWrites) {
    TempDir files;
    {
        // Blocks 8 pixels wide and 20 lines high, black and white.
        std::ofstream chart(files / "chart.pgm", std::ios::binary);
        chart << "P5\n64 120\n255\n";
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 64; ++x) chart.put((x / 8 + y / 20) % 2 == 0 ? '\0' : '\xff');
        }
    }
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--lpm", "60", "--ioc", "288", "--phasing", "10", "--black", "1",
                              (files / "chart.pgm").string(), (files / "rec.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto decoded = test_support::run_velmoranth(
        {"--decode", (files / "rec.wav").string(), "--out", (files / "decoded.png").string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    const test_support::ReadPng written = test_support::read_png(files / "decoded.png");
    ASSERT_EQ(written.width, 904u);

    TerminalPane pane({"--signal", "wav:" + (files / "rec.wav").string(), "--speed", "max"});
    pane.tmux("resize-window -x 160 -y 40");
    ASSERT_TRUE(pane.wait_for("rec.wav ended | 60 lpm IOC 288 |")) << pane.screen();
    ASSERT_TRUE(pane.wait_for("F9: station's chart")) << pane.screen();
    pane.send_keys("F9");
    ASSERT_TRUE(pane.wait_for("\u28FF")) << pane.screen();
    std::this_thread::sleep_for(300ms);  // the frame after the one that showed the first cell
    const std::string screen = pane.screen();

    // 160 columns are 320 dots across: the chart's 120 lines are 42 dots
    // down, the ten cell rows of which are compared.
    const test_support::ScaledChart expected = test_support::scaled_chart(written, 320);
    ASSERT_EQ(expected.height, 42u);
    const auto shown = braille_dots(screen, 160, 39);
    std::size_t agree = 0;
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 320; ++x) agree += shown[y][x] == (expected.at(x, y) < 128);
    }
    EXPECT_GE(static_cast<double>(agree) / (40.0 * 320.0), 0.98) << screen;
    // Below the chart, nothing.
    for (std::size_t y = 44; y < shown.size(); ++y) {
        EXPECT_EQ(std::count(shown[y].begin(), shown[y].end(), true), 0) << "dot line " << y << "\n" << screen;
    }

    pane.send_keys("F9");
    ASSERT_TRUE(pane.wait_for("VELMORANTH")) << pane.screen();
    pane.send_keys("Enter");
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
