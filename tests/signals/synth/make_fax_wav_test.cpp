// The test-signal generator as a process: its WAV and positions files.
#include <png.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signals/synth/transmission.h"
#include "support/runner.h"

namespace {

using test_support::run_program;
using test_support::TempDir;

// A small picture with every grey level in it somewhere.
signals::GreyImage gradient() {
    signals::GreyImage image{20, 6, std::vector<std::uint8_t>(120)};
    // Spreads the 120 pixels evenly from black to white: pixel 0 is 0, pixel 60 is 128 (15300 /
    // 119, rounded down) and pixel 119 is exactly 255. The product is worked out in std::size_t,
    // so it is not cut to a byte until after the division.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 255 / 119);
    return image;
}

// Writes a binary PGM: a text header, then one byte per pixel, row by row without padding. The
// comment line in the header makes the program's reader prove that it can skip one.
void write_pgm(const signals::GreyImage& image, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    // The single newline after 255 ends the header. Whatever follows it is pixel data, so another
    // separator here would shift the picture by a byte.
    out << "P5\n# a comment\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()),
              static_cast<std::streamsize>(image.pixels.size()));
}

// Being void lets this helper use ASSERT_NE. A failed assertion returns from the helper alone, and
// the calling test carries on to its own checks.
void write_png(const signals::GreyImage& image, const std::filesystem::path& path) {
    // libpng's simplified API wants the struct zeroed before its version and size are filled in.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_GRAY;
    // The zeros say that the samples are already 8-bit and that the rows are packed with no gaps;
    // the null is for the colour map, which grey has no use for. libpng returns 0 on failure.
    ASSERT_NE(png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr), 0);
}

// The samples are interleaved when there is more than one channel, so the vector holds frames
// times channels values.
struct Wav {
    int rate_hz = 0;
    int channels = 0;
    std::vector<float> samples;
};

