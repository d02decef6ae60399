// Raw samples from files and pipes: each format's scale, samples cut in two
// by a pipe's writes, the lengths that are known and those that are not,
// and the ring that hands samples and the silence of gaps to the reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "signals/sources/pipe_stream.h"
#include "signals/sources/raw_stream.h"
#include "signals/sources/sample_format.h"
#include "signals/sources/sample_ring.h"
#include "support/runner.h"

namespace {

using signals::SampleFormat;
using test_support::TempDir;

// Small byte patterns with known values are followed through decode_samples, RawStream, SampleRing
// and PipeStream, each tested directly. Opening reports failure as a null pointer with the reason
// in a string, while a read of 0 marks the end and error() then tells whether it was a clean one.
// The tests on a FIFO need a second thread, because opening one end of it blocks until the other
// is opened too. That writer is joined before the test returns, as it uses the test's local
// variables.
struct FormatCase {
    const char* name;
    SampleFormat format;
    std::vector<std::uint8_t> bytes;
    std::vector<float> samples;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class RawFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(RawFormats, ScaleFullScaleToOne) {
    const FormatCase& c = GetParam();
    std::vector<float> out(c.samples.size());
    signals::decode_samples(c.format, c.bytes, out);
    // Exact equality holds because the integer formats are divided by powers of two, which leaves
    // these values exact in a float.
    EXPECT_EQ(out, c.samples);
    // The case's name has to be the format's own name, as it is looked up in both directions here.
    EXPECT_EQ(signals::sample_format_named(c.name), c.format);
    EXPECT_EQ(signals::sample_format_name(c.format), c.name);
}

// In s16le, 00 80 is 0x8000, or -32768, giving -1, and FF 7F is 32767, just short of 1. In u8 the
// middle, 0x80, is silence, so 0xC0 is 64 / 128 = 0.5.
INSTANTIATE_TEST_SUITE_P(
    EachFormat, RawFormats,
    testing::Values(
        FormatCase{"s16le", SampleFormat::s16le, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40}, {-1.0f, 32767.0f / 32768, 0.5f}},
        FormatCase{"s16be", SampleFormat::s16be, {0x80, 0x00, 0x40, 0x00}, {-1.0f, 0.5f}},
        FormatCase{"s32le", SampleFormat::s32le, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xC0}, {-1.0f, -0.5f}},
        FormatCase{"f32le", SampleFormat::f32le, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE}, {0.5f, -0.25f}},
        FormatCase{"u8", SampleFormat::u8, {0x00, 0x80, 0xC0}, {-1.0f, 0.0f, 0.5f}}),
    [](const testing::TestParamInfo<FormatCase>& param_info) { return std::string(param_info.param.name); });

