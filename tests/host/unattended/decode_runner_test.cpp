// --decode as a process: the files it writes, the line for each chart, and
// its exit statuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/unattended/chart_files.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"
#include "support/png_read.h"
#include "support/runner.h"
#include "support/terminal_pane.h"

namespace {

using test_support::run_velmoranth;
using test_support::TempDir;

// Drives the program's --decode on synthesized recordings in a temporary folder and checks its
// exit status, its output and the files left there. short_chart crops a test picture built once
// per process, short_settings trims the signals around it, a Transmission turns both into samples,
// and write_wav drains those into the file that run_velmoranth or a TerminalPane is pointed at.
// Reading uses a Transmission up, so each recording gets its own. The cases fix three statuses: 0
// when a chart was kept, 1 when none was, 2 for a bad option or an unreadable recording.
std::shared_ptr<const signals::GreyImage> short_chart() {
    static const signals::GreyImage whole = signals::make_test_chart();
    auto band = std::make_shared<signals::GreyImage>();
    band->width = whole.width;
    band->height = 120;
    band->pixels.assign(whole.pixels.begin(),
                        whole.pixels.begin() + std::ptrdiff_t{band->height} * whole.width);
    return band;
}

// The transmission as a 16-bit WAV file; `samples` cuts it short.
void write_wav(const std::filesystem::path& path, signals::Transmission& transmission,
               std::uint64_t samples = UINT64_MAX) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(transmission.rate_hz());
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion leaves only this helper, not the test that called it, so the test then
    // goes on to run the program without a usable recording.
    ASSERT_NE(file, nullptr);
    std::vector<float> block(8192);
    // Ends at whichever comes first, the sample limit or the end of the transmission. The default
    // limit is never reached, so there a read of 0 samples is what stops the loop.
    for (std::uint64_t written = 0; written < samples;) {
        // The last block is trimmed so that the file holds exactly `samples` samples: with a limit
        // of 10,000 the reads ask for 8,192 and then 1,808.
        const std::size_t want = std::min<std::uint64_t>(block.size(), samples - written);
        const std::size_t got = transmission.read(std::span(block).first(want));
        if (got == 0) break;
        sf_write_float(file, block.data(), static_cast<sf_count_t>(got));
        written += got;
    }
    // Closing completes the WAV header and flushes the data, so it has to happen before the
    // program opens the file.
    sf_close(file);
}

signals::TransmissionSettings short_settings() {
    signals::TransmissionSettings settings;
    // At 120 lines a minute a line lasts 500 ms, so this is 20 lines of phasing, against 60 s for
    // a picture of 120 lines.
    settings.phasing_ms = 10'000;
    settings.black_ms = 3'000;
    settings.gap_ms = 3'000;
    return settings;
}

