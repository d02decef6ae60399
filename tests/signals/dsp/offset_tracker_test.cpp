// --offset auto: the demodulator finds the radio's tuning error from the
// start of a transmission and follows it as the radio drifts; a clean
// signal tuned right comes out exactly as with the offset fixed.
#include "signals/dsp/offset_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signals/dsp/demodulator.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace {

constexpr std::uint32_t k_rate = 11'025;

std::vector<float> transmission_audio(const signals::TransmissionSettings& settings,
                                      std::uint32_t lines) {
    static const signals::GreyImage whole = signals::make_test_chart();
    auto band = std::make_shared<signals::GreyImage>();
    band->width = whole.width;
    band->height = lines;
    band->pixels.assign(whole.pixels.begin() + 300 * whole.width,
                        whole.pixels.begin() + (300 + lines) * whole.width);
    signals::Transmission transmission({band}, settings);
    std::vector<float> audio(*transmission.length_samples());
    transmission.read(audio);
    return audio;
}

// The offset in force after each second of the audio, and every output.
struct Followed {
    std::vector<double> offset_each_second;
    std::vector<float> hz;
};

Followed follow(const std::vector<float>& audio, bool follow_offset, double given_hz = 0.0) {
    signals::Demodulator demodulator(k_rate, given_hz, follow_offset);
    Followed followed;
    std::vector<float> out(demodulator.max_outputs(k_rate));
    for (std::size_t at = 0; at < audio.size(); at += k_rate) {
        const auto second = std::span(audio).subspan(at, std::min<std::size_t>(k_rate, audio.size() - at));
        out.resize(demodulator.max_outputs(second.size()));
        out.resize(demodulator.process(second, out));
        followed.hz.insert(followed.hz.end(), out.begin(), out.end());
        followed.offset_each_second.push_back(demodulator.offset_hz());
    }
    return followed;
}

struct OffsetCase {
    const char* name;
    double offset_hz;
    std::optional<double> snr_db;
};

void PrintTo(const OffsetCase& c, std::ostream* out) { *out << c.name; }

class FoundOffset : public testing::TestWithParam<OffsetCase> {};

// Found within a few seconds of the phasing's start (5 s in) and held
// through the picture.
TEST_P(FoundOffset, FromTheStartOfTheTransmission) {
    const OffsetCase& c = GetParam();
    signals::TransmissionSettings settings;
    settings.offset_hz = c.offset_hz;
    settings.snr_db = c.snr_db;
    const Followed followed = follow(transmission_audio(settings, 60), true);
    for (std::size_t second = 10; second < followed.offset_each_second.size(); ++second)
        ASSERT_NEAR(followed.offset_each_second[second], c.offset_hz, 3.0) << "at " << second << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, FoundOffset,
    testing::Values(OffsetCase{"150_hz_high", 150.0, 20.0}, OffsetCase{"250_hz_low", -250.0, 20.0},
                    OffsetCase{"100_hz_high_at_10_db", 100.0, 10.0},
                    OffsetCase{"40_hz_low_clean", -40.0, std::nullopt},
                    OffsetCase{"tuned_right_at_10_db", 0.0, 10.0}),
    [](const auto& test) { return std::string(test.param.name); });

// A radio drifting 5 Hz a minute is followed through the chart, behind it
// by little more than the 3 Hz the error may grow.
TEST(FollowedOffset, FollowsARadioThatDrifts) {
    signals::TransmissionSettings settings;
    settings.snr_db = 20.0;
    settings.offset_hz = 60.0;
    settings.channel.drift_hz_per_minute = 5.0;
    const Followed followed = follow(transmission_audio(settings, 400), true);
    // Each second of the picture, 35 s to 235 s.
    for (std::size_t second = 40; second < 235; ++second) {
        const double drifted = 60.0 + 5.0 * static_cast<double>(second + 1) / 60.0;
        ASSERT_NEAR(followed.offset_each_second[second], drifted, 5.0) << "at " << second << " s";
    }
}

// Tuned right and clean, the whole chart's frequencies are those of the
// offset fixed, bit for bit; a fixed offset, even a wrong one, stays.
TEST(FollowedOffset, ACleanSignalTunedRightIsAsWithTheOffsetFixed) {
    const std::vector<float> audio = transmission_audio({}, 400);
    EXPECT_EQ(follow(audio, true).hz, follow(audio, false).hz);
    signals::TransmissionSettings settings;
    settings.offset_hz = 120.0;
    const Followed fixed = follow(transmission_audio(settings, 60), false, 20.0);
    for (const double offset : fixed.offset_each_second) ASSERT_EQ(offset, 20.0);
}

}  // namespace
