// --decode of audio on a pipe, as SDR programs write it: raw samples or a
// WAV on standard input give the charts that the same samples give from a
// file, each written as soon as it ends, and a pipe that ends mid-chart
// keeps what came.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/fax_recordings.h"
#include "support/runner.h"

namespace {

using test_support::run_program;
using test_support::run_velmoranth;
using test_support::TempDir;

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

test_support::RunResult shell(const std::string& command) { return run_program("/bin/sh", {"-c", command}); }

struct PipeCase {
    const char* name;
    std::uint32_t rate_hz;
    const char* wav_sox;   // how the WAV is made from the 16-bit one, if at all
    const char* raw_sox;   // sox's raw output
    const char* decode;    // what --decode names, the stream on standard input
};
void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.name; }

class PipedDecode : public testing::TestWithParam<PipeCase> {};

TEST_P(PipedDecode, GivesTheChartsOfTheWavFileByteForByte) {
    const PipeCase& c = GetParam();
    const TempDir dir;
    const auto settings = test_support::short_transmission(c.rate_hz);
    test_support::write_wav(dir / "sent16.wav", test_support::transmission_samples(2, 60, settings),
                            settings.rate_hz);
    std::filesystem::path wav = dir / "sent16.wav";
    if (*c.wav_sox != '\0') {
        wav = dir / "sent.wav";
        ASSERT_EQ(shell("sox " + quoted(dir / "sent16.wav") + " " + c.wav_sox + " " + quoted(wav)).exit_status, 0);
    }
    const auto from_file =
        run_velmoranth({"--decode", wav.string(), "--out", (dir / "file.tif").string()});
    ASSERT_EQ(from_file.exit_status, 0) << from_file.err;

    const std::string producer = *c.raw_sox == '\0' ? "cat " + quoted(wav)
                                                    : "sox " + quoted(wav) + " " + c.raw_sox + " -";
    const auto from_pipe = shell(producer + " | '" VELMORANTH_BINARY "' --decode " + c.decode +
                                 " --out " + quoted(dir / "pipe.tif"));
    ASSERT_EQ(from_pipe.exit_status, 0) << from_pipe.err;
    EXPECT_EQ(from_pipe.err, "");
    EXPECT_NE(from_pipe.out.find("pipe-2.png: start "), std::string::npos) << from_pipe.out;
    for (const char* stem : {"", "-2"}) {
        const auto expected = test_support::read_bytes(dir / ("file" + std::string(stem) + ".tif"));
        ASSERT_EQ(expected.size(), 64'000u);
        EXPECT_EQ(test_support::read_bytes(dir / ("pipe" + std::string(stem) + ".tif")), expected) << stem;
        // The station's chart too, facts and all.
        EXPECT_EQ(test_support::read_bytes(dir / ("pipe" + std::string(stem) + ".png")),
                  test_support::read_bytes(dir / ("file" + std::string(stem) + ".png")))
            << stem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipedDecode,
    testing::Values(
        PipeCase{"raw_12000", 12'000, "", "-t raw", "raw:-"},
        PipeCase{"raw_24000", 24'000, "", "-t raw", "raw:-:24000"},
        PipeCase{"raw_8_bit", 12'000, "-e unsigned -b 8", "-t raw", "raw:-:12000:u8"},
        PipeCase{"raw_big_endian", 11'025, "", "-t raw -B", "raw:-:11025:s16be"},
        PipeCase{"wav_on_standard_input", 11'025, "", "", "-"},
        PipeCase{"wav_from_sox_stream", 11'025, "", "-t wav", "wav:-"}),
    [](const testing::TestParamInfo<PipeCase>& param_info) { return std::string(param_info.param.name); });

// A FIFO written in two parts: the first chart and a little after it, then,
// once the first chart's files are there, the rest.
TEST(PipedDecodeStreams, EachChartIsWrittenAsSoonAsItEnds) {
    const TempDir dir;
    const auto settings = test_support::short_transmission(12'000);
    const std::vector<float> samples = test_support::transmission_samples(2, 60, settings);
    const std::vector<std::uint32_t> heights{60, 60};
    const std::uint64_t first_end =
        signals::TransmissionLayout(settings, heights).chart(0).end + 2 * 12'000;
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = static_cast<std::int16_t>(samples[i] * 32767.0f);

    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto run = std::async(std::launch::async, [&] {
        return run_velmoranth({"--decode", "raw:" + fifo, "--out", (dir / "chart.tif").string()});
    });
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto write_samples = [fd](const std::int16_t* from, std::size_t count) {
        const auto bytes = static_cast<ssize_t>(count * sizeof(std::int16_t));
        ASSERT_EQ(::write(fd, from, static_cast<std::size_t>(bytes)), bytes);
    };
    write_samples(pcm.data(), first_end);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir / "chart.png") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "chart.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir / "chart-2.tif"));
    write_samples(pcm.data() + first_end, pcm.size() - first_end);
    ::close(fd);
    const auto result = run.get();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "chart-2.png"));
}

TEST(PipedDecodeStreams, APipeThatEndsMidChartKeepsWhatCame) {
    const TempDir dir;
    const auto settings = test_support::short_transmission(12'000);
    test_support::write_wav(dir / "sent.wav", test_support::transmission_samples(1, 120, settings),
                            settings.rate_hz);
    // 40 s: the start, the phasing and about 50 lines; an odd byte at the end.
    const auto result = shell("sox " + quoted(dir / "sent.wav") + " -t raw - | head -c 960001 | '" +
                              VELMORANTH_BINARY + "' --decode raw:- --out " + quoted(dir / "cut.tif"));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, (dir / "cut.png").string() +
                              ": start 00:06, 120 lines a minute, IOC 576, 49 lines, cut short by the end "
                              "of the recording, saved as far as received\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test_support::read_bytes(dir / "cut.tif").size(), 64'000u);
}

// A pipe that stalls mid-chart (the SDR program hung, its dongle pulled)
// does not hold a run asked to end: the chart is saved as far as it came.
struct StalledCase {
    const char* name;
    std::vector<std::string> args;  // DIR stands for the test's folder
    std::string saved;              // the line that tells the chart saved, in part
};
void PrintTo(const StalledCase& c, std::ostream* out) { *out << c.name; }

class StalledPipe : public testing::TestWithParam<StalledCase> {};

TEST_P(StalledPipe, EndsWhenAskedAndSavesWhatCame) {
    const TempDir dir;
    const auto settings = test_support::short_transmission(12'000);
    const std::vector<float> samples = test_support::transmission_samples(1, 240, settings);
    // 80 s: the start, the phasing and about 130 lines.
    std::vector<std::int16_t> pcm(80 * 12'000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(samples[i] * 32767.0f);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args{"-c", "\"$@\" & echo $! > '" + (dir / "pid").string() + "'; wait $!", "sh",
                                  VELMORANTH_BINARY};
    for (std::string arg : GetParam().args) {
        if (const auto at = arg.find("DIR"); at != std::string::npos) arg.replace(at, 3, dir.path().string());
        args.push_back(arg);
    }
    args.insert(args.end(), {"--events", (dir / "events.jsonl").string()});
    auto run = std::async(std::launch::async, [&] { return run_program("/bin/sh", args); });
    // Closed on every way out, so that a run that did not end goes on to
    // its end and the test with it.
    struct Writer {
        int fd;
        ~Writer() { close(); }
        void close() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } writer{::open(fifo.c_str(), O_WRONLY)};
    ASSERT_GE(writer.fd, 0);
    const auto bytes = static_cast<ssize_t>(pcm.size() * sizeof(std::int16_t));
    ASSERT_EQ(::write(writer.fd, pcm.data(), static_cast<std::size_t>(bytes)), bytes);
    // Everything written has been taken, and the pipe stays open with no more.
    const auto taken = [&] {
        return test_support::read_text_file(dir / "events.jsonl").find("\"lines\":120") != std::string::npos;
    };
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !taken() && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(taken());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(std::stoi(test_support::read_text_file(dir / "pid")), SIGTERM);
    const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    writer.close();
    const auto result = run.get();
    EXPECT_TRUE(ended) << "the run waited for the stalled pipe";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE((result.out + result.err).find(GetParam().saved), std::string::npos) << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StalledPipe,
    testing::Values(StalledCase{"decode", {"--decode", "raw:DIR/fifo", "--out", "DIR/chart.tif"},
                                "lines, cut short by SIGTERM, saved as far as received\n"},
                    StalledCase{"autosave",
                                {"--signal", "raw:DIR/fifo", "--autosave", "DIR/charts"},
                                "-receiver.png, cut short by SIGTERM, saved as far as received"}),
    [](const testing::TestParamInfo<StalledCase>& param_info) { return std::string(param_info.param.name); });

// Standard error a terminal: the bar counts the time received, the length
// being unknown.
TEST(PipedDecodeStreams, TheProgressLineCountsTimeReceived) {
    const TempDir dir;
    const auto settings = test_support::short_transmission(12'000);
    test_support::write_wav(dir / "sent.wav", test_support::transmission_samples(1, 60, settings),
                            settings.rate_hz);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string side = ptsname(terminal);
    auto run = std::async(std::launch::async, [&] {
        return shell("sox " + quoted(dir / "sent.wav") + " -t raw - | '" + VELMORANTH_BINARY +
                     "' --decode raw:- --out " + quoted(dir / "chart.tif") + " 2>" + side);
    });
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(got));
    ::close(terminal);
    EXPECT_EQ(run.get().exit_status, 0);
    EXPECT_EQ(shown.find("\r00:0"), 0u) << shown;
    EXPECT_NE(shown.find(" received\r00:4"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('%'), std::string::npos) << shown;
    // Cleared at the end.
    EXPECT_EQ(shown.substr(shown.rfind('\r', shown.size() - 2)), "\r" + std::string(48, ' ') + "\r") << shown;
}

}  // namespace
