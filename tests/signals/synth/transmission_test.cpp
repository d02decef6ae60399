/*
 * Checks a synthesised fax transmission in two layers: where its parts and lines fall on the
 * sample clock, and what the audio sounds like there. The position tests compare the layout with a
 * separate calculation in exact integers. The audio tests read a Transmission to its end, take the
 * part boundaries from its layout, and measure tones, alternation rates, silence, fading and noise
 * between them. A Transmission is used up by reading, so each comparison builds a new one. Several
 * expected values rest on the default settings, such as 11'025 Hz and 120 lines a minute.
 */
#include "signals/synth/transmission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "signals/dsp/demodulation.h"
#include "signals/synth/test_chart.h"

namespace {

using signals::GreyImage;
using signals::Transmission;
using signals::TransmissionLayout;
using signals::TransmissionSettings;

std::shared_ptr<const GreyImage> flat_image(std::uint32_t width, std::uint32_t height,
                                            std::uint8_t grey = 255) {
    // Widening before the multiplication keeps the pixel count from overflowing 32 bits. The
    // shared pointer lets one image serve as several charts.
    return std::make_shared<const GreyImage>(
        GreyImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, grey)});
}

// Reads to the end in blocks of the given size. A count of 0 ends the loop, so block must be at
// least 1, and a second call on the same transmission has nothing left to read.
std::vector<float> read_all(Transmission& transmission, std::size_t block = 4096) {
    std::vector<float> samples;
    std::vector<float> buffer(block);
    // The last block may be partly filled; only its first count samples are new, the rest being
    // left over from the block before.
    while (const std::size_t count = transmission.read(buffer))
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    return samples;
}

// Transmitter time seconds_numerator / seconds_denominator on the sample
// clock, the transmitter `ppm` fast, halves rounded up: exact in integers.
std::uint64_t expected_sample(std::uint64_t seconds_numerator, std::uint64_t seconds_denominator,
                              std::uint32_t rate_hz, std::int64_t ppm) {
    // The 128-bit type is a compiler extension, and __extension__ keeps pedantic builds from
    // warning about it.
    __extension__ typedef unsigned __int128 Wide;
    // A fast transmitter finishes sooner, so its times shrink by ppm millionths: 5 seconds at
    // 11'025 Hz and 200 ppm is 55'125 * 0.9998 = 55'113.975, which rounds to 55'114. The ppm must
    // stay below a million, as the factor is unsigned.
    const Wide numerator = Wide{seconds_numerator} * rate_hz *
                           static_cast<Wide>(1'000'000 - ppm);
    const Wide denominator = Wide{seconds_denominator} * 1'000'000;
    // Adding half a denominator before the division rounds to nearest; doubling both sides keeps
    // that half a whole number.
    return static_cast<std::uint64_t>((2 * numerator + denominator) / (2 * denominator));
}

struct PositionCase {
    std::uint32_t lines_per_minute;
    std::int64_t ppm;
};
// GoogleTest finds this by argument lookup and prints the case readably when a test fails.
void PrintTo(const PositionCase& c, std::ostream* out) { *out << c.lines_per_minute << " lpm, " << c.ppm << " ppm"; }

class PositionTest : public testing::TestWithParam<PositionCase> {};

