// The demodulator with a weak signal: the signal-to-noise ratio it
// measures, and the picture's frequencies from the pulse-pair
// discriminator against the discriminator's and against a demodulator
// whose filters are matched to the program's 1,280 reads a second.
#include "signals/dsp/weak_signal.h"

#include <gtest/gtest.h>

#include <liquid/liquid.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "signals/dsp/demodulator.h"
#include "signals/signal_fixtures.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace {

constexpr std::uint32_t k_rate = 11'025;

struct RatioCase {
    const char* name;
    double snr_db;
    bool weak;
};

void PrintTo(const RatioCase& c, std::ostream* out) { *out << c.name; }

class MeasuredRatio : public testing::TestWithParam<RatioCase> {};

// Lines of black and white in noise: the ratio measured in 3 kHz within a
// decibel and a half (a strong signal's edges, where its envelope dips in
// the band filter, pass for a little noise), and weak below 2 dB.
TEST_P(MeasuredRatio, IsTheRatioInThreeKilohertz) {
    const RatioCase& c = GetParam();
    auto samples = test_signals::fm_tone(k_rate, 4.0, test_signals::square_wave(40));
    test_signals::add_noise(samples, k_rate, c.snr_db);
    signals::Demodulator demodulator(k_rate, 0.0);
    std::vector<float> hz(demodulator.max_outputs(samples.size()));
    demodulator.process(samples, hz);
    EXPECT_NEAR(demodulator.signal_to_noise_db(), c.snr_db, 1.5);
    EXPECT_EQ(demodulator.weak_signal(), c.weak);
}