// Counts newlines, not pieces of text: a last line without its newline is missed, so an expected
// count also requires each line to be ended.
int lines_in(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// --out PATH.tif, as scripts gave it before the station's chart: the
// same three files as PATH.png or PATH.
TEST(DecodeRunner, WritesEachChartAsTheStationsChartTheProgramsFileAndItsRows) {
    const TempDir dir;
    signals::Transmission sent({short_chart(), short_chart()}, short_settings());
    write_wav(dir / "two.wav", sent);
    const auto result = run_velmoranth(
        {"--decode", (dir / "two.wav").string(), "--out", (dir / "chart.tif").string(),
         "--ppm", "auto"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(lines_in(result.out), 2) << result.out;
    // The last digit of the seconds is left open, so a start found slightly early or late still
    // passes. The terminal test below holds the full times.
    EXPECT_NE(result.out.find((dir / "chart.png").string() + ": start 00:0"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find((dir / "chart-2.png").string() + ": start 01:"), std::string::npos)
        << result.out;
    // Only the sign of the clock correction is held, not its size, which is measured from the
    // signal because of --ppm auto.
    EXPECT_NE(result.out.find("120 lines a minute, IOC 576, 120 lines, ended by its stop signal, "
                              "clock corrected by +"),
              std::string::npos)
        << result.out;
    // Standard error is no terminal here: no progress bar.
    EXPECT_EQ(result.err, "");
    // Each stem stands for three files, a .tif, a .png and a -receiver.png. Two stems and two.wav
    // itself make the seven entries counted at the end.
    for (const char* stem : {"chart", "chart-2"}) {
        const auto tif = test_support::read_bytes(dir / (std::string(stem) + ".tif"));
        // The size is the same for every chart file: the one cut short in the middle of its
        // picture in the piped tests also has 64,000 bytes.
        ASSERT_EQ(tif.size(), 64'000u);
        // A little-endian TIFF begins with the bytes "II".
        EXPECT_EQ(tif[0], 'I');
        const auto rows = test_support::read_bytes(dir / (std::string(stem) + "-receiver.png"));
        // Compared byte for byte, so host::chart_png must give the same PNG for the same TIFF in
        // this process as in the program's.
        EXPECT_EQ(rows, host::chart_png(tif));
        const test_support::ReadPng chart = test_support::read_png(dir / (std::string(stem) + ".png"));
        EXPECT_EQ(chart.width, 1'809u);
        EXPECT_EQ(chart.height, 120u);
        EXPECT_EQ(chart.bit_depth, 8);
        EXPECT_EQ(chart.text.at("lines_per_minute"), "120");
        EXPECT_EQ(chart.text.at("ioc"), "576");
        EXPECT_EQ(chart.text.at("end"), "stop_signal");
        EXPECT_EQ(chart.text.count("start_utc"), 0u);  // a recording's time is not known
    }
    // Nothing else is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              7);
}

// A radio 150 Hz off, not told: found and followed with no option, and
// said in the chart's line; --offset HZ fixes it as before.
TEST(DecodeRunner, FindsARadioOffTuneByItself) {
    const TempDir dir;
    signals::TransmissionSettings settings = short_settings();
    settings.offset_hz = 150.0;
    settings.snr_db = 20.0;
    signals::Transmission sent({short_chart()}, settings);
    write_wav(dir / "off.wav", sent);
    for (const std::vector<std::string>& told :
         {std::vector<std::string>{}, std::vector<std::string>{"--offset", "auto"}}) {
        // The second pass writes to the names the first one left behind, hence --overwrite.
        std::vector<std::string> args = {"--decode", (dir / "off.wav").string(), "--out",
                                         (dir / "off.tif").string(), "--overwrite"};
        args.insert(args.end(), told.begin(), told.end());
        const auto result = run_velmoranth(args);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        // A prefix on purpose: the offset is measured here, so 150 and 152 both pass. Where it is
        // given as 150 below, the exact figure is required.
        EXPECT_NE(result.out.find(", tuned 15"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(" Hz high\n"), std::string::npos) << result.out;
    }
    const auto fixed = run_velmoranth({"--decode", (dir / "off.wav").string(), "--out",
                                       (dir / "off.tif").string(), "--overwrite", "--offset", "150"});
    EXPECT_NE(fixed.out.find(", tuned 150 Hz high\n"), std::string::npos) << fixed.out;
    // The files of the earlier runs still exist and --overwrite is absent, so the message is
    // checked for --offset to show that the option was what the run refused.
    const auto wrong = run_velmoranth({"--decode", (dir / "off.wav").string(), "--out",
                                       (dir / "off.tif").string(), "--offset", "far"});
    EXPECT_EQ(wrong.exit_status, 2);
    EXPECT_NE(wrong.err.find("--offset"), std::string::npos) << wrong.err;
}

// A chart of 40 lines (20 of phasing, 20 of picture), as noise begins
// where none is sent, is told and not saved; beside a whole chart it does
// not fail the run.
TEST(DecodeRunner, TellsAndDropsAChartTooShortToKeep) {
    const TempDir dir;
    // short_chart hands out a const image, so it is copied before being cut. Height and pixel
    // count are changed together to keep the image consistent.
    auto tiny = std::make_shared<signals::GreyImage>(*short_chart());
    tiny->height = 20;
    tiny->pixels.resize(std::size_t{tiny->width} * tiny->height);
    signals::Transmission alone({tiny}, short_settings());
    write_wav(dir / "tiny.wav", alone);
    const auto dropped = run_velmoranth({"--decode", (dir / "tiny.wav").string(), "--out",
                                         (dir / "tiny.tif").string(), "--ppm", "auto"});
    EXPECT_EQ(dropped.exit_status, 1) << dropped.err;
    EXPECT_NE(dropped.out.find("a chart begun at 00:0"), std::string::npos) << dropped.out;
    // The second digit is open: 20 lines of phasing and 20 of picture make about 40, and the count
    // may come out a little above that.
    EXPECT_NE(dropped.out.find(" not saved: only 4"), std::string::npos) << dropped.out;
    EXPECT_NE(dropped.err.find("the one chart begun was too little to keep"), std::string::npos) << dropped.err;
    for (const char* name : {"tiny.png", "tiny.tif", "tiny-receiver.png"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;

    signals::Transmission both({tiny, short_chart()}, short_settings());
    write_wav(dir / "both.wav", both);
    // The tiny chart is sent first. The whole one must still get the plain name both.png, which
    // shows that a dropped chart uses up no number, while both charts have their line in the
    // output.
    const auto kept = run_velmoranth({"--decode", (dir / "both.wav").string(), "--out",
                                      (dir / "both.tif").string(), "--ppm", "auto"});
    EXPECT_EQ(kept.exit_status, 0) << kept.err;
    EXPECT_EQ(lines_in(kept.out), 2) << kept.out;
    EXPECT_NE(kept.out.find("both.png: start"), std::string::npos) << kept.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "both-2.png"));
}

TEST(DecodeRunner, ARecordingCutMidChartKeepsWhatCame) {
    const TempDir dir;
    signals::Transmission sent({short_chart()}, short_settings());
    write_wav(dir / "cut.wav", sent, sent.layout().line_start(0, 60));
    const auto result = run_velmoranth(
        {"--decode", (dir / "cut.wav").string(), "--out", (dir / "cut.tif").string(), "--verbose"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("cut short by the end of the recording"), std::string::npos)
        << result.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "cut.png"));
    // Asked for, the program's closing notice follows the chart's line.
    EXPECT_NE(result.out.find("\n Complete support for this program"), std::string::npos) << result.out;
}

TEST(DecodeRunner, NoStartIsStatusOneWithAClearMessage) {
    const TempDir dir;
    signals::TransmissionSettings settings = short_settings();
    // With neither a start signal nor phasing, nothing in the recording announces a chart. The
    // picture is still sent, but 30 dB below the noise.
    settings.start_ms = 0;
    settings.phasing_ms = 0;
    settings.amplitude = 0.001;  // noise, and a carrier drowned in it
    settings.snr_db = -30.0;
    signals::Transmission sent({short_chart()}, settings);
    write_wav(dir / "noise.wav", sent);
    const auto result = run_velmoranth(
        {"--decode", (dir / "noise.wav").string(), "--out", (dir / "none.tif").string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no start of a chart found in"), std::string::npos) << result.err;
    EXPECT_EQ(lines_in(result.err), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.tif"));
}

TEST(DecodeRunner, AnUnreadableRecordingIsStatusTwoInOneLine) {
    const TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(dir / "text.wav") << "not a sound file\n";
    // missing.wav is never created and text.wav exists but holds no audio, so failing to open and
    // failing to recognise the format must end alike.
    for (const char* name : {"missing.wav", "text.wav"}) {
        const auto result = run_velmoranth(
            {"--decode", (dir / name).string(), "--out", (dir / "x.tif").string()});
        EXPECT_EQ(result.exit_status, 2) << name;
        EXPECT_EQ(lines_in(result.err), 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.tif"));
    }
}

// On a terminal the progress bar is cleared before each chart's line and at
// the end: every line of the screen is the run's own.
TEST(DecodeRunner, TheProgressBarIsClearedBeforeEachLine) {
    const TempDir dir;
    signals::Transmission sent({short_chart(), short_chart()}, short_settings());
    write_wav(dir / "two.wav", sent);
    const test_support::TerminalPane pane(
        {"--decode", (dir / "two.wav").string(), "--out", (dir / "chart.tif").string()},
        {.terminal_view = false, .prefix = ""});
    // The marker shows that the run is over. Capturing the screen earlier could catch the bar half
    // drawn.
    ASSERT_TRUE(pane.wait_for("WRAPPER-DONE")) << pane.screen();
    EXPECT_EQ(pane.note("status"), "0\n");
    // -J joins lines that tmux wrapped, so a long path in a narrow pane still compares as one
    // line.
    const std::string screen = pane.tmux("capture-pane -p -J");
    // The whole text before the marker is compared, not searched, so any remnant of the bar, even
    // trailing blanks kept by -J, makes the test fail.
    EXPECT_EQ(screen.substr(0, screen.find("WRAPPER-DONE")),
              (dir / "chart.png").string() +
                  ": start 00:06, 120 lines a minute, IOC 576, 120 lines, ended by its stop signal\n" +
                  (dir / "chart-2.png").string() +
                  ": start 01:31, 120 lines a minute, IOC 576, 120 lines, ended by its stop signal\n")
        << screen;
}

}  // namespace
