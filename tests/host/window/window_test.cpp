// The real window on an X server (xvfb-run), typed at with xdotool: what it
// shows at the title, on the receiving screen with a picture and changed
// colours, and at the file-name prompt is what the headless runner's
// screen.png shows of the same state. The F10 screenshot must match
// exactly; an X screenshot of the window, sampled back to 640x350, closely
// (the blinking cursor may be lit in it), which proves that the pixels
// reached the display.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/chart_scaled.h"
#include "support/png_read.h"
#include "support/runner.h"
#include "support/way_out.h"

namespace {

using test_support::TempDir;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const {
        return &rgb[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x))];
    }
};

Image read_png(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        throw std::runtime_error("cannot read " + path.string());
    }
    png.format = PNG_FORMAT_RGB;
    Image image{static_cast<int>(png.width), static_cast<int>(png.height),
                std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        throw std::runtime_error("cannot decode " + path.string());
    }
    return image;
}

// The window at its first size: 640 wide, the screen 480 lines high at
// 4:3 from the top, the status strip below. Line r of the monitor is drawn
// from window line r * 480 / 350 on.
Image sample_back(const Image& window) {
    Image screen{640, 350, std::vector<std::uint8_t>(3 * 640 * 350)};
    for (int y = 0; y < 350; ++y) {
        const std::uint8_t* from = window.at(0, y * 480 / 350);
        std::copy(from, from + 3 * 640, screen.rgb.begin() + 3 * 640 * y);
    }
    return screen;
}

std::size_t pixels_that_differ(const Image& a, const Image& b) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) {
            ++differ;
        }
    }
    return differ;
}

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Eight seconds of reception: diagonal stripes, 16 pixels wide.
void write_trace(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    for (int tick = 0; tick < 8 * 1280; ++tick) {
        const int line = tick / 640;
        const int x = tick % 640;
        out.put(((x + line) / 16) % 2 == 0 ? '\x80' : '\x00');
    }
}

struct State {
    const char* name;
    const char* keys;  // the headless script that reaches what the session reaches
};

constexpr const char* k_receiving = "keys \\r;keys k;keys g;wait 14000;keys x;keys x;keys z;keys b";

TEST(Window, ShowsWhatTheHeadlessRunnerDumps) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is missing: run tools/install-deps.sh";
    }
    const TempDir dir;
    write_trace(dir / "trace.bits");

    const State states[] = {
        {"title", ""},
        {"receiving", k_receiving},
        {"prompt", "keys \\r;keys k;keys g;wait 14000;keys x;keys x;keys z;keys b;keys w"},
    };
    for (const State& state : states) {
        const std::string script =
            std::string(state.keys) + (*state.keys ? ";" : "") + "dump " + (dir / state.name).string();
        const auto headless = test_support::run_velmoranth(
            {"--display", "headless", "--rtc", "10:00:00", "--dir", dir.path().string(), "--signal",
             "bits:" + (dir / "trace.bits").string(), "--keys", script});
        ASSERT_EQ(headless.exit_status, 0) << headless.err;
    }

    std::filesystem::create_directory(dir / "window");
    const auto session = test_support::run_program(
        "/usr/bin/env",
        {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", VELMORANTH_TESTS_DIR "/host/window/window_session.sh",
         VELMORANTH_BINARY, (dir / "window").string(), (dir / "trace.bits").string()});
    ASSERT_EQ(session.exit_status, 0) << session.out << session.err;
    EXPECT_EQ(test_support::read_text_file(dir / "window" / "status"), "0\n")
        << test_support::read_text_file(dir / "window" / "stderr");
    // The program's closing notice, printed once the window has gone.
    EXPECT_NE(test_support::read_text_file(dir / "window" / "stdout").find("Complete support"),
              std::string::npos);

    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        const Image expected = read_png(dir / state.name / "screen.png");
        const Image screenshot = read_png(dir / "window" / (std::string(state.name) + "-f10.png"));
        ASSERT_EQ(screenshot.width, expected.width);
        ASSERT_EQ(screenshot.height, expected.height);
        EXPECT_EQ(pixels_that_differ(screenshot, expected), 0u);

        const Image window = read_png(dir / "window" / (std::string(state.name) + "-x.png"));
        ASSERT_GE(window.width, 640);
        ASSERT_GE(window.height, 480);
        // The cursor: one cell's two lines, drawn over 3 window lines each.
        EXPECT_LE(pixels_that_differ(sample_back(window), expected), 8u * 3u);
    }
}