Wav read_wav(const std::filesystem::path& path) {
    // libsndfile expects the format field to be zero when it opens a file for reading, unless the
    // data is raw.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
    Wav wav{info.samplerate, info.channels,
            std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
    // The count is in frames, not single values, which is why the buffer was sized by frames times
    // channels. Integer samples come back scaled to the range -1 to 1.
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    return wav;
}

nlohmann::json read_json(const std::filesystem::path& path) {
    return nlohmann::json::parse(test_support::read_text_file(path));
}

// Runs the generator as a separate process, so the tests see what a user does: exit status,
// standard output and standard error.
test_support::RunResult make_fax_wav(std::vector<std::string> args) {
    return run_program(MAKE_FAX_WAV_BINARY, args);
}

// Part lengths in seconds, kept short so that the files stay small. Tests that rebuild the
// transmission in-process must set the same lengths in milliseconds: 1'000, 2'000, 1'000 and 500.
const std::vector<std::string> k_short_parts = {"--start", "1", "--phasing", "2", "--stop",
                                                "1", "--black", "0.5"};

TEST(MakeFaxWav, PgmAndPngGiveTheSameTransmissionWithItsPositions) {
    TempDir dir;
    const signals::GreyImage image = gradient();
    write_pgm(image, dir / "picture.pgm");
    write_png(image, dir / "picture.png");
    // Both runs take the same options and differ in nothing but the picture's format and the
    // output name. The positions file takes the WAV's name with its last extension replaced, so
    // picture.pgm.wav goes with picture.pgm.json.
    for (const std::string name : {"picture.pgm", "picture.png"}) {
        std::vector<std::string> args = k_short_parts;
        args.insert(args.end(), {"--lpm", "60", "--ppm", "-200", (dir / name).string(),
                                 (dir / (name + ".wav")).string()});
        const auto result = make_fax_wav(args);
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }
    const Wav from_pgm = read_wav(dir / "picture.pgm.wav");
    const Wav from_png = read_wav(dir / "picture.png.wav");
    EXPECT_EQ(from_pgm.rate_hz, 11'025);
    EXPECT_EQ(from_pgm.channels, 1);
    // Compared exactly: both formats are lossless, so the same pixels have to give the same
    // samples, bit for bit.
    EXPECT_EQ(from_pgm.samples, from_png.samples);

    // The same transmission made here, to within 16-bit rounding.
    signals::TransmissionSettings settings;
    settings.start_ms = 1'000;
    settings.phasing_ms = 2'000;
    settings.stop_ms = 1'000;
    settings.black_ms = 500;
    settings.lines_per_minute = 60;
    // The option is in parts per million and the setting in parts per billion, so -200 becomes
    // -200'000.
    settings.clock_error_ppb = -200'000;
    signals::Transmission expected({std::make_shared<const signals::GreyImage>(image)}, settings);
    std::vector<float> samples(*expected.length_samples());
    // One read into a buffer of the full length has to deliver the whole transmission.
    ASSERT_EQ(expected.read(samples), samples.size());
    ASSERT_EQ(from_pgm.samples.size(), samples.size());
    // One 16-bit step is 1/32'768, about 0.0000305, and the tolerance is just above it at
    // 0.0000313.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(from_pgm.samples[i], samples[i], 1.0 / 32'000) << i;

    const nlohmann::json positions = read_json(dir / "picture.pgm.json");
    const signals::TransmissionLayout& layout = expected.layout();
    EXPECT_EQ(positions["rate_hz"], 11'025);
    EXPECT_EQ(positions["lines_per_minute"], 60);
    EXPECT_EQ(positions["clock_error_ppm"], -200.0);
    EXPECT_EQ(positions["length_samples"], samples.size());
    ASSERT_EQ(positions["charts"].size(), 1u);
    const nlohmann::json& chart = positions["charts"][0];
    EXPECT_EQ(chart["start"], 0);
    EXPECT_EQ(chart["phasing"], layout.chart(0).phasing);
    EXPECT_EQ(chart["picture"], layout.chart(0).picture);
    EXPECT_EQ(chart["stop"], layout.chart(0).stop);
    EXPECT_EQ(chart["black"], layout.chart(0).black);
    EXPECT_EQ(chart["end"], samples.size());
    // At 60 lines a minute a line lasts one second, so two seconds of phasing hold two lines.
    EXPECT_EQ(chart["phasing_lines"], 2);
    ASSERT_EQ(chart["line_starts"].size(), 6u);
    for (std::uint32_t line = 0; line < 6; ++line)
        EXPECT_EQ(chart["line_starts"][line], layout.line_start(0, line));
    EXPECT_EQ(chart["phasing_line_starts"][1], layout.phasing_line_start(0, 1));
}

// Two inputs sent twice make four charts in the order test chart, picture, test chart, picture, so
// even indices have the test chart's 1'512 lines and odd ones the picture's 6.
TEST(MakeFaxWav, SendsEachChartInTurnAndRepeatsThemAfterGaps) {
    TempDir dir;
    write_pgm(gradient(), dir / "picture.pgm");
    std::vector<std::string> args = k_short_parts;
    // At 480 lines a minute the test chart's 1'512 lines take 189 seconds instead of the 756 they
    // would need at 120.
    args.insert(args.end(), {"--lpm", "480", "--rate", "8000", "--repeat", "2", "--gap", "3",
                             "--snr", "10", "--test-chart", (dir / "picture.pgm").string(),
                             (dir / "four.wav").string()});
    const auto result = make_fax_wav(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const nlohmann::json charts = read_json(dir / "four.json")["charts"];
    ASSERT_EQ(charts.size(), 4u);
    for (std::size_t i = 0; i < charts.size(); ++i) {
        EXPECT_EQ(charts[i]["picture_lines"], i % 2 == 0 ? 1'512 : 6) << i;
        if (i == 0) continue;
        // Three seconds of gap at 8'000 samples a second is 24'000 samples, exact because no clock
        // error is asked for. The first chart has no predecessor and is skipped.
        EXPECT_EQ(charts[i]["start"].get<std::uint64_t>() - charts[i - 1]["end"].get<std::uint64_t>(),
                  24'000u);
    }
    const Wav wav = read_wav(dir / "four.wav");
    EXPECT_EQ(wav.rate_hz, 8'000);
    // The gap lies between charts and does not follow the last one, so the file ends where the
    // fourth chart does.
    EXPECT_EQ(wav.samples.size(), charts[3]["end"].get<std::size_t>());
}

// The HF path's options reach the transmission: the file is what the same
// settings make here.
TEST(MakeFaxWav, SendsThroughAnHfPath) {
    TempDir dir;
    write_pgm(gradient(), dir / "picture.pgm");
    std::vector<std::string> args = k_short_parts;
    // Line rate and sample rate are left out here and in the settings below, so this also relies
    // on the program and the library sharing their defaults.
    args.insert(args.end(), {"--channel", "moderate", "--crashes", "2", "--carrier", "2100:-3",
                             "--drift", "5", "--offset", "40", "--seed", "9", "--amplitude", "0.1",
                             (dir / "picture.pgm").string(), (dir / "path.wav").string()});
    const auto result = make_fax_wav(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    signals::TransmissionSettings settings;
    settings.start_ms = 1'000;
    settings.phasing_ms = 2'000;
    settings.stop_ms = 1'000;
    settings.black_ms = 500;
    settings.offset_hz = 40.0;
    // Noise, fading paths and crashes are random, so the comparison sample by sample works only
    // with the same seed on both sides.
    settings.noise_seed = 9;
    settings.amplitude = 0.1;
    settings.channel.paths = signals::path_model(signals::PathCondition::moderate);
    settings.channel.crashes_per_second = 2.0;
    settings.channel.carrier = signals::SteadyCarrier{2'100.0, -3.0};
    settings.channel.drift_hz_per_minute = 5.0;
    signals::Transmission expected({std::make_shared<const signals::GreyImage>(gradient())}, settings);
    std::vector<float> samples(*expected.length_samples());
    ASSERT_EQ(expected.read(samples), samples.size());
    const Wav wav = read_wav(dir / "path.wav");
    ASSERT_EQ(wav.samples.size(), samples.size());
    // 16-bit rounding, and its scale near full scale, where the crashes reach.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(wav.samples[i], samples[i], 2.0 / 32'000) << i;
}

// The picture has 6 rows, but --lines stretches it to 3'000. At 1'000 lines a minute each takes 60
// ms, or 480 samples at 8'000 Hz, which keeps the picture to three minutes.
TEST(MakeFaxWav, SendsAPictureAsAnyNumberOfLinesAtIoc288) {
    TempDir dir;
    write_pgm(gradient(), dir / "picture.pgm");
    std::vector<std::string> args = k_short_parts;
    args.insert(args.end(), {"--ioc", "288", "--lines", "3000", "--lpm", "1000", "--rate", "8000",
                             "--stop-tone", "plain",
                             "--start-tone", "plain", (dir / "picture.pgm").string(),
                             (dir / "long.wav").string()});
    const auto result = make_fax_wav(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const nlohmann::json positions = read_json(dir / "long.json");
    EXPECT_EQ(positions["ioc"], 288);
    EXPECT_EQ(positions["charts"][0]["picture_lines"], 3'000);
    EXPECT_EQ(positions["charts"][0]["line_starts"].size(), 3'000u);
}

TEST(MakeFaxWav, FailuresAreOneLineAndLeaveNothingBehind) {
    TempDir dir;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program reads it.
    std::ofstream(dir / "not-a-picture.txt") << "hello\n";
    // The message is a fragment to be found in the error output, not the whole line. Status 1 goes
    // with files that cannot be read or written, status 2 with a wrong command line.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string out = (dir / "out.wav").string();
    const std::vector<Case> cases = {
        {{(dir / "missing.png").string(), out}, 1, "no such picture file"},
        {{(dir / "not-a-picture.txt").string(), out}, 1, "not a binary PGM"},
        {{"--test-chart", (dir / "no-such-dir" / "out.wav").string()}, 1, "out.wav"},
        {{"--lpm", "fast", "--test-chart", out}, 2, "--lpm"},
        {{"--bogus", "1", "--test-chart", out}, 2, "unknown option --bogus"},
        {{"--ioc", "352", "--test-chart", out}, 2, "--ioc: 576 or 288"},
        {{"--stop-tone", "beep", "--test-chart", out}, 2, "--stop-tone"},
        {{"--lines", "0", "--test-chart", out}, 2, "--lines"},
        {{"--test-chart"}, 2, "OUTPUT.wav"},
        {{"--offset", "4000", "--test-chart", out}, 2, "half the sample rate"},
        {{"--test-chart", (dir / "out.json").string()}, 2, "must not end in .json"},
        {{"--channel", "stormy", "--test-chart", out}, 2, "good, moderate, poor or flutter"},
        {{"--carrier", "2100", "--test-chart", out}, 2, "HZ:DB"},
        {{"--carrier", "6000:0", "--test-chart", out}, 2, "the carrier must lie"},
        {{"--crashes", "-2", "--test-chart", out}, 2, "static crashes"},
    };
    // The checks in the loop are EXPECTs, so one failing case does not hide the rest. Exactly one
    // newline means one complete line of error output.
    for (const Case& c : cases) {
        const auto result = make_fax_wav(c.args);
        EXPECT_EQ(result.exit_status, c.status) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // The count is taken after the last case, so a WAV, positions or temporary file left in this
    // directory by any of them would raise it above one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);  // only the text file
}

// Help that was asked for is a success: it goes to standard output with status 0, unlike the usage
// errors above.
TEST(MakeFaxWav, HelpIsUsage) {
    const auto result = make_fax_wav({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.out.starts_with("usage: make_fax_wav")) << result.out;
}

}  // namespace
