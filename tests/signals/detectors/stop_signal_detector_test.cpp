// The stop signal is heard after 3 s of it, through noise, and nothing
// else in a transmission is taken for it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "signals/frequency_track.h"
#include "signals/heard_transmission.h"
#include "signals/detectors/stop_signal_detector.h"

namespace {

using test_support::FrequencyTrack;

// Builds frequency tracks and whole synthetic transmissions and plays them into the stop signal
// detector, checking whether it hears the signal and at which sample. The table-driven cases draw
// their track straight as frequencies, at three sample rates, with noise added to some. A second
// group sends a chart as audio through the demodulator, so positions have to be brought back to
// seconds of the transmission before they are compared. The remaining tests cover reset, the size
// of the calls and a sample rate too low to use.
struct StopCase {
    const char* name;
    std::function<void(FrequencyTrack&)> make;  // after 1 s of black
    bool heard;
    // At the default of 0 the test adds no noise at all.
    double noise_hz = 0.0;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails,
// so it has to stay in the same namespace as the struct.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

// Fine vertical hatching, 225 black and 225 white columns across each
// half-second line.
void hatching(FrequencyTrack& track, double seconds) { track.alternation(seconds, 450); }

// The cases sit on both sides of the three-second limit. Seven hatched lines of half a second make
// 3.5 s and count as a stop, four make 2 s and do not. A 1.5 s fade leaves 1.5 s before it and 2 s
// after it, neither enough alone. Names become test names, so they must be unique and hold only
// letters, digits and underscores.
const std::vector<StopCase> k_cases = {
    {"stop_signal", [](FrequencyTrack& t) { t.alternation(5, 450); t.black(10); }, true},
    {"stop_signal_in_noise",
     [](FrequencyTrack& t) { t.alternation(5, 450); t.black(10); }, true, 400.0},
    // A fade within it is bridged once a second of it has been heard; a
    // longer one breaks it, and what is left is too short.
    {"stop_signal_with_a_fade_of_a_second",
     [](FrequencyTrack& t) { t.alternation(1.5, 450); t.fade(1, 3); t.alternation(2.5, 450); t.black(5); },
     true},
    {"stop_signal_with_a_fade_of_1_5_s",
     [](FrequencyTrack& t) { t.alternation(1.5, 450); t.fade(1.5, 3); t.alternation(2, 450); t.black(5); },
     false},
    {"stop_signal_faded_before_a_second_of_it",
     [](FrequencyTrack& t) { t.alternation(0.5, 450); t.fade(0.5, 3); t.alternation(2.5, 450); t.black(5); },
     false},
    {"stop_signal_of_2_5_s", [](FrequencyTrack& t) { t.alternation(2.5, 450); t.black(5); }, false},
    {"start_signal", [](FrequencyTrack& t) { t.alternation(10, 300); t.black(2); }, false},
    {"start_signal_in_noise",
     [](FrequencyTrack& t) { t.alternation(10, 300); t.black(2); }, false, 400.0},
    {"phasing", [](FrequencyTrack& t) { t.phasing(30, 0.5); }, false},
    {"chart", [](FrequencyTrack& t) { t.random_chart(30, 7); }, false},
    {"chart_in_noise", [](FrequencyTrack& t) { t.random_chart(30, 7); }, false, 400.0},
    {"chart_with_hatching_over_four_lines",
     [](FrequencyTrack& t) { t.random_chart(5, 7); hatching(t, 2); t.random_chart(5, 8); }, false},
    {"chart_with_hatching_over_seven_lines",
     [](FrequencyTrack& t) { t.random_chart(5, 7); hatching(t, 3.5); t.random_chart(5, 8); }, true},
};

class StopSignalDetectorTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopSignalDetectorTest, HearsOnlyThreeSecondsOfTheStopSignal) {
    const StopCase& c = GetParam();
    for (const std::uint32_t rate_hz : {2'400u, 3'675u, 11'025u}) {
        FrequencyTrack track(rate_hz);
        track.black(1);
        c.make(track);
        // Noise goes in after the case has drawn its track, since before that there is only the
        // opening black to add it to.
        if (c.noise_hz > 0) track.add_noise(c.noise_hz, 20, rate_hz);
        signals::StopSignalDetector detector({rate_hz});
        track.play(detector);
        EXPECT_EQ(detector.heard(), c.heard) << "at " << rate_hz << " Hz";
        // The positions are compared only for a stop that was both expected and heard; a mismatch
        // has already failed the check above.
        if (c.heard && detector.heard()) {
            // The signal (or the hatching) began 1 s or 6 s in.
            const double began = static_cast<double>(detector.began_at()) / rate_hz;
            const double heard = static_cast<double>(detector.heard_at()) / rate_hz;
            // Taking the difference lets one check serve signals that begin at different times: it
            // must lie between 2.89 and 3.01 s at each rate.
            EXPECT_NEAR(heard - began, 2.95, 0.06) << "at " << rate_hz << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignalDetectorTest, testing::ValuesIn(k_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// The same detector object hears both tracks, so anything kept from the first stop could show up
// during the phasing of the second.
TEST(StopSignalDetector, ListensAfreshAfterReset) {
    FrequencyTrack track(2'756);
    track.black(1);
    track.alternation(5, 450);
    track.black(1);
    signals::StopSignalDetector detector({track.rate_hz()});
    track.play(detector);
    // Without a stop heard first, the checks after the reset would pass and prove nothing.
    ASSERT_TRUE(detector.heard());
    detector.reset();
    EXPECT_FALSE(detector.heard());
    FrequencyTrack second(2'756);
    second.phasing(10, 0.5);
    second.play(detector);
    EXPECT_FALSE(detector.heard());
}

// Blocks that one call completes are judged together: in calls of one
// sample or of many blocks the stop is heard at the same sample.
TEST(StopSignalDetector, HearsTheSameWhateverTheCallsSizes) {
    FrequencyTrack track(2'205);
    track.random_chart(4, 7);
    track.alternation(5, 450);
    track.black(1);
    track.add_noise(400.0, 20, 2'205);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;  // began, heard at
    // The track is 10 s long, 22,050 samples at 2,205 Hz, so the largest size passes all of it in
    // one call.
    for (const std::size_t samples_a_call : {1u, 7u, 820u, 100'000u}) {
        signals::StopSignalDetector detector({track.rate_hz()});
        track.play(detector, samples_a_call);
        ASSERT_TRUE(detector.heard()) << samples_a_call << " samples a call";
        heard.emplace_back(detector.began_at(), detector.heard_at());
        // The first round, one sample a call, compares with itself and sets the reference for the
        // later sizes; both the beginning and the moment of hearing must match exactly.
        EXPECT_EQ(heard.back(), heard.front()) << samples_a_call << " samples a call";
    }
}

struct TransmittedStop {
    const char* name;
    signals::StopSignal stop;
    double snr_db;
    // Used twice, for the sender's mistuning and for the receiver's correction, so the two agree.
    double offset_hz = 0.0;
};

void PrintTo(const TransmittedStop& c, std::ostream* out) { *out << c.name; }

class StopSignalTransmissionTest : public testing::TestWithParam<TransmittedStop> {};

// Through the demodulator, from audio: the alternation in the frequency,
// the plain tone in the audio.
TEST_P(StopSignalTransmissionTest, HearsTheStopSignalAfterAChart) {
    const TransmittedStop& c = GetParam();
    signals::TransmissionSettings sent;
    sent.stop_signal = c.stop;
    sent.snr_db = c.snr_db;
    sent.offset_hz = c.offset_hz;
    sent.phasing_ms = 10'000;
    sent.black_ms = 1'000;
    test_support::HeardTransmission heard({test_support::blocks_picture(300, 40)}, sent,
                                          {signals::k_centre_hz, c.offset_hz, false});
    signals::StopSignalDetector detector(heard.hearing(c.offset_hz));
    // The detector is passed twice because it listens to both the demodulated frequencies and the
    // audio; this has to come before play.
    heard.listen(&detector, &detector);
    heard.play();
    ASSERT_TRUE(detector.heard());
    // Being heard is not enough: the detector must also tell which of the two kinds of stop it
    // was.
    EXPECT_EQ(detector.plain_tone(), c.stop == signals::StopSignal::plain_tone);
    // The layout counts samples at the sender's rate, while the detector's positions go through
    // seconds_at, so both sides are compared in seconds.
    const double stop_at = static_cast<double>(heard.layout().chart(0).stop) / sent.rate_hz;
    EXPECT_NEAR(heard.seconds_at(detector.began_at()), stop_at, 0.1);
    // The margin is wider than for the drawn tracks: from 2.45 to 3.45 s after the stop begins.
    EXPECT_NEAR(heard.seconds_at(detector.heard_at()), stop_at + 2.95, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopSignalTransmissionTest,
    testing::Values(TransmittedStop{"alternating_at_0_db", signals::StopSignal::alternating, 0.0},
                    TransmittedStop{"plain_at_10_db", signals::StopSignal::plain_tone, 10.0},
                    TransmittedStop{"plain_at_0_db", signals::StopSignal::plain_tone, 0.0},
                    TransmittedStop{"plain_off_tune", signals::StopSignal::plain_tone, 10.0, -70.0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(StopSignalDetector, RefusesARateTooLowFor450Hz) {
    // 900 Hz is exactly twice 450 Hz, one sample for each black or white half of the alternation,
    // so the limit itself is refused too.
    EXPECT_THROW(signals::StopSignalDetector({900}), std::invalid_argument);
}

}  // namespace
