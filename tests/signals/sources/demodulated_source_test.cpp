// The port bit from audio: steady tones, black-and-white patterns read as
// the program reads them, noise, the end of the stream and the listeners.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "signals/sources/demodulated_source.h"
#include "signals/sources/resampled_stream.h"
#include "signals/dsp/demodulator.h"
#include "signals/signal_fixtures.h"

namespace {

using signals::DemodulatedSource;
using signals::DemodulatorSettings;
using test_signals::fm_tone;
using test_signals::MemoryStream;
using test_signals::seconds_at;

// The program's start divisor: 1,280.condition reads a second.
constexpr pc::Cycles k_tick_cycles = 932;

DemodulatedSource source_of(std::vector<float> samples, std::uint32_t rate_hz,
                            const DemodulatorSettings& settings = {}) {
    return DemodulatedSource(std::make_unique<MemoryStream>(std::move(samples), rate_hz), settings);
}

// The share of the program's reads between `from_s` and `to_s` that give
// the bit `black_at` says.
double agreement(DemodulatedSource& source, const std::function<bool(double)>& black_at,
                 double from_s, double to_s, bool invert = false) {
    std::uint64_t reads = 0;
    std::uint64_t agreeing = 0;
    for (pc::Cycles now = 0; seconds_at(now) < to_s; now += k_tick_cycles) {
        const std::uint8_t value = source.port_value(now);
        if (seconds_at(now) < from_s) continue;
        ++reads;
        if ((value == 0x80) == (black_at(seconds_at(now)) != invert)) ++agreeing;
    }
    return static_cast<double>(agreeing) / static_cast<double>(reads);
}

struct ToneCase {
    const char* name;
    double tone_hz;
    double offset_hz;
    bool invert;
    std::uint8_t expected;
};
void PrintTo(const ToneCase& c, std::ostream* out) { *out << c.name; }

class SteadyTone : public testing::TestWithParam<ToneCase> {};

TEST_P(SteadyTone, GivesItsBitOnEveryRead) {
    const ToneCase& c = GetParam();
    auto source = source_of(fm_tone(11025, 1.0, [&](double) { return c.tone_hz; }), 11025,
                            {.threshold_hz = 1900.0, .offset_hz = c.offset_hz, .invert = c.invert});
    for (pc::Cycles now = 1'193'182 / 10; seconds_at(now) < 0.9; now += k_tick_cycles) {
        ASSERT_EQ(source.port_value(now), c.expected) << "at " << seconds_at(now) << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, SteadyTone,
    testing::Values(ToneCase{"black", 1500, 0, false, 0x80}, ToneCase{"dark_grey", 1700, 0, false, 0x80},
                    ToneCase{"just_below_centre", 1880, 0, false, 0x80},
                    ToneCase{"just_above_centre", 1920, 0, false, 0x00},
                    ToneCase{"light_grey", 2100, 0, false, 0x00}, ToneCase{"white", 2300, 0, false, 0x00},
                    ToneCase{"black_inverted", 1500, 0, true, 0x00},
                    ToneCase{"white_inverted", 2300, 0, true, 0x80},
                    // 1950 Hz is white as heard, but black for a radio 100 Hz high.
                    ToneCase{"offset_below_centre", 1950, 100, false, 0x80},
                    ToneCase{"offset_above_centre", 2050, 100, false, 0x00},
                    ToneCase{"offset_black", 1600, 100, false, 0x80},
                    ToneCase{"negative_offset_white", 2200, -100, false, 0x00}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The frequencies that listeners hear, block by block.
class Collector final : public signals::FrequencyListener, public signals::AudioListener {
public:
    void on_frequencies(std::span<const float> hz, std::uint64_t first) override {
        EXPECT_EQ(first, hz_values.size()) << "a frequency block out of order";
        hz_values.insert(hz_values.end(), hz.begin(), hz.end());
    }
    void on_audio(std::span<const float> samples, std::uint64_t first) override {
        EXPECT_EQ(first, audio.size()) << "an audio block out of order";
        audio.insert(audio.end(), samples.begin(), samples.end());
    }
    std::vector<float> hz_values;
    std::vector<float> audio;
};

struct RateCase {
    std::uint32_t rate_hz;
    std::uint32_t output_rate_hz;
};
void PrintTo(const RateCase& c, std::ostream* out) { *out << c.rate_hz << " Hz in, " << c.output_rate_hz << " Hz out"; }

class InputRate : public testing::TestWithParam<RateCase> {};

// Each rate gets its own decimation; the frequency is the tone's, whatever
// the rate, and a pattern keeps its timing.
TEST_P(InputRate, MeasuresTheToneAndKeepsThePatternsTiming) {
    const std::uint32_t rate = GetParam().rate_hz;
    auto source = source_of(fm_tone(rate, 1.0, [](double) { return 2100.0; }), rate);
    EXPECT_EQ(source.output_rate_hz(), GetParam().output_rate_hz);
    Collector collector;
    source.add_listener(&collector);
    source.advance_to(pc::k_timer_input_hz);
    ASSERT_GT(collector.hz_values.size(), source.output_rate_hz() * 9 / 10);
    for (std::size_t k = source.output_rate_hz() / 10; k < source.output_rate_hz() * 9 / 10; ++k) {
        ASSERT_NEAR(collector.hz_values[k], 2100.0, 0.5) << "output " << k;
    }

    auto pattern = source_of(fm_tone(rate, 2.0, test_signals::square_wave(300)), rate);
    EXPECT_GE(agreement(pattern, [](double t) { return test_signals::square_black_at(t, 300); },
                        0.1, 1.9),
              0.99);
}

INSTANTIATE_TEST_SUITE_P(Rates, InputRate,
                         testing::Values(RateCase{8000, 1600}, RateCase{11025, 2205},
                                         RateCase{22050, 2205}, RateCase{44100, 1764},
                                         RateCase{48000, 1600}, RateCase{192000, 1600},
                                         RateCase{8009, 8009}),
                         [](const auto& param_info) { return std::to_string(param_info.param.rate_hz); });

// The rates that a whole decimation serves keep their stream as it is, and
// so their picture; only a rate that none serves well is resampled.
TEST(InputRate, OnlyARateNoDecimationServesIsResampled) {
    for (const std::uint32_t rate : {8000U, 11025U, 22050U, 44100U, 48000U, 96000U, 192000U,
                                     384000U, 8009U, 44101U}) {
        EXPECT_FALSE(signals::needs_resampling(rate)) << rate;
        auto stream = std::make_unique<MemoryStream>(std::vector<float>(10), rate);
        const signals::SampleStream* kept = stream.get();
        EXPECT_EQ(signals::at_a_friendly_rate(std::move(stream)).get(), kept) << rate;
    }
    for (const std::uint32_t rate : {96001U, 383983U}) EXPECT_TRUE(signals::needs_resampling(rate)) << rate;
}

// At a prime rate the stream comes resampled: its length at the new rate,
// the tone's frequency, and a pattern's timing, as at any other rate.
TEST(InputRate, APrimeRateIsResampledAndKeepsTheTonesAndTheTiming) {
    constexpr std::uint32_t rate = 383'983;
    auto resampled = signals::at_a_friendly_rate(
        std::make_unique<MemoryStream>(fm_tone(rate, 1.0, [](double) { return 2100.0; }), rate));
    EXPECT_EQ(resampled->rate_hz(), signals::k_friendly_rate_hz);
    EXPECT_EQ(resampled->length_samples(), signals::k_friendly_rate_hz);
    DemodulatedSource tone(std::move(resampled), {});
    Collector collector;
    tone.add_listener(&collector);
    tone.advance_to(pc::k_timer_input_hz);
    ASSERT_GT(collector.hz_values.size(), tone.output_rate_hz() * 9 / 10);
    for (std::size_t k = tone.output_rate_hz() / 10; k < tone.output_rate_hz() * 9 / 10; ++k) {
        ASSERT_NEAR(collector.hz_values[k], 2100.0, 0.5) << "output " << k;
    }

    DemodulatedSource pattern(
        signals::at_a_friendly_rate(std::make_unique<MemoryStream>(
            fm_tone(rate, 2.0, test_signals::square_wave(300)), rate)),
        {});
    EXPECT_GE(agreement(pattern, [](double t) { return test_signals::square_black_at(t, 300); },
                        0.1, 1.9),
              0.99);
}

struct PatternCase {
    const char* name;
    double alternations_hz;
    double offset_hz;  // of the tones and of the settings alike
    bool invert;
};
void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.name; }

class SquarePattern : public testing::TestWithParam<PatternCase> {};

// Black and white alternating, read 1,280 times a second as the program
// reads the port: a group delay left uncompensated, or a lag in where a
// read lands, shows as misses at every edge.
TEST_P(SquarePattern, AgreesWithTheTruthAtHighSignalToNoise) {
    const PatternCase& c = GetParam();
    auto samples = fm_tone(11025, 4.0, test_signals::square_wave(c.alternations_hz, c.offset_hz));
    test_signals::add_noise(samples, 11025, 30.0);
    auto source = source_of(std::move(samples), 11025, {.offset_hz = c.offset_hz, .invert = c.invert});
    const double agrees = agreement(
        source, [&](double t) { return test_signals::square_black_at(t, c.alternations_hz); }, 0.1,
        3.9, c.invert);
    EXPECT_GE(agrees, 0.99);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SquarePattern,
    testing::Values(PatternCase{"slow", 2, 0, false}, PatternCase{"lines", 40, 0, false},
                    PatternCase{"fine_lines", 160, 0, false},
                    PatternCase{"start_signal", 300, 0, false},
                    PatternCase{"stop_signal", 450, 0, false},
                    PatternCase{"start_signal_inverted", 300, 0, true},
                    PatternCase{"start_signal_offset_100", 300, 100, false},
                    PatternCase{"lines_offset_minus_100", 40, -100, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Without --offset a radio 100 Hz high turns the greys near the centre
// wrong; with it, the pattern decodes as if the radio were on frequency.
TEST(DemodulatedSource, OffsetSettingMakesAnOffsetRadioAsGoodAsNone) {
    const auto grey_pattern = [](double offset_hz) {
        return [=](double t) { return (test_signals::square_black_at(t, 40) ? 1850.0 : 1950.0) + offset_hz; };
    };
    const auto black_at = [](double t) { return test_signals::square_black_at(t, 40); };
    auto on_frequency = source_of(fm_tone(11025, 2.0, grey_pattern(0)), 11025);
    auto offset = source_of(fm_tone(11025, 2.0, grey_pattern(100)), 11025, {.offset_hz = 100});
    auto offset_ignored = source_of(fm_tone(11025, 2.0, grey_pattern(100)), 11025);
    const double reference = agreement(on_frequency, black_at, 0.1, 1.9);
    EXPECT_GE(reference, 0.99);
    EXPECT_NEAR(agreement(offset, black_at, 0.1, 1.9), reference, 0.002);
    EXPECT_LT(agreement(offset_ignored, black_at, 0.1, 1.9), 0.6);
}

struct NoiseCase {
    const char* name;
    double snr_db;
    double alternations_hz;
    double at_least;
};
void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.name; }

class Noise : public testing::TestWithParam<NoiseCase> {};

// White noise in a 3 kHz bandwidth; the agreement is recorded in the
// test's output.
TEST_P(Noise, AgreementHoldsUpInNoise) {
    const NoiseCase& c = GetParam();
    auto samples = fm_tone(11025, 10.0, test_signals::square_wave(c.alternations_hz));
    test_signals::add_noise(samples, 11025, c.snr_db);
    auto source = source_of(std::move(samples), 11025);
    const double agrees = agreement(
        source, [&](double t) { return test_signals::square_black_at(t, c.alternations_hz); }, 0.1, 9.9);
    RecordProperty("agreement", std::to_string(agrees));
    std::cout << "[ measured ] " << c.name << ": " << agrees * 100.0 << " % of reads agree\n";
    EXPECT_GE(agrees, c.at_least);
}

INSTANTIATE_TEST_SUITE_P(SignalToNoise, Noise,
                         testing::Values(NoiseCase{"lines_10dB", 10, 40, 0.99},
                                         NoiseCase{"start_signal_10dB", 10, 300, 0.97},
                                         NoiseCase{"lines_0dB", 0, 40, 0.90},
                                         NoiseCase{"start_signal_0dB", 0, 300, 0.85}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A second's recording: every sample reaches the audio listener, every
// output the frequency listener, and reads past the last sample give 0x00.
TEST(DemodulatedSource, EndsAfterTheLastSampleWithEveryBlockHeard) {
    constexpr std::uint32_t rate = 11025;
    auto samples = fm_tone(rate, 1.0, [](double) { return 1500.0; });
    const std::size_t count = samples.size();
    auto source = source_of(samples, rate);
    Collector collector;
    source.add_listener(&collector);
    source.add_audio_listener(&collector);
    ASSERT_EQ(source.length_samples(), count);

    const pc::Cycles last_sample_at = pc::Cycles{count - 1} * pc::k_timer_input_hz / rate + 1;
    EXPECT_EQ(source.port_value(last_sample_at - 2000), 0x80);
    EXPECT_FALSE(source.ended());
    source.advance_to(last_sample_at + 2 * pc::k_timer_input_hz);
    EXPECT_TRUE(source.ended());
    EXPECT_EQ(source.port_value(last_sample_at + 2 * pc::k_timer_input_hz), 0x00);
    EXPECT_EQ(source.error(), "");

    EXPECT_EQ(collector.audio, samples);
    const std::uint32_t decimation = rate / source.output_rate_hz();
    EXPECT_EQ(collector.hz_values.size(), (count + decimation - 1) / decimation);
}

// A recorder whose clock ran 1,000 ppm fast took 1.001 samples for each
// nominal one: with the correction the chart's edges stay where they were
// sent, without it they drift by 1 ms a second.
TEST(DemodulatedSource, ClockCorrectionFollowsARecordersClockError) {
    constexpr double k_error = 1e-3;
    const auto black_at = [](double t) { return test_signals::square_black_at(t, 40); };
    const auto recorded = [&] {
        return fm_tone(11025, 6.0, [&](double t) { return black_at(t / (1.0 + k_error)) ? 1500.0 : 2300.0; });
    };
    auto corrected = source_of(recorded(), 11025);
    corrected.set_clock_correction(1'000'000, 0);
    auto uncorrected = source_of(recorded(), 11025);
    EXPECT_EQ(corrected.clock_correction_ppb(), 1'000'000);
    EXPECT_GE(agreement(corrected, black_at, 0.1, 5.9), 0.99);
    EXPECT_LT(agreement(uncorrected, black_at, 0.1, 5.9), 0.9);
}

// Reads a tick apart step on from the last one; reads far apart, and reads
// across a correction set ahead of time, are placed afresh. Both ways land
// on the same outputs.
TEST(DemodulatedSource, ReadsAtAnyGapSeeTheSameSignal) {
    const auto samples = fm_tone(11025, 3.0, test_signals::square_wave(300));
    auto every_tick = source_of(samples, 11025);
    auto now_and_then = source_of(samples, 11025);
    for (DemodulatedSource* source : {&every_tick, &now_and_then}) {
        source->set_clock_correction(-300'000, pc::k_timer_input_hz);
    }
    std::vector<std::uint8_t> ticked;
    std::vector<std::uint8_t> sampled;
    std::uint64_t reads = 0;
    for (pc::Cycles now = 0; seconds_at(now) < 2.9; now += 97) {
        const std::uint8_t value = every_tick.port_value(now);
        if (++reads % 61 == 0) {
            ticked.push_back(value);
            sampled.push_back(now_and_then.port_value(now));
        }
    }
    EXPECT_EQ(sampled, ticked);
    EXPECT_EQ(every_tick.output_index_at(pc::k_timer_input_hz * 2),
              static_cast<std::uint64_t>(2205 + 2205 * 0.999700));
}

// The demodulator's outputs do not depend on how its input is cut into blocks.
TEST(Demodulator, OutputsDoNotDependOnBlockSizes) {
    const auto samples = fm_tone(44100, 0.5, test_signals::square_wave(300));
    signals::Demodulator whole(44100, 0.0);
    signals::Demodulator pieces(44100, 0.0);
    std::vector<float> at_once(whole.max_outputs(samples.size()));
    at_once.resize(whole.process(samples, at_once));
    std::vector<float> in_pieces;
    std::size_t at = 0;
    for (std::size_t block = 1; at < samples.size(); block = block * 3 + 1) {
        const auto piece = std::span(samples).subspan(at, std::min(block, samples.size() - at));
        std::vector<float> out(pieces.max_outputs(piece.size()));
        out.resize(pieces.process(piece, out));
        in_pieces.insert(in_pieces.end(), out.begin(), out.end());
        at += piece.size();
    }
    EXPECT_EQ(in_pieces, at_once);
}

}  // namespace