// An hour of picture at 120 lines a minute: the last lines land exactly
// where the first ones lead.
TEST_P(PositionTest, PartsAndLinesLandOnExactSamples) {
    const auto [lpm, ppm] = GetParam();
    TransmissionSettings settings;
    settings.lines_per_minute = lpm;
    settings.clock_error_ppb = ppm * 1000;
    const std::uint32_t height = 7'200;
    const std::uint32_t heights[] = {height};
    const TransmissionLayout layout(settings, heights);
    const std::uint32_t rate = settings.rate_hz;
    // Thirty seconds of phasing, the default: 60 lines at 120 lines a minute, 30 lines at 60.
    const std::uint32_t phasing_lines = 30 * lpm / 60;

    const signals::ChartPositions& chart = layout.chart(0);
    EXPECT_EQ(chart.start, 0u);
    EXPECT_EQ(chart.phasing, expected_sample(5, 1, rate, ppm));
    EXPECT_EQ(chart.phasing_lines, phasing_lines);
    EXPECT_EQ(chart.picture, expected_sample(35, 1, rate, ppm));
    // Line k starts 5 + 30 + 60 k / lpm seconds in.
    const auto line_time = [lpm](std::uint64_t k) { return 35 * std::uint64_t{lpm} + 60 * k; };
    for (const std::uint32_t line : {0u, 1u, 2u, 3u, 1'001u, height - 1}) {
        EXPECT_EQ(layout.line_start(0, line), expected_sample(line_time(line), lpm, rate, ppm))
            << "line " << line;
    }
    for (const std::uint32_t line : {0u, 1u, phasing_lines - 1}) {
        EXPECT_EQ(layout.phasing_line_start(0, line),
                  expected_sample(5 * std::uint64_t{lpm} + 60 * line, lpm, rate, ppm));
    }
    EXPECT_EQ(chart.stop, expected_sample(line_time(height), lpm, rate, ppm));
    // Asking for the line after the last is allowed and gives the end of the picture; the loop at
    // the end of this test needs that too.
    EXPECT_EQ(layout.line_start(0, height), chart.stop);
    EXPECT_EQ(chart.black, expected_sample(line_time(height) + 5 * lpm, lpm, rate, ppm));
    // The defaults are 5 seconds of stop signal and 10 of black, hence 15 seconds after the last
    // line.
    EXPECT_EQ(chart.end, expected_sample(line_time(height) + 15 * lpm, lpm, rate, ppm));
    EXPECT_EQ(layout.length_samples(), chart.end);

    // Each line is the nominal length to within one sample.
    const double nominal = rate * 60.0 / lpm * (1.0 - static_cast<double>(ppm) * 1e-6);
    // Each start is rounded by itself, so neighbouring lines may differ by a sample, such as 5'512
    // and 5'513, but the roundings must not add up.
    for (std::uint32_t line = 0; line < height; ++line) {
        const auto length =
            static_cast<double>(layout.line_start(0, line + 1) - layout.line_start(0, line));
        ASSERT_LT(std::abs(length - nominal), 1.0) << "line " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndClockErrors, PositionTest,
                         testing::Values(PositionCase{120, 0}, PositionCase{120, 200},
                                         PositionCase{120, -200}, PositionCase{60, 0},
                                         PositionCase{60, 200}, PositionCase{60, -200}),
                         [](const testing::TestParamInfo<PositionCase>& case_info) {
                             // Test names may hold just letters, digits and underscores, so the
                             // sign is spelled out: 60lpm_minus200ppm.
                             const std::int64_t ppm = case_info.param.ppm;
                             return std::to_string(case_info.param.lines_per_minute) + "lpm_" +
                                    (ppm < 0 ? "minus" : "plus") + std::to_string(std::abs(ppm)) +
                                    "ppm";
                         });

// Tells whether later charts are placed by total transmitter time, with the clock error applied to
// the gap as well, instead of by adding up rounded lengths.
TEST(TransmissionLayout, ChartsFollowEachOtherAfterTheGap) {
    TransmissionSettings settings;
    settings.gap_ms = 2'500;
    settings.clock_error_ppb = 150'000;
    const std::uint32_t heights[] = {100, 40};
    const TransmissionLayout layout(settings, heights);
    ASSERT_EQ(layout.chart_count(), 2u);
    // First chart: 5 + 30 + 50 + 5 + 10 s; then the gap.
    EXPECT_EQ(layout.chart(0).end, expected_sample(100, 1, 11'025, 150));
    // 100 s plus the 2.5 s gap is 102.5 s, written as 1025 / 10 to stay in integers. The second
    // picture follows 35 s of start signal and phasing later, at 137.5 s.
    EXPECT_EQ(layout.chart(1).start, expected_sample(1025, 10, 11'025, 150));
    EXPECT_EQ(layout.line_start(1, 0), expected_sample(1375, 10, 11'025, 150));
    EXPECT_EQ(layout.chart(1).picture_lines, 40u);
}

TEST(TransmissionLayout, RefusesWhatCannotBeSent) {
    const std::uint32_t heights[] = {10};
    // Each case changes one field of otherwise default settings, so the exception can be put down
    // to that field.
    const auto refused = [&heights](auto change) {
        TransmissionSettings settings;
        change(settings);
        EXPECT_THROW(TransmissionLayout(settings, heights), std::invalid_argument);
    };
    refused([](TransmissionSettings& s) { s.rate_hz = 4'000; });
    refused([](TransmissionSettings& s) { s.lines_per_minute = 0; });
    refused([](TransmissionSettings& s) { s.clock_error_ppb = 200'000'000; });
    // White at 2'300 Hz would move to 5'800 Hz, above half the default sample rate, 5'512.5 Hz.
    refused([](TransmissionSettings& s) { s.offset_hz = 3'500; });
    refused([](TransmissionSettings& s) { s.fading_depth = 1.5; });
    refused([](TransmissionSettings& s) { s.amplitude = 0.0; });
    refused([](TransmissionSettings& s) { s.ioc = 352; });
    // A chart without lines is refused, and so is a transmission without charts.
    const std::uint32_t no_lines[] = {0};
    EXPECT_THROW(TransmissionLayout(TransmissionSettings{}, no_lines), std::invalid_argument);
    EXPECT_THROW(TransmissionLayout(TransmissionSettings{}, std::span<const std::uint32_t>{}),
                 std::invalid_argument);
}

// --- The audio itself ------------------------------------------------------

// The times of the upward zero crossings in [begin, end), interpolated
// between samples.
std::vector<double> upward_crossings(const std::vector<float>& samples, std::uint64_t begin,
                                     std::uint64_t end) {
    std::vector<double> times;
    for (std::uint64_t i = begin + 1; i < end; ++i) {
        const double before = samples[i - 1];
        const double after = samples[i];
        // A negative sample followed by zero or more counts, so a sample of exactly zero gives one
        // crossing, not two, and silence gives none. Between -0.1 and 0.3 the crossing lies 0.1 /
        // 0.4, a quarter of a sample, after the first.
        if (before < 0.0 && after >= 0.0)
            times.push_back(static_cast<double>(i - 1) + before / (before - after));
    }
    return times;
}

// Counts whole cycles between the first and last crossing, so a span that cuts a cycle at either
// end does not bias the result. Twenty crossings spread over 110.25 samples at 11'025 Hz are 19
// cycles in 10 ms, or 1'900 Hz.
double tone_hz(const std::vector<float>& samples, std::uint64_t begin, std::uint64_t end,
               std::uint32_t rate_hz) {
    const std::vector<double> times = upward_crossings(samples, begin, end);
    // A single crossing spans no time, and dividing by it would be meaningless; 0 fails the
    // comparisons with an expected tone.
    if (times.size() < 2) return 0.0;
    return static_cast<double>(times.size() - 1) * rate_hz / (times.back() - times.front());
}

// Black and white half cycles told apart by their length: how many times a
// second the tone changes between them.
double changes_per_second(const std::vector<float>& samples, std::uint64_t begin,
                          std::uint64_t end, std::uint32_t rate_hz) {
    std::vector<double> times;
    for (std::uint64_t i = begin + 1; i < end; ++i) {
        const double before = samples[i - 1];
        const double after = samples[i];
        // Crossings in both directions count here, because the time between two neighbours is then
        // a half cycle, the shortest piece that tells the tones apart.
        if ((before < 0.0) != (after < 0.0))
            times.push_back(static_cast<double>(i - 1) + before / (before - after));
    }
    // Half a cycle of the centre tone. At 11'025 Hz a black half cycle (1'500 Hz) lasts 3.68
    // samples and a white one (2'300 Hz) 2.40, so the threshold falls between them.
    const double threshold = rate_hz / (2.0 * signals::k_centre_hz);
    int changes = 0;
    // Comparing two neighbouring half cycles takes three crossings, so the loop starts at 2 and
    // does nothing when there are fewer.
    for (std::size_t i = 2; i < times.size(); ++i) {
        const bool black = times[i] - times[i - 1] > threshold;
        const bool was_black = times[i - 1] - times[i - 2] > threshold;
        changes += black != was_black ? 1 : 0;
    }
    return changes * static_cast<double>(rate_hz) / static_cast<double>(end - begin);
}

struct ToneCase {
    const char* name;
    std::uint32_t rate_hz;
    double offset_hz;
    std::int64_t clock_error_ppb;
};
void PrintTo(const ToneCase& c, std::ostream* out) { *out << c.name; }

// Takes the tones through different sample rates, carrier offsets and clock errors. The expected
// tones move with the offset but not with the clock error, which alters just the timing.
class ToneTest : public testing::TestWithParam<ToneCase> {};

// Each part's tone, in a transmission of a picture of three stripes: black,
// mid grey and white, a third of each line each.
TEST_P(ToneTest, EachPartHasItsTone) {
    const ToneCase& param = GetParam();
    TransmissionSettings settings;
    settings.rate_hz = param.rate_hz;
    settings.offset_hz = param.offset_hz;
    settings.clock_error_ppb = param.clock_error_ppb;
    // One line a second makes each stripe a third of a second, several hundred cycles, enough to
    // measure a tone to within 1 Hz.
    settings.lines_per_minute = 60;
    settings.start_ms = 2'000;
    settings.phasing_ms = 3'000;
    settings.stop_ms = 2'000;
    settings.black_ms = 1'000;
    // Two identical lines, of which the second is measured.
    const auto image = std::make_shared<const GreyImage>(GreyImage{3, 2, {0, 128, 255, 0, 128, 255}});
    Transmission transmission({image}, settings);
    const std::vector<float> samples = read_all(transmission);
    const TransmissionLayout& layout = transmission.layout();
    const signals::ChartPositions& chart = layout.chart(0);
    ASSERT_EQ(samples.size(), layout.length_samples());
    const std::uint32_t rate = param.rate_hz;
    const double offset = param.offset_hz;

    // The middle half of a span of samples.
    const auto middle = [&](std::uint64_t begin, std::uint64_t end) {
        // Dropping a quarter at each end keeps the measurement clear of the change of tone at the
        // boundaries and of rounding in the stripe limits.
        const std::uint64_t quarter = (end - begin) / 4;
        return tone_hz(samples, begin + quarter, end - quarter, rate);
    };
    const std::uint64_t line = layout.line_start(0, 1);
    const std::uint64_t line_end = layout.line_start(0, 2);
    const std::uint64_t third = (line_end - line) / 3;
    EXPECT_NEAR(middle(line, line + third), 1500.0 + offset, 1.0);
    EXPECT_NEAR(middle(line + third, line + 2 * third), signals::grey_tone_hz(128) + offset, 1.0);
    EXPECT_NEAR(middle(line + 2 * third, line_end), 2300.0 + offset, 1.0);
    EXPECT_NEAR(middle(chart.black, chart.end), 1500.0 + offset, 1.0);

    // A phasing line: white over its first 5 %, black after.
    const std::uint64_t phasing = layout.phasing_line_start(0, 1);
    const std::uint64_t phasing_length = layout.phasing_line_start(0, 2) - phasing;
    // The white pulse is 50 ms, and its middle half holds under 60 cycles, so the tolerance is
    // wider than for the other tones.
    EXPECT_NEAR(middle(phasing, phasing + phasing_length / 20), 2300.0 + offset, 3.0);
    EXPECT_NEAR(middle(phasing + phasing_length / 10, phasing + phasing_length), 1500.0 + offset,
                1.0);

    // 300 and 450 alternations a second: twice as many changes.
    const double clock = 1.0 / (1.0 - static_cast<double>(param.clock_error_ppb) * 1e-9);
    EXPECT_NEAR(changes_per_second(samples, chart.start, chart.phasing, rate), 600.0 * clock, 2.0);
    EXPECT_NEAR(changes_per_second(samples, chart.stop, chart.black, rate), 900.0 * clock, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ToneTest,
    testing::Values(ToneCase{"plain", 11'025, 0.0, 0}, ToneCase{"offset", 11'025, 100.0, 0},
                    ToneCase{"low_rate_below", 8'000, -150.0, 0},
                    ToneCase{"fast_clock", 48'000, 0.0, 50'000'000}),
    [](const testing::TestParamInfo<ToneCase>& case_info) { return case_info.param.name; });

// The expected start rate depends on the index of cooperation, 300 for 576 and 675 for 288,
// whichever kind of signal carries it. The stop rate is 450 for both.
struct SignalCase {
    const char* name;
    std::uint32_t ioc;
    signals::StartSignal start;
    signals::StopSignal stop;
    double start_hz;  // the plain tone's, or the alternation's changes a second halved
    double stop_hz;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class StartAndStopTest : public testing::TestWithParam<SignalCase> {};

TEST_P(StartAndStopTest, StartSignalTellsTheIocAndStopSignalIsItsKind) {
    const SignalCase& c = GetParam();
    TransmissionSettings settings;
    settings.ioc = c.ioc;
    settings.start_signal = c.start;
    settings.stop_signal = c.stop;
    settings.start_ms = 1'000;
    settings.stop_ms = 1'000;
    // A small offset makes the two kinds of signal distinguishable: it shifts a plain tone, while
    // the rate of an alternation stays put.
    settings.offset_hz = 20.0;
    Transmission transmission({flat_image(10, 1)}, settings);
    const std::vector<float> samples = read_all(transmission);
    const signals::ChartPositions& at = transmission.layout().chart(0);
    // Brings both kinds to one scale. The offset is taken off a plain tone; an alternation has two
    // changes in each period, so 1'350 changes a second count as 675. The 11'025 here must match
    // the default sample rate.
    const auto heard = [&](bool plain, std::uint64_t begin, std::uint64_t end) {
        // A plain tone is audio and comes off tune as the carrier does.
        return plain ? tone_hz(samples, begin, end, 11'025) - 20.0
                     : changes_per_second(samples, begin, end, 11'025) / 2.0;
    };
    EXPECT_NEAR(heard(c.start == signals::StartSignal::plain_tone, at.start, at.phasing), c.start_hz, 1.0);
    EXPECT_NEAR(heard(c.stop == signals::StopSignal::plain_tone, at.stop, at.black), c.stop_hz, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StartAndStopTest,
    testing::Values(
        SignalCase{"ioc_576", 576, signals::StartSignal::alternating, signals::StopSignal::alternating, 300, 450},
        SignalCase{"ioc_288", 288, signals::StartSignal::alternating, signals::StopSignal::plain_tone, 675, 450},
        SignalCase{"plain_576", 576, signals::StartSignal::plain_tone, signals::StopSignal::plain_tone, 300, 450},
        SignalCase{"plain_288", 288, signals::StartSignal::plain_tone, signals::StopSignal::alternating, 675, 450}),
    [](const testing::TestParamInfo<SignalCase>& case_info) { return case_info.param.name; });

// Blocks of one sample end inside every part, every pixel and every
// alternation; a block's first sample must carry on where the last ended.
TEST(Transmission, BlocksOfAnySizeGiveTheSameAudio) {
    // Noise, fading, clock error and a gap are all switched on, so the state of each has to
    // survive the end of a block.
    TransmissionSettings settings;
    settings.snr_db = 5.0;
    settings.fading_depth = 0.5;
    settings.fading_period_ms = 1'000;
    settings.clock_error_ppb = 70'000;
    settings.start_ms = 1'000;
    settings.phasing_ms = 1'000;
    settings.gap_ms = 700;
    std::vector<std::uint8_t> greys(7 * 3);
    // The cast wraps modulo 256, so the greys jump about: pixel 6 is 222 and pixel 7 is 259 - 256
    // = 3. Neighbouring pixels therefore differ in tone.
    for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = static_cast<std::uint8_t>(i * 37);
    const auto image = std::make_shared<const GreyImage>(GreyImage{7, 3, greys});
    Transmission whole({image, image}, settings);
    const std::vector<float> expected = read_all(whole, 100'000);
    const std::size_t blocks[] = {1, 7, 999, 4'096};
    for (const std::size_t block : blocks) {
        // A new transmission with the same settings repeats the same noise, so the samples can be
        // compared exactly. One-sample blocks put a boundary after each sample.
        Transmission pieces({image, image}, settings);
        EXPECT_EQ(read_all(pieces, block), expected) << block << "-sample blocks";
    }
}

// No carrier between charts: only silence without noise.
TEST(Transmission, GapBetweenChartsIsSilent) {
    TransmissionSettings settings;
    settings.gap_ms = 1'000;
    settings.start_ms = 500;
    settings.phasing_ms = 500;
    settings.stop_ms = 500;
    settings.black_ms = 500;
    const auto image = flat_image(4, 2, 0);
    Transmission transmission({image, image}, settings);
    const std::vector<float> samples = read_all(transmission);
    const TransmissionLayout& layout = transmission.layout();
    const std::uint64_t gap = layout.chart(0).end;
    const std::uint64_t next = layout.chart(1).start;
    // One second at the default rate with no clock error, so the count is exact.
    ASSERT_EQ(next - gap, 11'025u);
    for (std::uint64_t i = gap; i < next; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
    // The carrier must come back for the next chart. Its start signal alternates between 1'500 and
    // 2'300 Hz, which averages 1'900; the wide tolerance allows for a span that does not hold
    // equal amounts of both.
    EXPECT_NEAR(tone_hz(samples, next, layout.chart(1).phasing, 11'025), 1900.0, 10.0);
}

// The fading period of 2 s is 22'050 samples. Both measured points lie in the default 5 s start
// signal, and the default amplitude of 0.25 drops to 0.25 * (1 - 0.6) = 0.1 at the deepest.
TEST(Transmission, SlowFadingSwingsTheAmplitude) {
    TransmissionSettings settings;
    settings.fading_depth = 0.6;
    settings.fading_period_ms = 2'000;
    Transmission transmission({flat_image(1, 1)}, settings);
    const std::vector<float> samples = read_all(transmission);
    const auto peak = [&samples](std::uint64_t centre) {
        float most = 0.0f;
        // A hundred samples are about 9 ms, long enough to include many crests and too short for
        // the fading to move noticeably. The centre must be at least 50, or the unsigned
        // subtraction wraps.
        for (std::uint64_t i = centre - 50; i < centre + 50; ++i)
            most = std::max(most, std::abs(samples[i]));
        return most;
    };
    EXPECT_NEAR(peak(22'050), 0.25, 0.01);         // a whole period in: full
    EXPECT_NEAR(peak(22'050 + 11'025), 0.1, 0.01);  // half a period: 1 - 0.6 of it
}

// --- Noise -----------------------------------------------------------------

// The power of `samples` in the band [low_hz, high_hz): a plain DFT over
// blocks, averaged.
double band_power(const std::vector<double>& samples, std::uint32_t rate_hz, double low_hz,
                  double high_hz) {
    // Needs at least this many samples: with no full block the average would divide zero by zero.
    // Samples after the last full block are left out.
    constexpr std::size_t n = 2048;
    std::vector<std::complex<double>> twiddle(n);
    for (std::size_t i = 0; i < n; ++i)
        twiddle[i] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(i) / n);
    // Rounding both limits up makes the band half open, so adjoining bands share no bin. At 11'025
    // Hz a bin is 5.38 Hz wide, and 400 to 3'400 Hz takes bins 75 to 631.
    const auto first_bin = static_cast<std::size_t>(std::ceil(low_hz * n / rate_hz));
    const auto last_bin = static_cast<std::size_t>(std::ceil(high_hz * n / rate_hz));
    double total = 0.0;
    std::size_t blocks = 0;
    for (std::size_t start = 0; start + n <= samples.size(); start += n, ++blocks) {
        for (std::size_t bin = first_bin; bin < last_bin; ++bin) {
            std::complex<double> sum = 0.0;
            // The factors repeat every n steps, so the index is reduced modulo n and one table
            // serves each bin.
            for (std::size_t i = 0; i < n; ++i) sum += samples[start + i] * twiddle[bin * i % n];
            // A real signal has half its power at negative frequencies, hence the 2. With the
            // division by n squared, a sine of amplitude A on a bin comes out as A * A / 2, its
            // mean power.
            total += 2.0 * std::norm(sum) / (double{n} * n);
        }
    }
    return total / static_cast<double>(blocks);
}

struct NoiseCase {
    std::uint32_t rate_hz;
    double snr_db;
};
void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.rate_hz << " Hz, " << c.snr_db << " dB"; }

class NoiseTest : public testing::TestWithParam<NoiseCase> {};

// Makes the same transmission with and without noise and takes the difference as the noise. That
// holds only while nothing is clipped, hence the low amplitude and the check on the clipped count.
TEST_P(NoiseTest, PowerInThreeKilohertzIsTheRatioBelowTheCarrier) {
    const auto [rate, snr] = GetParam();
    TransmissionSettings settings;
    settings.rate_hz = rate;
    settings.amplitude = 0.05;  // far from clipping
    // Parts of zero length are allowed. What remains is one white line and 3 s of black, a steady
    // carrier of constant amplitude.
    settings.start_ms = 0;
    settings.phasing_ms = 0;
    settings.stop_ms = 0;
    settings.black_ms = 3'000;
    Transmission clean({flat_image(1, 1)}, settings);
    // Set after the clean transmission is built, so the two differ in this setting alone.
    settings.snr_db = snr;
    Transmission noisy({flat_image(1, 1)}, settings);
    const std::vector<float> carrier = read_all(clean);
    const std::vector<float> with_noise = read_all(noisy);
    ASSERT_EQ(noisy.clipped_samples(), 0u);

    std::vector<double> noise(carrier.size());
    double carrier_power = 0.0;
    for (std::size_t i = 0; i < carrier.size(); ++i) {
        noise[i] = double{with_noise[i]} - double{carrier[i]};
        carrier_power += double{carrier[i]} * carrier[i];
    }
    carrier_power /= static_cast<double>(carrier.size());
    // The band is 3 kHz wide, the reference width for the ratio. With an amplitude of 0.05 the
    // carrier's power is 0.00125, so at 10 dB the noise in the band should be 0.000125.
    const double noise_power = band_power(noise, rate, 400.0, 3'400.0);
    EXPECT_NEAR(10.0 * std::log10(carrier_power / noise_power), snr, 0.5);
}

INSTANTIATE_TEST_SUITE_P(RatesAndRatios, NoiseTest,
                         testing::Values(NoiseCase{11'025, 10.0}, NoiseCase{11'025, 0.0},
                                         NoiseCase{8'000, -3.0}, NoiseCase{22'050, 20.0}),
                         [](const testing::TestParamInfo<NoiseCase>& case_info) {
                             // The ratio is cut to whole decibels for the name, so two cases at
                             // the same rate must differ by more than a fraction, as test names
                             // have to be unique.
                             const auto db = static_cast<int>(case_info.param.snr_db);
                             return std::to_string(case_info.param.rate_hz) + "Hz_" +
                                    (db < 0 ? "minus" : "") + std::to_string(std::abs(db)) + "dB";
                         });

// Ink is 0 and paper 255, with no greys between. The share of ink is bounded on both sides, which
// catches a blank chart, a mostly black one and an inverted one.
TEST(TestChart, IsBlackOnWhiteWithInkInPlace) {
    const GreyImage chart = signals::make_test_chart();
    ASSERT_EQ(chart.width, signals::k_test_chart_width);
    ASSERT_EQ(chart.height, signals::k_test_chart_height);
    ASSERT_EQ(chart.pixels.size(), std::size_t{chart.width} * chart.height);
    std::size_t ink = 0;
    for (const std::uint8_t pixel : chart.pixels) {
        ASSERT_TRUE(pixel == 0 || pixel == 255);
        ink += pixel == 0 ? 1 : 0;
    }
    const double ink_share = static_cast<double>(ink) / static_cast<double>(chart.pixels.size());
    EXPECT_GT(ink_share, 0.05);
    EXPECT_LT(ink_share, 0.4);
    EXPECT_EQ(chart.at(0, 0), 0);  // the border
}

}  // namespace
