// Recordings read from files: the formats libsndfile reads, the first of
// several channels, and the files that cannot be recordings, each refused in
// one line, by the reader and by the runner.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "signals/sources/demodulated_source.h"
#include "signals/sources/recording_stream.h"
#include "signals/signal_fixtures.h"
#include "support/runner.h"

namespace {

using signals::RecordingStream;
using test_support::TempDir;

// Signals made in memory are written to sound files, sometimes spoiled on purpose, and read back
// through RecordingStream. A file that is refused gives a null stream and a message from open; one
// that fails later gives the samples it still can, then a read of 0 with the reason in error().
// read_all gathers everything up to that 0, which is why the tests look at error() only after it.
// The last tests hand files to the whole program through run_velmoranth and check its exit status,
// its error output or the picture memory it dumps.
std::vector<float> read_all(RecordingStream& stream, std::size_t block) {
    std::vector<float> samples;
    std::vector<float> buffer(block);
    while (const std::size_t got = stream.read(buffer)) {
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return samples;
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    // The sine stays within 0.8 of zero, so no format has to clip it, and one period takes about
    // 628 samples.
    for (std::size_t n = 0; n < count; ++n) samples[n] = static_cast<float>(std::sin(0.01 * static_cast<double>(n)) * 0.8);
    return samples;
}

struct FormatCase {
    const char* name;
    int format;
    int channels;
    std::uint32_t rate_hz;
    float tolerance;  // of one sample, after the format's quantisation
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class RecordingFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RecordingFormat, GivesTheFirstChannelInBlocks) {
    const FormatCase& c = GetParam();
    const TempDir dir;
    const auto path = dir / "recording";
    // Deliberately no multiple of the 997 read at a time: twenty blocks make 19'940, and a short
    // one of 71 remains.
    const std::vector<float> written = ramp(20'011);
    // The ramp never reaches the -0.9 passed last, so reading that value in place of the ramp
    // would fail the comparison.
    test_signals::write_sound_file(path, written, c.rate_hz, c.format, c.channels, -0.9f);

    std::string error;
    const auto stream = RecordingStream::open(path, error);
    ASSERT_NE(stream, nullptr) << error;
    EXPECT_EQ(stream->rate_hz(), c.rate_hz);
    EXPECT_EQ(stream->length_samples(), written.size());
    const std::vector<float> read = read_all(*stream, 997);
    // Has to stop the test on a mismatch, because the loop below indexes both vectors by the size
    // of one.
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t n = 0; n < read.size(); ++n) ASSERT_NEAR(read[n], written[n], c.tolerance) << n;
    std::vector<float> more(10);
    // Reading again after the end must go on giving 0, and must not turn a normal end into an
    // error.
    EXPECT_EQ(stream->read(more), 0U);
    EXPECT_EQ(stream->error(), "");
}

// The tolerances follow the encodings: a 16-bit step is about 0.00003 and a 24-bit one about
// 0.0000001, float samples must come back unchanged, and Vorbis, which is lossy, is allowed 0.1.
INSTANTIATE_TEST_SUITE_P(
    Formats, RecordingFormat,
    testing::Values(FormatCase{"wav_16_bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 11025, 1e-4f},
                    FormatCase{"wav_float_stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0.0f},
                    FormatCase{"wav_many_channels", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 44100, 1e-6f},
                    FormatCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, 1e-4f},
                    FormatCase{"ogg_vorbis_stereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 22050, 0.1f}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Both signals are 55'125 samples long, 5 s at 11025 Hz; what differs is how the decoder fails on
// them, and so which message is expected.
struct DamageCase {
    const char* name;
    bool tone;  // the chart's tones, or a slow sine
    std::string message_part;
};
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedRecording : public testing::TestWithParam<DamageCase> {};

// A FLAC file damaged half-way: the samples before the damage, then the
// end of the stream with the reason, whether the decoder gives one or
// merely stops short; the demodulated source passes it on.
TEST_P(DamagedRecording, EndsPartWayWithTheReason) {
    const TempDir dir;
    const auto path = dir / "damaged.flac";
    const std::vector<float> written =
        GetParam().tone ? test_signals::fm_tone(11025, 5.0, [](double t) { return t < 2 ? 1500.0 : 2300.0; })
                        : ramp(55'125);
    test_signals::write_sound_file(path, written, 11025, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::string bytes = test_support::read_text_file(path);
    // Overwrites 2000 bytes from the middle on. The start stays whole, so open still succeeds and
    // the failure comes during reading. The encoded file must have at least 4000 bytes for this to
    // stay inside the string.
    for (std::size_t at = bytes.size() / 2; at < bytes.size() / 2 + 2000; ++at) {
        bytes[at] = static_cast<char>(at * 7);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    std::string error;
    auto stream = RecordingStream::open(path, error);
    ASSERT_NE(stream, nullptr) << error;
    const std::vector<float> read = read_all(*stream, 4096);
    EXPECT_GT(read.size(), 0U);
    // Together with the check above: some samples came out before the damage, but not all of them.
    EXPECT_LT(read.size(), written.size());
    EXPECT_NE(stream->error().find(GetParam().message_part), std::string::npos) << stream->error();
    EXPECT_NE(stream->error().find(path.string()), std::string::npos) << stream->error();
    EXPECT_EQ(stream->error().find('\n'), std::string::npos);

    signals::DemodulatedSource source(RecordingStream::open(path, error), {});
    // Six seconds of the timer's clock, one more than the recording lasts, so the source must have
    // met the damage by then.
    source.advance_to(pc::Cycles{pc::k_timer_input_hz} * 6);
    EXPECT_TRUE(source.ended());
    // The same file opened afresh must fail with the very same text, neither reworded nor wrapped
    // on its way through the source.
    EXPECT_EQ(source.error(), stream->error());
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedRecording,
                         testing::Values(DamageCase{"decoder_loses_sync", true, "cannot read recording"},
                                         DamageCase{"decoder_stops_short", false, "ends after"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An Ogg cut short has no length that libsndfile can find: its end is
// said to come with the length unknown, never as one of a made-up count.
TEST(RecordingStream, AnOggCutShortHasAnUnknownLength) {
    const TempDir dir;
    const auto path = dir / "cut.ogg";
    // The tone climbs from 1500 Hz to 2300 Hz over the 20 s.
    const std::vector<float> sweep =
        test_signals::fm_tone(11025, 20.0, [](double t) { return 1500.0 + 40.0 * t; });
    test_signals::write_sound_file(path, sweep, 11025, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const std::string bytes = test_support::read_text_file(path);
    // Keeps the first half only. The beginning of the file is intact, so it opens and plays up to
    // the cut.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);

    std::string error;
    const auto stream = RecordingStream::open(path, error);
    ASSERT_NE(stream, nullptr) << error;
    // An empty optional rather than 0 or a guess, so a caller has to handle a length that is not
    // known.
    EXPECT_EQ(stream->length_samples(), std::nullopt);
    const std::vector<float> read = read_all(*stream, 4096);
    EXPECT_GT(read.size(), 0U);
    EXPECT_LT(read.size(), sweep.size());
    // The number in the message is that of the samples really handed out, which is why it is built
    // from read.size().
    EXPECT_EQ(stream->error(), "recording \"" + path.string() + "\" ends after " +
                                   std::to_string(read.size()) +
                                   " samples; its length is unknown, as in a file cut short");
}

struct BadCase {
    const char* name;
    std::string message_part;
};
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// Each file is made under the case's name in the test's directory.
void make_bad_file(const std::string& name, const std::filesystem::path& path) {
    // Nothing is made, and that is the case. A name that matches none of the branches below would
    // also leave no file, so a new entry in k_bad needs a branch here.
    if (name == "missing") return;
    if (name == "directory") {
        std::filesystem::create_directory(path);
    } else if (name == "empty") {
        std::ofstream(path, std::ios::binary);
    } else if (name == "text_named_wav") {
        // The path ends in .wav but the content is plain text, so the refusal has to come from the
        // content.
        std::ofstream(path) << "These are not the samples you are looking for.\n";
    } else if (name == "rate_4000") {
        // A sound file in good order, refused for its sample rate alone.
        test_signals::write_sound_file(path, ramp(4000), 4000);
    } else if (name == "truncated_header") {
        // The complete file is written under another name, so that only its first 30 bytes appear
        // at the path under test. That is less than the usual 44-byte WAV header.
        const auto whole = path.string() + ".whole";
        test_signals::write_sound_file(whole, ramp(4000), 11025);
        std::string bytes = test_support::read_text_file(whole);
        std::ofstream(path, std::ios::binary) << bytes.substr(0, 30);
    }
}

// Both tests below use this table. The name selects the file to make, and the text must appear in
// the reader's message as well as in the runner's error output.
const std::vector<BadCase> k_bad = {
    {"missing", "does not exist"},        {"directory", "is a directory"},
    {"empty", "is empty"},                {"text_named_wav", "cannot read recording"},
    {"truncated_header", "cannot read recording"}, {"rate_4000", "4000 Hz"},
};

class BadRecording : public testing::TestWithParam<BadCase> {};

TEST_P(BadRecording, IsRefusedInOneLine) {
    const TempDir dir;
    const auto path = dir / (std::string(GetParam().name) + ".wav");
    make_bad_file(GetParam().name, path);
    std::string error;
    EXPECT_EQ(RecordingStream::open(path, error), nullptr);
    EXPECT_NE(error.find(GetParam().message_part), std::string::npos) << error;
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST_P(BadRecording, StopsTheRunnerWithOneLineAndStatus2) {
    const TempDir dir;
    const auto path = dir / (std::string(GetParam().name) + ".wav");
    make_bad_file(GetParam().name, path);
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "wav:" + path.string(), "--keys", "wait 1"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find(GetParam().message_part), std::string::npos) << result.err;
    // Stops here on empty output, since size() - 1 below would wrap round to a huge number.
    ASSERT_FALSE(result.err.empty());
    // The first newline must also be the last character, which means exactly one finished line.
    // For "abc\n" find gives 3, and 4 - 1 is 3.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Files, BadRecording, testing::ValuesIn(k_bad),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One steady tone fills the whole recording, so a single expected byte can stand for the whole
// stretch of the dump that is checked.
struct RunCase {
    const char* name;
    double tone_hz;
    bool invert;
    std::uint8_t expected_byte;
};
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RecordingRun : public testing::TestWithParam<RunCase> {};

// The runner with a recording: the program plots what the tone says.
TEST_P(RecordingRun, PlotsTheDemodulatedBit) {
    const RunCase& c = GetParam();
    const TempDir dir;
    const auto wav = dir / "tone.wav";
    test_signals::write_sound_file(wav, test_signals::fm_tone(11025, 3.0, [&](double) { return c.tone_hz; }),
                                   11025);
    std::vector<std::string> args = {"--display", "headless", "--signal", "wav:" + wav.string(),
                                     "--keys", "keys \\r;keys g;wait 1300;dump " + (dir / "dump").string()};
    if (c.invert) args.emplace_back("--invert");
    const auto result = test_support::run_velmoranth(args);
    // The dump is only worth reading after a successful run, so a failure ends the test here and
    // shows the runner's error output.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto dump = test_support::read_dump(dir / "dump");
    // Compares bytes 1 to 79 of the first plane; byte 0 is left out.
    for (std::size_t byte = 1; byte < 80; ++byte) {
        ASSERT_EQ(dump.planes[0][byte], c.expected_byte) << "byte " << byte;
    }
}

// 1500 Hz sets every bit and 2300 Hz clears them. With --invert, 1500 Hz gives what 2300 Hz gives
// without it.
INSTANTIATE_TEST_SUITE_P(Tones, RecordingRun,
                         testing::Values(RunCase{"black", 1500, false, 0xFF},
                                         RunCase{"white", 2300, false, 0x00},
                                         RunCase{"black_inverted", 1500, true, 0x00}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
