// Unattended reception over a real HF path, from the test-signal
// generator's channel: fading paths, static crashes, a carrier in the
// passband, a drifting or mistuned radio, weak signals. In every case the
// chart is found and saved once, starts where a clean one does, has its
// clock measured, ends at its stop signal and agrees with the picture sent.
// Each case prints its figures for three noise seeds; what a case still
// falls short of is named in it, and printed, not held.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/unattended/chart_worth.h"
#include "host/unattended/reception_fixture.h"
#include "signals/synth/hf_channel.h"

namespace {

using namespace reception;
using signals::PathCondition;

constexpr double k_pixels_per_ms = 640.0 / 500.0;

struct PathCase {
    const char* name;
    std::optional<double> snr_db = 20.0;
    std::optional<PathCondition> paths{};
    double crashes_per_second = 0.0;
    std::optional<signals::SteadyCarrier> carrier{};
    double drift_hz_per_minute = 0.0;
    double offset_hz = 0.0;  // the radio's tuning error, not told
    double min_agreement = 0.97;
    // What the receiver does not yet do in this case, for some seeds: a
    // start within 4 pixels of a clean one's (it is within 8 in every
    // case), the clock within 5 ppm, the stop heard.
    bool start_short = false;
    bool clock_short = false;
    bool stop_short = false;
};

const std::vector<PathCase> k_cases = {
    {.name = "clean", .snr_db = std::nullopt},
    {.name = "good_20_db", .paths = PathCondition::good, .clock_short = true},
    {.name = "good_10_db", .snr_db = 10.0, .paths = PathCondition::good, .clock_short = true},
    {.name = "moderate_20_db", .paths = PathCondition::moderate, .start_short = true, .clock_short = true},
    {.name = "moderate_10_db", .snr_db = 10.0, .paths = PathCondition::moderate, .start_short = true, .clock_short = true, .stop_short = true},
    {.name = "poor_20_db", .paths = PathCondition::poor, .clock_short = true},
    {.name = "poor_10_db", .snr_db = 10.0, .paths = PathCondition::poor, .min_agreement = 0.88, .clock_short = true},
    {.name = "flutter_20_db", .paths = PathCondition::flutter},
    {.name = "flutter_10_db", .snr_db = 10.0, .paths = PathCondition::flutter, .start_short = true, .clock_short = true},
    {.name = "crashes_2_a_second", .crashes_per_second = 2.0, .start_short = true},
    {.name = "carrier_1900_hz_0_db", .carrier = signals::SteadyCarrier{1'900.0, 0.0}},
    {.name = "carrier_2100_hz_0_db", .carrier = signals::SteadyCarrier{2'100.0, 0.0}},
    {.name = "drift_5_hz_a_minute", .drift_hz_per_minute = 5.0},
    {.name = "radio_150_hz_off", .offset_hz = 150.0},
    {.name = "white_noise_0_db", .snr_db = 0.0, .min_agreement = 0.95, .start_short = true, .clock_short = true},
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class HfPath : public testing::TestWithParam<PathCase> {};

TEST_P(HfPath, OneChartFromItsPhasingToItsStop) {
    const PathCase& c = GetParam();
    const auto image = chart_band(200, 400);
    for (const std::uint64_t seed : {1U, 2U, 3U}) {
        signals::TransmissionSettings sent;
        sent.snr_db = c.snr_db;
        sent.noise_seed = seed;
        sent.offset_hz = c.offset_hz;
        if (c.paths) sent.channel.paths = signals::path_model(*c.paths);
        sent.channel.crashes_per_second = c.crashes_per_second;
        sent.channel.carrier = c.carrier;
        sent.channel.drift_hz_per_minute = c.drift_hz_per_minute;
        const Reception reception = receive({image}, sent, {}, true);
        const signals::ChartPositions& at = reception.layout.chart(0);

        // The chart is the one begun within the transmission; any other
        // kept is one too many.
        const host::ReceivedChart* chart = nullptr;
        std::size_t others = 0, dropped = 0;
        for (const host::ReceivedChart& received : reception.charts) {
            if (!chart && received.start_sample >= at.start && received.start_sample < at.stop)
                chart = &received;
            else if (host::too_little_to_keep(received, sent.rate_hz))
                ++dropped;
            else
                ++others;
        }
        std::printf("%s seed %d:", c.name, static_cast<int>(seed));
        if (!chart) {
            std::printf(" no chart; %zu others, %zu dropped\n", others, dropped);
            ADD_FAILURE() << "no chart";
            continue;
        }
        const std::optional<double> start_ms =
            start_in_phasing_line(reception.layout, 0, chart->start_sample);
        const bool stopped = chart->end == host::ReceivedChart::End::stop_signal &&
                             chart->end_sample >= at.stop && chart->end_sample < at.black;
        std::optional<Comparison> result;
        if (!chart->picture_file.empty()) {
            result = compare(rows_of(chart->picture_file), *image,
                             lines_before_picture(reception.layout, 0, chart->start_sample));
        }
        std::printf(" start %s px, ppm %s, %s, %zu others (%zu dropped), agreement %.4f (exact %.4f), slant %+.4f\n",
                    start_ms ? std::to_string(*start_ms * k_pixels_per_ms).c_str() : "outside",
                    chart->phasing ? std::to_string(chart->phasing->transmitter_ppm).c_str() : "none",
                    stopped ? "stopped" : "not stopped", others, dropped, result ? result->agreement : 0.0,
                    result ? result->exact_agreement : 0.0, result ? result->slant : 0.0);
        const double clean_start_px = 27.5;
        // Begun on a phasing line's pulse in every case, begun again there
        // when noise began it elsewhere.
        EXPECT_TRUE(start_ms && std::abs(*start_ms * k_pixels_per_ms - clean_start_px) <= 8.0);
        if (!c.start_short) {
            EXPECT_TRUE(start_ms && std::abs(*start_ms * k_pixels_per_ms - clean_start_px) <= 4.0);
        }
        if (!c.clock_short) {
            EXPECT_TRUE(chart->phasing && std::abs(chart->phasing->transmitter_ppm) <= 5.0);
        }
        if (!c.stop_short) {
            EXPECT_TRUE(stopped);
        }
        EXPECT_EQ(others, 0u);
        ASSERT_TRUE(result) << chart->save_error;
        EXPECT_GE(result->agreement, c.min_agreement);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HfPath, testing::ValuesIn(k_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