// Every way out of the window, each on an X server of its own: the
// program's own way out, the closing notice printed once the window has
// gone, the dump written and no temporary file left. The window takes its
// keys from X, not from standard input, which it does not read. Losing the
// window or the X server itself is a way out too, said in one line.
TEST(Window, EveryWayOutTakesTheProgramsExitPath) {
    for (const char* tool : {"xvfb-run", "xdotool"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is missing: run tools/install-deps.sh";
    }
    const std::map<std::string, std::string> lost = {
        {"destroyed", "velmoranth: the window was destroyed by another program; the run ended "
                      "through the program's way out\n"},
        {"server-gone", "velmoranth: the connection to the display was lost; the run ended "
                        "through the program's way out\n"}};
    for (const char* way :
         {"e", "ctrl-c", "ctrl-break", "close", "INT", "TERM", "HUP", "destroyed", "server-gone"}) {
        SCOPED_TRACE(way);
        const TempDir dir;
        std::filesystem::create_directory(dir / "pictures");
        const auto session = test_support::run_program(
            "/usr/bin/env", {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                             VELMORANTH_TESTS_DIR "/host/window/window_way_out.sh", VELMORANTH_BINARY,
                             CLOSE_WINDOW_BINARY, dir.path().string(), way});
        // xvfb-run fails its own clean-up of a server that is gone: the
        // run's status is the script's.
        if (std::string_view(way) != "server-gone") {
            ASSERT_EQ(session.exit_status, 0) << session.out << session.err;
        }
        EXPECT_EQ(test_support::read_text_file(dir / "status"), "0\n")
            << test_support::read_text_file(dir / "stderr");
        EXPECT_NE(test_support::read_text_file(dir / "stdout").find("Complete support"), std::string::npos);
        test_support::expect_the_programs_way_out(dir / "dump");
        test_support::expect_no_temporaries(dir.path());
        const auto said = lost.find(way);
        EXPECT_EQ(test_support::read_text_file(dir / "stderr"), said == lost.end() ? "" : said->second);
    }
}

// F10 and F12 write a new file each, never through a symbolic link planted
// under their name (in a shared folder, it could point anywhere, at a file
// that is not there yet): the link stays as it was and points at nothing,
// the file takes the next name.
TEST(Window, HostKeysNeverWriteThroughALink) {
    for (const char* tool : {"xvfb-run", "xdotool"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is missing: run tools/install-deps.sh";
    }
    const TempDir dir;
    const auto session = test_support::run_program(
        "/usr/bin/env", {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                         VELMORANTH_TESTS_DIR "/host/window/window_host_keys.sh", VELMORANTH_BINARY,
                         dir.path().string()});
    ASSERT_EQ(session.exit_status, 0) << session.out << session.err;
    EXPECT_EQ(test_support::read_text_file(dir / "run" / "status"), "0\n")
        << test_support::read_text_file(dir / "run" / "stderr");
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    int links = 0;
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.is_symlink()) {
            ++links;
        } else if (entry.path().extension() == ".png") {
            written.push_back(entry.path());
        }
    }
    EXPECT_EQ(links, 42);
    ASSERT_EQ(written.size(), 2u);
    for (const auto& path : written) {
        EXPECT_NE(path.stem().string().rfind("-2"), std::string::npos) << path;
        const Image image = read_png(path);
        EXPECT_EQ(image.width, 640) << path;
    }
    test_support::expect_no_temporaries(dir.path());
}

