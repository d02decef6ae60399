// A live reception with the process stopped for two seconds in the middle
// (SIGSTOP, then SIGCONT): virtual time follows the capture clock, so no
// tick is lost or taken out of order, and the chart saved is the one that
// the same samples give decoded headless as a recording.
//
// The sound card is SDL's disk driver, which plays a file of raw samples
// as a capture device at real-time pace; the terminal view in tmux takes
// the keys. The transmission is preceded by white, during which the start
// detector is armed: it then begins reception at the same sample whenever
// the key came. The driver's pace is its own (on a loaded host it falls
// behind the wall clock by seconds): the test follows how far it has read
// the file, not the time.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/picture_buffer.h"
#include "signals/sources/audio_capture.h"
#include "support/runner.h"
#include "support/terminal_pane.h"

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::TerminalPane;

constexpr int k_rate = signals::AudioCapture::k_fallback_rate_hz;
// Long enough for the title and the keys on a loaded host.
constexpr auto k_white_lead = 12s;
constexpr int k_picture_rows = 8;

// Eight rows, each black over a share of its width that grows by row.
void write_steps(const std::filesystem::path& path) {
    constexpr int k_width = 64;
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << k_width << ' ' << k_picture_rows << "\n255\n";
    for (int row = 0; row < k_picture_rows; ++row) {
        for (int x = 0; x < k_width; ++x) out.put(x < 8 * (row + 1) ? '\0' : '\xff');
    }
}

std::vector<float> read_samples(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = k_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// White, then a transmission with no start signal: phasing, the picture,
// the stop signal. As a recording and as the disk driver's raw samples.
void write_reception(const TempDir& dir) {
    write_steps(dir / "steps.pgm");
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--rate", std::to_string(k_rate), "--start", "0", "--phasing", "3",
                              "--stop", "1", "--black", "1", (dir / "steps.pgm").string(),
                              (dir / "tx.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    std::vector<float> samples;
    for (int i = 0; i < static_cast<int>(k_white_lead.count() * k_rate); ++i) {
        samples.push_back(static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 2300.0 * i / k_rate)));
    }
    const std::vector<float> transmission = read_samples(dir / "tx.wav");
    samples.insert(samples.end(), transmission.begin(), transmission.end());
    write_wav(dir / "reception.wav", samples);
    std::ofstream raw(dir / "reception.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// How far into `file` the process has read, in seconds of sound; nothing
// once it has the file no longer open (the disk driver closes it at its end).
std::optional<double> seconds_read(pid_t process, const std::filesystem::path& file) {
    const std::filesystem::path proc = "/proc/" + std::to_string(process);
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd.path(), unreadable) != file) continue;
        std::ifstream info(proc / "fdinfo" / fd.path().filename());
        std::string field;
        long long position = 0;
        if (info >> field >> position && field == "pos:") {
            return static_cast<double>(position) / (k_rate * sizeof(float));
        }
    }
    return std::nullopt;
}

std::string describe(std::optional<double> seconds) {
    if (!seconds) return "all";
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << *seconds << " s";
    return out.str();
}

// Waits until the process has read `file` up to `seconds`, or to its end.
void wait_until_read(pid_t process, const std::filesystem::path& file,
                     std::optional<double> seconds) {
    const auto give_up = std::chrono::steady_clock::now() + 2min;
    while (std::chrono::steady_clock::now() < give_up) {
        const std::optional<double> read = seconds_read(process, file);
        if (!read || (seconds && *read >= *seconds)) return;
        std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the capture read " << describe(seconds_read(process, file)) << " of " << file
           << " in two minutes";
}

class DiskAudio : public testing::Test {
protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "disk", 1); }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILEIN");
    }
};

TEST_F(DiskAudio, StoppedForTwoSecondsTheLiveRunSavesTheChartDecodedHeadless) {
    TempDir dir;
    write_reception(dir);
    std::filesystem::create_directory(dir / "headless");
    std::filesystem::create_directory(dir / "live");

    // One line a row (k, as often as it takes); 28,000 ticks at 1,280 a
    // second: past the recording's end.
    const auto headless = test_support::run_velmoranth(
        {"--display", "headless", "--rtc", "10:00:00", "--dir", (dir / "headless").string(), "--signal",
         "wav:" + (dir / "reception.wav").string(), "--keys",
         "keys \\r;wait 10;keys kkkk;keys a;wait 28000;keys b;keys w;keys chart.tif\\r;keys e"});
    ASSERT_EQ(headless.exit_status, 0) << headless.err;

    const std::filesystem::path sound = dir / "reception.raw";
    setenv("SDL_DISKAUDIOFILEIN", sound.c_str(), 1);
    TerminalPane pane({"--rtc", "10:00:00", "--dir", (dir / "live").string(), "--signal", "audio"});
    ASSERT_TRUE(pane.wait_for("Press any key")) << pane.screen();
    const pid_t program = pane.program_pid();
    ASSERT_TRUE(seconds_read(program, sound)) << "the capture device has not opened " << sound;
    pane.send_keys("Enter");
    ASSERT_TRUE(pane.wait_for("Press any key", false)) << pane.screen();
    pane.send_keys("k k k k a");
    const std::string read_at_keys = describe(seconds_read(program, sound));
    // Into the phasing lines, which begin after the white.
    ASSERT_NO_FATAL_FAILURE(wait_until_read(program, sound, k_white_lead.count() + 1.0));
    const std::string read_at_stop = describe(seconds_read(program, sound));
    ASSERT_EQ(kill(program, SIGSTOP), 0);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(kill(program, SIGCONT), 0);
    // The rest of the transmission, 8 s, to the end of the file; then a
    // moment for the program to take in the last of it.
    ASSERT_NO_FATAL_FAILURE(wait_until_read(program, sound, std::nullopt));
    std::this_thread::sleep_for(1s);
    pane.send_keys("b");
    pane.send_keys("w");
    ASSERT_TRUE(pane.wait_for("Enter filename.ext")) << pane.screen();
    pane.send_keys("chart.tif Enter");
    ASSERT_TRUE(pane.wait_for("Enter filename.ext", false)) << pane.screen();
    pane.send_keys("e");
    ASSERT_TRUE(pane.wait_for("WRAPPER-DONE")) << pane.screen();
    EXPECT_EQ(pane.note("status"), "0\n");
    EXPECT_EQ(pane.screen().find("lost"), std::string::npos) << pane.screen();

    const std::vector<std::uint8_t> expected = test_support::read_bytes(dir / "headless" / "chart.tif");
    const std::vector<std::uint8_t> live = test_support::read_bytes(dir / "live" / "chart.tif");
    ASSERT_EQ(live.size(), expected.size());
    // The header and the rows received up to the stop signal's end, from
    // the first phasing line's pulse to 8 s after the white: after the black that
    // follows, the disk driver gives silence where the recording has ended,
    // and the operator pressed b at another moment.
    constexpr std::size_t k_rows_compared = 15;
    const std::size_t compared = velmoranth::k_header_bytes + 80 * k_rows_compared;
    ASSERT_GE(expected.size(), compared);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(compared),
                           live.begin()))
        << "the keys went in with " << read_at_keys << " of the sound read, within the white of "
        << k_white_lead.count() << " s? stopped with " << read_at_stop << " read";
    // Reception began at the phasing: there is a picture to compare.
    EXPECT_NE(std::count(expected.begin() + velmoranth::k_header_bytes,
                         expected.begin() + static_cast<std::ptrdiff_t>(compared), std::uint8_t{0}),
              static_cast<std::ptrdiff_t>(80 * k_rows_compared));
}

}  // namespace
