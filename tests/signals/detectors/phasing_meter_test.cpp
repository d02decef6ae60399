// The line period measured from phasing lines, to a few parts per million,
// in noise, and only from phasing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals/frequency_track.h"
#include "signals/heard_transmission.h"
#include "signals/detectors/phasing_meter.h"

namespace {

using test_support::FrequencyTrack;

// One transmitter clock and noise level; each case runs at several sample rates.
struct PhasingCase {
    const char* name;
    double clock_error_ppm;  // the transmitter's: positive, lines come short
    double phasing_seconds;
    double noise_hz;
    double tolerance_ppm;
};
void PrintTo(const PhasingCase& c, std::ostream* out) { *out << c.name; }

// Clean tracks must come within 0.5 ppm, noisy ones within 5 ppm. The clock errors go both ways,
// so a meter that just returned the nominal period would fail.
const std::vector<PhasingCase> k_cases = {
    {"exact_clock", 0, 30, 0, 0.5},
    {"fast_clock", 200, 30, 0, 0.5},
    {"slow_clock", -200, 30, 0, 0.5},
    {"fast_clock_in_noise", 200, 30, 250, 5},
    {"slow_clock_in_noise", -200, 30, 250, 5},
    {"short_phasing_in_noise", 150, 10, 250, 5},
};

class PhasingMeterTest : public testing::TestWithParam<PhasingCase> {};

TEST_P(PhasingMeterTest, MeasuresTheLinePeriod) {
    const PhasingCase& c = GetParam();
    for (const std::uint32_t rate_hz : {2'400u, 3'675u, 11'025u}) {
        // The nominal line lasts half a second, 120 lines a minute. A clock 200 ppm fast makes it
        // 0.5 * 0.9998 = 0.4999 s.
        const double line_seconds = 0.5 * (1.0 - c.clock_error_ppm * 1e-6);
        FrequencyTrack track(rate_hz);
        track.alternation(5, 300);
        // Phasing begins at an odd moment, so that pulses fall between samples.
        track.black(0.3217);
        track.phasing(c.phasing_seconds, line_seconds);
        // Taken before the chart is added, so it is the moment the phasing ends.
        const double picture_began = track.seconds();
        track.random_chart(20, 3);
        if (c.noise_hz > 0) track.add_noise(c.noise_hz, 20, rate_hz + 1);

        signals::PhasingMeter meter(rate_hz, signals::k_centre_hz);
        track.play(meter);
        // This must stop the test on failure, as the next line dereferences the measurement.
        ASSERT_TRUE(meter.measurement()) << "at " << rate_hz << " Hz";
        const signals::PhasingMeasurement& m = *meter.measurement();
        // Samples over rate gives the measured period in seconds, compared with the true one. At
        // 2,400 Hz a 0.4999 s line is 1,199.76 samples, so an answer of 1,200 would be 200 ppm
        // out.
        const double error_ppm = (m.line_samples / rate_hz / line_seconds - 1.0) * 1e6;
        EXPECT_NEAR(error_ppm, 0.0, c.tolerance_ppm) << "at " << rate_hz << " Hz";
        // Nearly every line must be accounted for, either used or rejected: 30 s of 0.4999 s lines
        // round up to 61, so at least 59 pulses are needed.
        const auto lines = static_cast<std::uint32_t>(std::ceil(c.phasing_seconds / line_seconds));
        EXPECT_GE(m.pulses + m.rejected, lines - 2) << "at " << rate_hz << " Hz";
        // Found over within two lines and a bit of the picture's start.
        const double ended = static_cast<double>(m.ended_at) / rate_hz;
        // The end must not be declared while phasing still runs. The upper bound is two lines of
        // 0.5 s and 0.2 s more.
        EXPECT_GT(ended, picture_began);
        EXPECT_LT(ended, picture_began + 1.2);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PhasingMeterTest, testing::ValuesIn(k_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PhasingMeter, MeasuresNothingWithoutPhasing) {
    // The track has the other parts of a transmission: 300 Hz and 450 Hz alternations, a chart and
    // black, but no phasing between them.
    FrequencyTrack track(2'756);
    track.alternation(5, 300);
    track.random_chart(60, 5);
    track.alternation(5, 450);
    track.black(5);
    signals::PhasingMeter meter(track.rate_hz(), signals::k_centre_hz);
    track.play(meter);
    EXPECT_FALSE(meter.measurement());
}

TEST(PhasingMeter, NeedsMoreThanAFewLines) {
    FrequencyTrack track(2'756);
    track.black(1);
    // Three seconds are only six lines, which must not be enough for a measurement.
    track.phasing(3, 0.5);
    track.random_chart(10, 5);
    signals::PhasingMeter meter(track.rate_hz(), signals::k_centre_hz);
    track.play(meter);
    EXPECT_FALSE(meter.measurement());
}

TEST(PhasingMeter, PassesOverAStrayPulseAndALostOne) {
    constexpr std::uint32_t k_rate_hz = 2'756;
    // The clock is 100 ppm fast, so a line lasts 0.49995 s and the result cannot be right by
    // matching the nominal period.
    const double line_seconds = 0.5 * (1.0 - 100e-6);
    FrequencyTrack track(k_rate_hz);
    track.black(1);
    // Line 12 brings no pulse (a fade); line 20 a second, stray one.
    track.add(30, [&](double t) {
        // The callback returns false during a pulse and true for the rest of the line; a normal
        // pulse takes the first 5% of it, about 25 ms.
        const double phase = std::fmod(t / line_seconds, 1.0);
        const auto line = static_cast<int>(t / line_seconds);
        if (line == 12) return true;
        // The stray pulse is as wide as a real one, so only its place in the line, at 40%, gives
        // it away.
        if (line == 20 && phase >= 0.4 && phase < 0.45) return false;
        return phase >= 0.05;
    });
    track.random_chart(10, 9);
    signals::PhasingMeter meter(k_rate_hz, signals::k_centre_hz);
    track.play(meter);
    ASSERT_TRUE(meter.measurement());
    const double error_ppm =
        (meter.measurement()->line_samples / k_rate_hz / line_seconds - 1.0) * 1e6;
    // The tolerance is that of an undisturbed clean track: neither the gap nor the stray pulse may
    // shift the fitted period.
    EXPECT_NEAR(error_ppm, 0.0, 0.5);
}

TEST(PhasingMeter, ListensAfreshAfterReset) {
    FrequencyTrack track(2'756);
    track.black(1);
    track.phasing(20, 0.5);
    track.random_chart(5, 1);
    signals::PhasingMeter meter(track.rate_hz(), signals::k_centre_hz);
    track.play(meter);
    // Without a measurement to clear, the check after reset would prove nothing.
    ASSERT_TRUE(meter.measurement());
    meter.reset();
    EXPECT_FALSE(meter.measurement());
}

// An empty snr_db means a signal without noise.
struct RateCase {
    std::uint32_t lines_per_minute;
    std::optional<double> snr_db;
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.lines_per_minute << " lpm, "
        << (c.snr_db ? std::to_string(static_cast<int>(*c.snr_db)) + " dB" : std::string("clean"));
}

class PhasingMetersTest : public testing::TestWithParam<RateCase> {};

// Through the demodulator, with every standard rate looked for: the rate,
// the period and where the picture's first line starts.
TEST_P(PhasingMetersTest, FindTheRateAndThePicturesStart) {
    const RateCase& c = GetParam();
    signals::TransmissionSettings sent;
    sent.lines_per_minute = c.lines_per_minute;
    sent.snr_db = c.snr_db;
    // 40,000 parts per billion is 40 ppm, the factor 1 - 40e-6 in the expected line length below.
    sent.clock_error_ppb = 40'000;
    test_support::HeardTransmission heard({test_support::blocks_picture(300, 30)}, sent);
    signals::PhasingMeters meters(heard.source().output_rate_hz(), signals::k_centre_hz,
                                  signals::k_standard_lines_per_minute);
    // The meters need only the demodulated frequencies, so no audio listener is given.
    heard.listen(&meters, nullptr);
    heard.play();
    ASSERT_TRUE(meters.measurement());
    const signals::PhasingMeasurement& m = *meters.measurement();
    EXPECT_EQ(m.lines_per_minute, c.lines_per_minute);
    // The meters count samples after decimation, the layout counts them before, so positions and
    // lengths are multiplied by this before comparing.
    const double decimation = heard.hearing().decimation;
    // Samples per line are the rate times 60 over lines per minute: at 120 that is half a second
    // of samples, shortened by the clock error.
    const double line_samples = sent.rate_hz * 60.0 / c.lines_per_minute * (1.0 - 40e-6);
    // 20 ppm: a 1,809-pixel line slants by under 0.04 pixel a line.
    EXPECT_NEAR(m.line_samples * decimation / line_samples - 1.0, 0.0, 2e-5);
    // Within a 1,809th of a line.
    const double picture_at = m.line_start(m.last_line + 1) * decimation;
    const auto sent_at = static_cast<double>(heard.layout().line_start(0, 0));
    // At 120 lines a minute this allows about 0.28 ms.
    EXPECT_NEAR(picture_at, sent_at, line_samples / 1809.0);
    // The running estimate must still be there, and agree, once the measurement is final.
    EXPECT_EQ(meters.heard_so_far()->lines_per_minute, c.lines_per_minute);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PhasingMetersTest,
    testing::Values(RateCase{60, {}}, RateCase{90, 10.0}, RateCase{100, {}}, RateCase{120, 0.0},
                    RateCase{180, 10.0}, RateCase{240, 0.0}, RateCase{60, 0.0}),
    [](const auto& test) {
        // Test names may hold only letters, digits and underscores, and must differ; the noise
        // part separates the two cases at 60 lines a minute.
        return std::to_string(test.param.lines_per_minute) + "_lpm_" +
               (test.param.snr_db ? std::to_string(int(*test.param.snr_db)) + "_db" : "clean");
    });

}  // namespace

namespace {

// Seven seconds into the phasing, the pulses heard so far already place
// its lines: where the operator checks that a chart began on one.
TEST(PhasingMeters, PlaceThePhasingLinesWhileTheyAreHeard) {
    signals::TransmissionSettings sent;
    sent.snr_db = 10.0;
    test_support::HeardTransmission heard({test_support::blocks_picture(300, 30)}, sent);
    signals::PhasingMeters meters(heard.source().output_rate_hz(), signals::k_centre_hz,
                                  signals::k_standard_lines_per_minute);
    heard.listen(&meters, nullptr);
    const std::uint64_t until = heard.layout().phasing_line_start(0, 14);
    // The source advances in timer ticks, so the sample number is scaled by ticks per second over
    // samples per second.
    heard.source().advance_to(until * pc::k_timer_input_hz / heard.source().input_rate_hz());
    const auto so_far = meters.heard_so_far();
    ASSERT_TRUE(so_far);
    // The phasing is still going on, so only the running estimate may exist.
    ASSERT_FALSE(meters.measurement());
    const double decimation = heard.hearing().decimation;
    const double line = so_far->line_samples * decimation;
    for (std::uint32_t k = 4; k < 14; ++k) {
        const auto sent_at = static_cast<double>(heard.layout().phasing_line_start(0, k));
        // The line start by the fit: half a pulse before the pulse's middle.
        const double first_start = so_far->first_pulse_at * decimation - signals::k_phasing_pulse_share / 2.0 * line;
        // Rounding to whole lines leaves just the position within a line to be checked, whichever
        // line the first pulse heard came from.
        const double lines = std::round((sent_at - first_start) / line);
        EXPECT_NEAR(first_start + lines * line, sent_at, line / 640.0) << "line " << k;
    }
}

}  // namespace