TEST(RawStream, AFileHasItsLengthInWholeSamples) {
    const TempDir dir;
    // The length is passed because the bytes include zeros, which would end a plain string. 00 40
    // is 16384, or 0.5; 00 C0 is -16384, or -0.5; the fifth byte is half a sample. The temporary
    // closes the file before it is opened for reading.
    std::ofstream(dir / "a.raw", std::ios::binary).write("\x00\x40\x00\xC0\x01", 5);
    std::string error;
    auto stream = signals::RawStream::open((dir / "a.raw").string(), 12'000, SampleFormat::s16le, error);
    ASSERT_NE(stream, nullptr) << error;
    EXPECT_FALSE(stream->streamed());
    EXPECT_EQ(stream->length_samples(), 2u);
    std::vector<float> out(8);
    ASSERT_EQ(stream->read(out), 2u);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    // The odd byte at the end is no sample, and no error.
    EXPECT_EQ(stream->read(out), 0u);
    EXPECT_EQ(stream->error(), "");
}

TEST(RawStream, FilesThatCannotBeReadAreRefusedInOneLine) {
    const TempDir dir;
    std::ofstream(dir / "empty.raw").close();
    // One string serves all three refusals, so each must replace the text of the one before.
    std::string error;
    EXPECT_EQ(signals::RawStream::open((dir / "none.raw").string(), 12'000, SampleFormat::u8, error), nullptr);
    EXPECT_EQ(error, "cannot read raw samples from \"" + (dir / "none.raw").string() +
                         "\": No such file or directory");
    EXPECT_EQ(signals::RawStream::open((dir / "empty.raw").string(), 12'000, SampleFormat::u8, error), nullptr);
    EXPECT_EQ(error, "raw samples \"" + (dir / "empty.raw").string() + "\": the file is empty");
    EXPECT_EQ(signals::RawStream::open(dir.path().string(), 12'000, SampleFormat::u8, error), nullptr);
    EXPECT_EQ(error, "cannot read raw samples from \"" + dir.path().string() + "\": it is a directory");
}

// A pipe's writer that writes a sample's bytes in two parts: a read waits
// for a whole block, or the end, as a file's does.
TEST(RawStream, APipeIsReadAWholeBlockAtATimeJoiningSamplesCutInTwo) {
    const TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // One whole sample, 0.5, and the low byte of the next.
        ASSERT_EQ(::write(fd, "\x00\x40\x00", 3), 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // C0 completes the cut sample as -0.5. Then 00 20 is 0.25, 00 E0 is -0.25, and 11 is left
        // over.
        ASSERT_EQ(::write(fd, "\xC0\x00\x20\x00\xE0\x11", 6), 6);
        ::close(fd);
    });
    std::string error;
    auto stream = signals::RawStream::open(fifo, 12'000, SampleFormat::s16le, error);
    ASSERT_NE(stream, nullptr) << error;
    EXPECT_TRUE(stream->streamed());
    EXPECT_EQ(stream->length_samples(), std::nullopt);
    // Room for three samples when the first write holds only one and a half, so the read has to
    // wait for the second write.
    std::vector<float> out(3);
    ASSERT_EQ(stream->read(out), 3u);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f, 0.25f}));
    // The rest up to the end, the odd byte no sample.
    ASSERT_EQ(stream->read(out), 1u);
    EXPECT_EQ(out[0], -0.25f);
    EXPECT_EQ(stream->read(out), 0u);
    writer.join();
}

TEST(SampleRing, GapsComeOutAsSilenceInTheirPlaceAndAreCounted) {
    signals::SampleRing ring(8);
    const std::vector<float> first{0.1f, 0.2f};
    const std::vector<float> second{0.3f};
    ASSERT_TRUE(ring.write(first, false));
    ring.write_gap(3);
    ASSERT_TRUE(ring.write(second, false));
    // The gap counts as written: 2 + 3 + 1 = 6, of which 3 are lost.
    EXPECT_EQ(ring.samples_written(), 6u);
    EXPECT_EQ(ring.samples_lost(), 3u);
    // Filled with 9 so that the zero found later must have been put there by read.
    std::vector<float> out(16, 9.0f);
    // There is room for 16, but a read stops where sound and silence meet, so the six samples take
    // three reads: 2, 3 and 1.
    ASSERT_EQ(ring.read(out), 2u);
    EXPECT_EQ(out[1], 0.2f);
    ASSERT_EQ(ring.read(out), 3u);
    EXPECT_EQ(out[2], 0.0f);
    ASSERT_EQ(ring.read(out), 1u);
    EXPECT_EQ(out[0], 0.3f);
}

TEST(SampleRing, AFullRingDropsOrWaitsAsTheWriterAsks) {
    signals::SampleRing ring(4);
    const std::vector<float> four(4, 0.5f);
    ASSERT_TRUE(ring.write(four, false));
    // Dropped: its moments stay, as silence.
    EXPECT_FALSE(ring.write(four, false));
    EXPECT_EQ(ring.samples_lost(), 4u);
    // Passing true makes write wait for room, which only the reads below can provide, hence the
    // thread. Closing after the write lets the loop below end once the ring is empty.
    std::thread writer([&] { EXPECT_TRUE(ring.write(four, true)); ring.close("gone"); });
    std::vector<float> out(16);
    std::vector<float> all;
    while (const std::size_t got = ring.read(out)) all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    writer.join();
    EXPECT_EQ(all, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(ring.error(), "gone");
    // Twelve samples were written in all and the ring is closed, so a thirteenth cannot come.
    EXPECT_FALSE(ring.wait_for_samples(13, std::chrono::milliseconds(1000)));
}

TEST(PipeStream, DeliversEverySampleOfThePipeThenStops) {
    const TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> bytes(20'000, 0xC0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    });
    std::string error;
    auto raw = signals::RawStream::open(fifo, 8'000, SampleFormat::u8, error);
    ASSERT_NE(raw, nullptr) << error;
    signals::PipeStream stream(std::move(raw));
    EXPECT_EQ(stream.rate_hz(), 8'000u);
    // The writer sleeps for 50 ms after opening the pipe, so nothing should arrive within these 10
    // ms.
    EXPECT_FALSE(stream.wait_for_samples(1, std::chrono::milliseconds(10)));
    // Nothing has been read yet: all 20'000 samples, 2.5 s at this rate, must get through without
    // a reader taking any.
    EXPECT_TRUE(stream.wait_for_samples(20'000, std::chrono::milliseconds(5'000)));
    std::vector<float> out(4096);
    std::size_t total = 0;
    while (const std::size_t got = stream.read(out)) {
        total += got;
        // Checks the last sample of each block; got is never 0 inside the loop.
        EXPECT_EQ(out[got - 1], 0.5f);
    }
    writer.join();
    EXPECT_EQ(total, 20'000u);
    EXPECT_TRUE(stream.stopped());
    EXPECT_EQ(stream.error(), "");
}

}  // namespace