// A chart at 60 lines a minute and IOC 288 played in the window as fast as
// the host goes, with no --autosave: F9 shows the chart that a decode of
// the same recording writes, across the screen's width at its true
// proportions, dark grey below it; F9 again the receiver's screen.
TEST(Window, F9ShowsTheStationsChartThatADecodeWrites) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is missing: run tools/install-deps.sh";
    }
    const TempDir dir;
    {
        // Blocks 8 pixels wide and 20 lines high, black and white.
        std::ofstream out(dir / "chart.pgm", std::ios::binary);
        out << "P5\n64 120\n255\n";
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 64; ++x) out.put((x / 8 + y / 20) % 2 == 0 ? '\0' : '\xff');
        }
    }
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--lpm", "60", "--ioc", "288", "--phasing", "10", "--black", "1",
                              (dir / "chart.pgm").string(), (dir / "rec.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto decoded = test_support::run_velmoranth(
        {"--decode", (dir / "rec.wav").string(), "--out", (dir / "decoded.png").string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    const test_support::ScaledChart expected =
        test_support::scaled_chart(test_support::read_png(dir / "decoded.png"), 640);
    ASSERT_EQ(expected.height, 84u);  // 120 lines of 904 pixels, 640 across

    std::filesystem::create_directory(dir / "window");
    const auto session = test_support::run_program(
        "/usr/bin/env", {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                         VELMORANTH_TESTS_DIR "/host/window/window_chart_session.sh", VELMORANTH_BINARY,
                         (dir / "window").string(), (dir / "rec.wav").string()});
    ASSERT_EQ(session.exit_status, 0) << session.out << session.err;
    EXPECT_EQ(test_support::read_text_file(dir / "window" / "status"), "0\n")
        << test_support::read_text_file(dir / "window" / "stderr");

    const Image chart = read_png(dir / "window" / "chart-x.png");
    ASSERT_GE(chart.width, 640);
    ASSERT_GE(chart.height, 480);
    std::size_t close = 0, below = 0, grey = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t* rgb = chart.at(x, y);
            grey += rgb[0] == rgb[1] && rgb[1] == rgb[2];
            if (y < 84) {
                close += std::abs(int{rgb[0]} - int{expected.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))}) <= 8;
            } else if (y > 84) {  // line 84 holds the rest of the chart's last line
                below += rgb[0] == 0x40;
            }
        }
    }
    EXPECT_EQ(grey, 640u * 480u);
    EXPECT_GE(static_cast<double>(close) / (640.0 * 84.0), 0.99);
    EXPECT_EQ(below, 640u * (480u - 85u));

    // The receiver's screen again: the title, as the program drew it.
    const Image screen = read_png(dir / "window" / "screen-x.png");
    EXPECT_GT(pixels_that_differ(screen, chart), 640u * 100u);
}

}  // namespace

namespace {

// A recording played in the window at --speed max, its chart saved by the
// operator, and the same recording decoded headless: the same file, byte
// for byte, whatever the pace.
TEST(Window, AtFullSpeedSavesTheChartThatHeadlessDecodingSaves) {
    for (const char* tool : {"xvfb-run"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is missing: run tools/install-deps.sh";
    }
    const TempDir dir;
    // A small chart: 40 rows of stripes.
    const std::filesystem::path chart = dir / "chart.pgm";
    {
        std::ofstream out(chart, std::ios::binary);
        out << "P5\n64 40\n255\n";
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 64; ++x) out.put((x / 8 + y / 4) % 2 == 0 ? '\0' : '\xff');
        }
    }
    const auto made = test_support::run_program(MAKE_FAX_WAV_BINARY, {chart.string(), (dir / "rec.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto decoded = test_support::run_velmoranth(
        {"--decode", (dir / "rec.wav").string(), "--out", (dir / "decoded.tif").string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;

    const auto session = test_support::run_program(
        "/usr/bin/env", {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                         VELMORANTH_TESTS_DIR "/host/window/window_recording_session.sh", VELMORANTH_BINARY,
                         (dir / "window").string(), (dir / "rec.wav").string()});
    ASSERT_EQ(session.exit_status, 0) << session.out << session.err;
    EXPECT_EQ(test_support::read_text_file(dir / "window" / "status"), "0\n");
    // Unattended, the program's closing notice is printed only with --verbose.
    EXPECT_EQ(test_support::read_text_file(dir / "window" / "stdout").find("Complete support"),
              std::string::npos);

    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "window" / "autosave")) {
        if (entry.path().extension() == ".tif") saved.push_back(entry.path());
    }
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(test_support::read_bytes(saved[0]), test_support::read_bytes(dir / "decoded.tif"));
}

}  // namespace
