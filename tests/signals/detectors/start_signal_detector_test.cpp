// The start signal is heard after 3 s of it, alternating or as a plain
// tone, with the index of cooperation it stands for; nothing else in a
// transmission is taken for it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signals/detectors/start_signal_detector.h"
#include "signals/detectors/stop_signal_detector.h"
#include "signals/frequency_track.h"
#include "signals/heard_transmission.h"

namespace {

using test_support::FrequencyTrack;

// One synthetic frequency track and what the detector must make of it.
struct TrackCase {
    const char* name;
    std::function<void(FrequencyTrack&)> make;  // after 1 s of black
    // An empty value means the detector must stay silent.
    std::optional<std::uint32_t> ioc;           // heard, and as which
    double noise_hz = 0.0;
};

// Alternation at 300 Hz stands for 576 and at 675 Hz for 288, while 450 Hz is the stop signal. The
// case of 2.5 s stays just under the three seconds needed.
const std::vector<TrackCase> k_track_cases = {
    {"ioc_576", [](FrequencyTrack& t) { t.alternation(5, 300); t.phasing(10, 0.5); }, 576},
    {"ioc_288", [](FrequencyTrack& t) { t.alternation(5, 675); t.phasing(10, 0.5); }, 288},
    // 675 Hz in noise: through the demodulator, below.
    {"ioc_576_in_noise", [](FrequencyTrack& t) { t.alternation(5, 300); t.black(2); }, 576, 400.0},
    {"start_signal_of_2_5_s", [](FrequencyTrack& t) { t.alternation(2.5, 300); t.black(5); }, {}},
    {"stop_signal", [](FrequencyTrack& t) { t.alternation(5, 450); t.black(10); }, {}},
    {"stop_signal_in_noise", [](FrequencyTrack& t) { t.alternation(5, 450); t.black(5); }, {}, 400.0},
    {"phasing", [](FrequencyTrack& t) { t.phasing(30, 0.5); }, {}},
    {"chart_in_noise", [](FrequencyTrack& t) { t.random_chart(30, 7); }, {}, 400.0},
};

void PrintTo(const TrackCase& c, std::ostream* out) { *out << c.name; }

class StartSignalTrackTest : public testing::TestWithParam<TrackCase> {};

TEST_P(StartSignalTrackTest, HearsThreeSecondsOfTheStartSignalAndItsIoc) {
    const TrackCase& c = GetParam();
    for (const std::uint32_t rate_hz : {1'600u, 2'205u, 3'675u}) {
        FrequencyTrack track(rate_hz);
        // One second of black comes first, so the signal begins at 1.0 s on the track, the value
        // expected of began_at below.
        track.black(1);
        c.make(track);
        if (c.noise_hz > 0) track.add_noise(c.noise_hz, 20, rate_hz);
        signals::StartSignalDetector detector({rate_hz});
        track.play(detector);
        // This compares whether anything was heard, so it fails on a missed signal as well as on a
        // false one.
        ASSERT_EQ(detector.heard().has_value(), c.ioc.has_value()) << "at " << rate_hz << " Hz";
        // Nothing was heard and nothing should have been, so there are no details to check;
        // continue goes on to the next rate.
        if (!c.ioc) continue;
        EXPECT_EQ(detector.heard()->ioc, *c.ioc) << "at " << rate_hz << " Hz";
        EXPECT_FALSE(detector.heard()->plain_tone);
        EXPECT_NEAR(static_cast<double>(detector.heard()->began_at) / rate_hz, 1.0, 0.06);
        // The signal counts as heard about 2.95 s after its start at 1.0 s, with 0.06 s either
        // way.
        EXPECT_NEAR(static_cast<double>(detector.heard()->heard_at) / rate_hz, 3.95, 0.06);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartSignalTrackTest, testing::ValuesIn(k_track_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Through the demodulator, from audio: the alternation in the frequency,
// the plain tone in the audio, at 10 and 0 dB and off tune.
struct AudioCase {
    const char* name;
    std::uint32_t ioc;
    signals::StartSignal start;
    std::optional<double> snr_db;
    double offset_hz = 0.0;
    std::uint32_t rate_hz = 11'025;
};

// Both forms of the signal appear with both indices, at several audio rates, and with the tuning
// off to either side.
const std::vector<AudioCase> k_audio_cases = {
    {"alternating_576_at_0_db", 576, signals::StartSignal::alternating, 0.0},
    {"alternating_288_at_0_db", 288, signals::StartSignal::alternating, 0.0},
    {"alternating_288_at_8000_hz", 288, signals::StartSignal::alternating, 10.0, 0.0, 8'000},
    {"plain_576_at_10_db", 576, signals::StartSignal::plain_tone, 10.0},
    {"plain_288_at_0_db", 288, signals::StartSignal::plain_tone, 0.0},
    {"plain_288_at_0_db_at_48000_hz", 288, signals::StartSignal::plain_tone, 0.0, 0.0, 48'000},
    {"plain_576_off_tune", 576, signals::StartSignal::plain_tone, 10.0, 60.0},
    {"alternating_288_off_tune", 288, signals::StartSignal::alternating, 10.0, -80.0},
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.name; }

class StartSignalAudioTest : public testing::TestWithParam<AudioCase> {};

TEST_P(StartSignalAudioTest, HearsTheStartSignalOfATransmission) {
    const AudioCase& c = GetParam();
    signals::TransmissionSettings sent;
    sent.rate_hz = c.rate_hz;
    sent.ioc = c.ioc;
    sent.start_signal = c.start;
    sent.snr_db = c.snr_db;
    // The transmission is sent off tune by this much, and the receiving side is given the same
    // offset.
    sent.offset_hz = c.offset_hz;
    sent.phasing_ms = 10'000;
    sent.black_ms = 1'000;
    test_support::HeardTransmission heard({test_support::blocks_picture(200, 20)}, sent,
                                          {signals::k_centre_hz, c.offset_hz, false});
    signals::StartSignalDetector detector(heard.hearing(c.offset_hz));
    // The detector takes both streams, since the alternation shows in the frequencies and the
    // plain tone in the audio.
    heard.listen(&detector, &detector);
    heard.play();
    ASSERT_TRUE(detector.heard());
    EXPECT_EQ(detector.heard()->ioc, c.ioc);
    // The right index is not enough: the detector must also tell which form it heard.
    EXPECT_EQ(detector.heard()->plain_tone, c.start == signals::StartSignal::plain_tone);
    // Times are converted to seconds of the transmission, which opens with the start signal, so
    // began_at must lie close to zero. The limit of 4.5 s for heard_at leaves 1.5 s beyond the
    // three seconds needed.
    EXPECT_LT(heard.seconds_at(detector.heard()->began_at), 0.3);
    EXPECT_LT(heard.seconds_at(detector.heard()->heard_at), 4.5);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartSignalAudioTest, testing::ValuesIn(k_audio_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StartSignalDetector, HearsNothingInAChartWithItsStopAndMainsHum) {
    signals::TransmissionSettings sent;
    // No start signal is sent, so anything the detector reports is false.
    sent.start_ms = 0;
    sent.snr_db = 10.0;
    test_support::HeardTransmission heard({test_support::blocks_picture(300, 120)}, sent);
    signals::StartSignalDetector detector(heard.hearing());
    heard.listen(&detector, &detector);
    // Hum at 300 Hz under the chart, 30 dB down.
    struct Hum final : signals::AudioListener {
        signals::StartSignalDetector* detector;
        void on_audio(std::span<const float> samples, std::uint64_t first) override {
            // The samples arrive as read-only, so the hum is added to a copy.
            std::vector<float> hummed(samples.begin(), samples.end());
            for (std::size_t i = 0; i < hummed.size(); ++i) {
                // The phase comes from the absolute sample number, first + i, so the hum runs on
                // unbroken from one block to the next. 300 Hz is also the start signal's frequency
                // for index 576, the hardest place for hum to be.
                hummed[i] += static_cast<float>(
                    0.008 * std::sin(2 * 3.14159265358979 * 300.0 * double(first + i) / 11'025.0));
            }
            detector->on_audio(hummed, first);
        }
    } hum;
    // A local class cannot use the test's local variables, so it gets the detector by pointer,
    // which must be set before play.
    hum.detector = &detector;
    heard.listen(nullptr, &hum);
    heard.play();
    EXPECT_FALSE(detector.heard());
}

// No carrier and no noise: the gap between charts in a clean recording.
TEST(StartSignalDetector, HearsNoToneInSilenceNorDoesTheStopSignalDetector) {
    signals::StartSignalDetector start({2'205, 5});
    signals::StopSignalDetector stop({2'205, 5});
    // Each block is one second: 11,025 audio samples against 2,205 frequencies, matching the
    // decimation of 5 given to both detectors.
    const std::vector<float> silence(11'025, 0.0f);
    // A steady centre frequency has no alternation in it for either detector to find.
    const std::vector<float> centre(2'205, static_cast<float>(signals::k_centre_hz));
    // Ten seconds are well past the three a start signal needs, and the sample numbers run on from
    // block to block.
    for (std::uint64_t second = 0; second < 10; ++second) {
        start.on_audio(silence, second * 11'025);
        stop.on_audio(silence, second * 11'025);
        start.on_frequencies(centre, second * 2'205);
        stop.on_frequencies(centre, second * 2'205);
    }
    EXPECT_FALSE(start.heard());
    EXPECT_FALSE(stop.heard());
}

TEST(StartSignalDetector, ListensAfreshAfterReset) {
    FrequencyTrack track(2'205);
    track.alternation(5, 675);
    signals::StartSignalDetector detector({2'205});
    track.play(detector);
    // Something must have been heard first, or the checks after reset would pass on a detector
    // that never works.
    ASSERT_TRUE(detector.heard());
    detector.reset();
    EXPECT_FALSE(detector.heard());
    FrequencyTrack second(2'205);
    // Phasing alone must not bring the earlier detection back, as it might if reset left part of
    // the 675 Hz signal in the detector.
    second.phasing(10, 0.5);
    second.play(detector);
    EXPECT_FALSE(detector.heard());
}

TEST(StartSignalDetector, RefusesARateTooLowFor675Hz) {
    // 1,400 Hz is still more than twice 675 Hz, which is 1,350, so the limit is stricter than the
    // sampling theorem alone; 1,600 Hz is accepted above.
    EXPECT_THROW(signals::StartSignalDetector({1'400}), std::invalid_argument);
}

}  // namespace