INSTANTIATE_TEST_SUITE_P(Ratios, MeasuredRatio,
                         testing::Values(RatioCase{"minus_3_db", -3.0, true},
                                         RatioCase{"0_db", 0.0, true},
                                         RatioCase{"5_db", 5.0, false},
                                         RatioCase{"10_db", 10.0, false},
                                         RatioCase{"20_db", 20.0, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The test chart's band of 400 lines, sent at `snr_db`, and for each of the
// program's reads through the picture whether the sent pixel is black.
struct SentChart {
    std::vector<float> audio;
    std::vector<double> reads;  // input sample positions
    std::vector<bool> black;
};

SentChart sent_chart(double snr_db) {
    static const signals::GreyImage whole = signals::make_test_chart();
    auto band = std::make_shared<signals::GreyImage>();
    band->width = whole.width;
    band->height = 400;
    band->pixels.assign(whole.pixels.begin() + 200 * whole.width,
                        whole.pixels.begin() + 600 * whole.width);
    signals::TransmissionSettings settings;
    settings.snr_db = snr_db;
    settings.black_ms = 1'000;
    signals::Transmission transmission({band}, settings);
    const signals::TransmissionLayout& layout = transmission.layout();
    SentChart sent;
    sent.audio.resize(layout.length_samples());
    transmission.read(sent.audio);
    const double first = static_cast<double>(layout.line_start(0, 0));
    const double line = (static_cast<double>(layout.line_start(0, 399)) - first) / 399.0;
    for (double at = static_cast<double>(layout.line_start(0, 1));
         at < static_cast<double>(layout.line_start(0, 399)); at += k_rate / 1280.0) {
        const double lines = (at - first) / line;
        const auto row = static_cast<std::uint32_t>(lines);
        const auto x = static_cast<std::uint32_t>((lines - row) * band->width);
        sent.reads.push_back(at);
        sent.black.push_back(band->at(x, row) < 128);
    }
    return sent;
}

// The share of the reads at which frequencies, output k standing for input
// sample k * decimation, fall below the threshold where the sent pixel is
// black, as the program reads them.
double read_agreement(const SentChart& sent, const std::vector<float>& hz, std::uint32_t decimation) {
    std::size_t agree = 0;
    for (std::size_t i = 0; i < sent.reads.size(); ++i) {
        const double k = sent.reads[i] / decimation;
        const auto at = static_cast<std::size_t>(k);
        const double here = hz[at] + (k - static_cast<double>(at)) * (hz[at + 1] - hz[at]);
        agree += (here < 1'900.0) == sent.black[i] ? 1U : 0U;
    }
    return static_cast<double>(agree) / static_cast<double>(sent.reads.size());
}

struct Demodulated {
    std::vector<float> heard;    // the listeners'
    std::vector<float> picture;  // the program's
    std::uint32_t decimation = 1;
};

Demodulated demodulate(const std::vector<float>& audio) {
    signals::Demodulator demodulator(k_rate, 0.0);
    std::vector<float> input = audio;
    input.resize(audio.size() + demodulator.lookahead_samples(), 0.0f);
    Demodulated out{std::vector<float>(demodulator.max_outputs(input.size()) + 8),
                    std::vector<float>(demodulator.max_outputs(input.size()) + 8),
                    demodulator.decimation()};
    std::size_t written = 0;
    for (std::size_t at = 0; at < input.size(); at += 4'096) {
        const auto block = std::span(input).subspan(at, std::min<std::size_t>(4'096, input.size() - at));
        written += demodulator.process(block, std::span(out.heard).subspan(written),
                                       std::span(out.picture).subspan(written));
    }
    out.heard.resize(written);
    out.picture.resize(written);
    return out;
}

std::vector<float> kaiser(double rate_hz, double cutoff_hz, float attenuation_db, double transition_hz) {
    const auto length = estimate_req_filter_len(static_cast<float>(transition_hz / rate_hz), attenuation_db) | 1U;
    std::vector<float> taps(length);
    liquid_firdes_kaiser(length, static_cast<float>(cutoff_hz / rate_hz), attenuation_db, 0.0f, taps.data());
    double sum = 0.0;
    for (const float tap : taps) sum += tap;
    for (float& tap : taps) tap = static_cast<float>(tap / sum);
    return taps;
}

// A quadrature discriminator whose filters are matched to the program's
// 1,280 reads a second: the band to half amplitude at +-640 Hz beside the
// centre, the frequency to half amplitude at 640 Hz; its frequencies stand
// for the moments of its outputs as the demodulator's do.
std::vector<float> matched_demodulator(const std::vector<float>& audio, std::uint32_t decimation) {
    const double baseband_rate = static_cast<double>(k_rate) / decimation;
    const std::vector<float> band = kaiser(k_rate, 640.0, 50.0f, 480.0);
    const std::vector<float> video = kaiser(baseband_rate, 640.0, 40.0f, 480.0);
    const double mix = 2.0 * std::numbers::pi * 1'900.0 / k_rate;
    std::vector<std::complex<double>> baseband;
    for (std::size_t end = band.size() - 1; end < audio.size(); end += decimation) {
        std::complex<double> sum{};
        for (std::size_t k = 0; k < band.size(); ++k)
            sum += static_cast<double>(band[k]) * audio[end - k] *
                   std::polar(1.0, -mix * static_cast<double>(end - k));
        baseband.push_back(sum);
    }
    std::vector<double> raw(baseband.size());
    for (std::size_t m = 1; m < baseband.size(); ++m)
        raw[m] = 1'900.0 + std::arg(baseband[m] * std::conj(baseband[m - 1])) * baseband_rate / (2.0 * std::numbers::pi);
    // Output m ends at input sample band - 1 + m D, half a step and half
    // each filter back: it stands for the input moment given here.
    const double delay = (static_cast<double>(band.size()) - 1.0) / 2.0 + decimation / 2.0 +
                         decimation * (static_cast<double>(video.size()) - 1.0) / 2.0;
    std::vector<float> hz(audio.size() / decimation + 2, 1'900.0f);
    for (std::size_t m = video.size(); m < raw.size(); ++m) {
        double sum = 0.0;
        for (std::size_t k = 0; k < video.size(); ++k) sum += video[k] * raw[m - k];
        const double moment = static_cast<double>(band.size() - 1 + m * decimation) - delay;
        const auto label = static_cast<long>(std::lround(moment / decimation));
        if (label >= 0 && static_cast<std::size_t>(label) < hz.size()) hz[static_cast<std::size_t>(label)] = static_cast<float>(sum);
    }
    return hz;
}

// At 0 dB the program's reads of a chart are right more often than the
// discriminator's, and within a point of the matched demodulator's or
// better; the listeners keep the discriminator's.
TEST(WeakSignal, ThePictureAtZeroDecibelsIsAsGoodAsAMatchedDemodulators) {
    const SentChart sent = sent_chart(0.0);
    const Demodulated demodulated = demodulate(sent.audio);
    const double picture = read_agreement(sent, demodulated.picture, demodulated.decimation);
    const double heard = read_agreement(sent, demodulated.heard, demodulated.decimation);
    const double matched = read_agreement(sent, matched_demodulator(sent.audio, demodulated.decimation),
                                          demodulated.decimation);
    RecordProperty("picture", std::to_string(picture));
    RecordProperty("matched", std::to_string(matched));
    std::printf("[ measured ] 0 dB: picture %.4f, discriminator %.4f, matched %.4f of reads right\n",
                picture, heard, matched);
    EXPECT_GT(picture, heard + 0.015);
    EXPECT_GE(picture, matched - 0.01);
}

// Strong signals never leave the discriminator: the picture's frequencies
// are the listeners', bit for bit.
TEST(WeakSignal, AStrongSignalsPictureIsTheDiscriminators) {
    for (const double snr : {20.0, 6.0}) {
        const Demodulated demodulated = demodulate(sent_chart(snr).audio);
        EXPECT_EQ(demodulated.picture, demodulated.heard) << snr << " dB";
    }
}

}  // namespace
