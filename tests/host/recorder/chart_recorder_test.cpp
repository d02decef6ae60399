// The station's chart as the recorder makes it from generated
// transmissions: full width, one row a line, straight, its left edge where
// the station put it, at every line rate and IOC, clean and in noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/recorder/recorder_fixture.h"
#include "support/runner.h"

namespace {

using test_support::SentChart;

// Everything but the spool folder stays at its default, so rate and IOC are left to the recorder
// to find. The rows are read back through the spool after recording, so each test declares its
// TempDir first and it is destroyed last.
host::RecorderSettings spooled_in(const test_support::TempDir& dir) {
    host::RecorderSettings settings;
    settings.spool_dir = dir.path();
    return settings;
}

signals::TransmissionSettings sent_at(std::uint32_t lines_per_minute, std::uint32_t ioc,
                                      std::optional<double> snr_db) {
    signals::TransmissionSettings settings;
    settings.lines_per_minute = lines_per_minute;
    settings.ioc = ioc;
    settings.snr_db = snr_db;
    // Uncorrected, 30 ppm moves each row by 30e-6 of the width: 0.054 pixels at 1809 wide, just
    // over the slant limit of 0.05. At 904 wide it is 0.027, under that limit, but it adds up to
    // 81 pixels over 3,000 rows, which the agreement check would show.
    settings.clock_error_ppb = 30'000;  // the transmitter's clock 30 ppm fast
    // Twenty seconds is 20 lines of phasing at 60 lines a minute and 80 lines at 240, so the
    // slower rates have the fewest lines to lock on.
    settings.phasing_ms = 20'000;
    settings.black_ms = 2'000;
    return settings;
}

// An empty snr_db means no noise is asked for, and the case is then named clean.
struct RateCase {
    std::uint32_t lines_per_minute;
    std::uint32_t ioc;
    std::optional<double> snr_db;
};

std::string case_name(const testing::TestParamInfo<RateCase>& info) {
    const RateCase& c = info.param;
    return std::to_string(c.lines_per_minute) + "_lpm_ioc_" + std::to_string(c.ioc) + "_" +
           (c.snr_db ? std::to_string(static_cast<int>(*c.snr_db)) + "_db" : "clean");
}

// Four cases for each standard rate: two IOCs, each clean and at 10 dB. A rate added to the list
// in the signals code is tested here with no change.
std::vector<RateCase> every_rate_and_ioc() {
    std::vector<RateCase> cases;
    for (const std::uint32_t lpm : signals::k_standard_lines_per_minute) {
        for (const std::uint32_t ioc : {576u, 288u}) {
            cases.push_back({lpm, ioc, std::nullopt});
            cases.push_back({lpm, ioc, 10.0});
        }
    }
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RateCase; without it a failing case is shown as raw bytes.
void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.lines_per_minute << " lpm, IOC " << c.ioc << ", "
        << (c.snr_db ? std::to_string(static_cast<int>(*c.snr_db)) + " dB" : std::string("clean"));
}

class RecorderRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(RecorderRateTest, RecordsTheChartAtFullWidthStraightAndInPlace) {
    const RateCase& c = GetParam();
    test_support::TempDir dir;
    const std::uint32_t width = host::chart_width(c.ioc);
    // The picture is made at the width the recorder should choose, so sent and recorded pixels can
    // be compared one to one without scaling.
    const auto picture = test_support::test_chart_band(width, 300, 80);
    const test_support::Recording recording =
        test_support::record({{picture, sent_at(c.lines_per_minute, c.ioc, c.snr_db)}},
                             spooled_in(dir));
    // An ASSERT, because the next line indexes the first chart.
    ASSERT_EQ(recording.charts.size(), 1u);
    const host::RecordedChart& chart = recording.charts[0];
    EXPECT_EQ(chart.facts.width, width);
    EXPECT_EQ(chart.facts.lines_per_minute, c.lines_per_minute);
    EXPECT_EQ(chart.facts.ioc, c.ioc);
    // No IOC was given in the settings, so it has to come from the start signal; the test with a
    // forced IOC expects false here.
    EXPECT_TRUE(chart.facts.ioc_heard);
    EXPECT_EQ(chart.facts.end, host::ChartEnd::stop_signal);
    ASSERT_TRUE(chart.facts.clock_error_ppm);
    EXPECT_NEAR(*chart.facts.clock_error_ppm, 30.0, 10.0);
    EXPECT_NEAR(static_cast<double>(chart.rows->rows()), 80.0, 1.0);

    // Rows are compared by index with no search up or down, so a chart that began a line late
    // would be held against the wrong rows. Only the rows both have are compared, so one row more
    // or less does not count by itself.
    const auto compared = test_support::compare_chart(test_support::spool_rows(*chart.rows),
                                                      static_cast<std::uint32_t>(chart.rows->rows()),
                                                      *picture);
    EXPECT_GE(compared.agreement, 0.98);
    // Slant and left edge stay 0 unless at least two sent rows have four or more dark pixels and
    // four or more light ones, so the band chosen must carry some detail.
    EXPECT_LT(std::abs(compared.slant), 0.05);
    // The limit is the same share of a line at both widths: 4 pixels at 1809 wide, about 2 at 904.
    EXPECT_LT(std::abs(compared.left_edge), 4.0 * width / 1809.0);
}

INSTANTIATE_TEST_SUITE_P(EveryRateAndIoc, RecorderRateTest, testing::ValuesIn(every_rate_and_ioc()),
                         case_name);

// Sixteen grey steps across each line, darkest first, at 20 dB: each
// step's mean within 10 grey levels of what was sent.
TEST(ChartRecorder, GivesAGreyWedgeInOrder) {
    test_support::TempDir dir;
    const std::uint32_t width = host::chart_width(576);
    auto wedge = std::make_shared<signals::GreyImage>();
    wedge->width = width;
    wedge->height = 40;
    for (std::uint32_t y = 0; y < wedge->height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Multiplying before dividing keeps the step whole: x = 1000 of 1809 gives 16000 /
            // 1809 = 8, grey 136. The last step is 15 * 17 = 255, so the wedge runs from full
            // black to full white.
            wedge->pixels.push_back(static_cast<std::uint8_t>(x * 16 / width * 17));
        }
    }
    const test_support::Recording recording =
        test_support::record({{wedge, sent_at(120, 576, 20.0)}}, spooled_in(dir));
    ASSERT_EQ(recording.charts.size(), 1u);
    const auto rows = test_support::spool_rows(*recording.charts[0].rows);
    const auto count = recording.charts[0].rows->rows();
    double previous = -1.0;
    for (std::uint32_t step = 0; step < 16; ++step) {
        // The middle half of the step, clear of its edges.
        const std::uint32_t begin = step * width / 16 + width / 64;
        // At 1809 wide, step 1 covers pixels 141 to 197: 113 + 28 up to, but not including, 226 -
        // 28.
        const std::uint32_t end = (step + 1) * width / 16 - width / 64;
        double sum = 0.0;
        // Two rows are left out at the top and two at the bottom, which is why the mean divides by
        // count - 4: 40 rows give 36.
        for (std::uint64_t y = 2; y + 2 < count; ++y) {
            for (std::uint32_t x = begin; x < end; ++x) sum += rows[y * width + x];
        }
        const double mean = sum / (double(end - begin) * double(count - 4));
        EXPECT_NEAR(mean, step * 17.0, 10.0) << "step " << step;
        // Steps are 17 apart and each may be off by 10, so two neighbours could pass the check
        // above and still be in the wrong order. Starting from -1 lets a first step of exactly 0
        // pass.
        EXPECT_GT(mean, previous) << "step " << step;
        previous = mean;
    }
}

TEST(ChartRecorder, MakesA3000LineChartOneChart) {
    test_support::TempDir dir;
    const std::uint32_t width = host::chart_width(288);
    signals::TransmissionSettings settings = sent_at(240, 288, 10.0);
    // At 240 lines a minute this is 2,000 samples a line for 904 pixels, and 6 million samples for
    // the 12.5 minutes of picture.
    settings.rate_hz = 8'000;
    // Rows past the end of the test chart start again from its top, so any number of lines can be
    // asked for.
    const auto picture = test_support::test_chart_band(width, 0, 3'000);
    const test_support::Recording recording =
        test_support::record({{picture, settings}}, spooled_in(dir));
    ASSERT_EQ(recording.charts.size(), 1u);
    EXPECT_NEAR(static_cast<double>(recording.charts[0].rows->rows()), 3'000.0, 1.0);
    const auto compared = test_support::compare_chart(
        test_support::spool_rows(*recording.charts[0].rows),
        static_cast<std::uint32_t>(recording.charts[0].rows->rows()), *picture);
    EXPECT_GE(compared.agreement, 0.98);
    EXPECT_LT(std::abs(compared.slant), 0.05);
}

// How a chart ends: a plain stop tone, the next chart's start signal with
// no stop before it, the end of the recording part-way through.
TEST(ChartRecorder, EndsAChartAtAPlainStopToneAtTheNextStartAndAtTheEnd) {
    test_support::TempDir dir;
    const std::uint32_t width = host::chart_width(576);
    signals::TransmissionSettings plain_stop = sent_at(120, 576, 10.0);
    plain_stop.stop_signal = signals::StopSignal::plain_tone;
    signals::TransmissionSettings no_stop = sent_at(120, 576, 10.0);
    // With neither stop tone nor black, the next transmission begins straight after the last
    // picture line, so its start signal is the only thing that can end this chart.
    no_stop.stop_ms = 0;
    no_stop.black_ms = 0;
    signals::TransmissionSettings cut_short = sent_at(120, 576, 10.0);
    // The same settings as the chart before, but nothing follows, so the chart is still open when
    // the fixture calls finish with end_of_signal.
    cut_short.stop_ms = 0;
    cut_short.black_ms = 0;
    // The order matters: no_stop needs a chart after it and cut_short must come last.
    const test_support::Recording recording = test_support::record(
        {{test_support::test_chart_band(width, 100, 30), plain_stop},
         {test_support::test_chart_band(width, 200, 30), no_stop},
         {test_support::test_chart_band(width, 300, 30), cut_short}},
        spooled_in(dir));
    ASSERT_EQ(recording.charts.size(), 3u);
    EXPECT_EQ(recording.charts[0].facts.end, host::ChartEnd::stop_signal);
    EXPECT_EQ(recording.charts[1].facts.end, host::ChartEnd::next_start);
    EXPECT_EQ(recording.charts[2].facts.end, host::ChartEnd::end_of_signal);
    for (const host::RecordedChart& chart : recording.charts) {
        EXPECT_NEAR(static_cast<double>(chart.rows->rows()), 30.0, 1.0);
    }
}

// Three charts back to back, each at its own rate and IOC, each found by
// itself.
TEST(ChartRecorder, FindsEachChartsRateAndIocBackToBack) {
    test_support::TempDir dir;
    // The first change is in rate alone, the second in both rate and IOC, so anything carried over
    // from the chart before would show in the facts.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> rates = {{120, 576}, {60, 576}, {120, 288}};
    std::vector<SentChart> sent;
    for (const auto& [lpm, ioc] : rates) {
        sent.push_back({test_support::test_chart_band(host::chart_width(ioc), 500, 40), sent_at(lpm, ioc, 10.0)});
    }
    const test_support::Recording recording = test_support::record(sent, spooled_in(dir));
    ASSERT_EQ(recording.charts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const host::RecordedChart& chart = recording.charts[i];
        EXPECT_EQ(chart.facts.lines_per_minute, rates[i].first) << i;
        EXPECT_EQ(chart.facts.ioc, rates[i].second) << i;
        EXPECT_EQ(chart.facts.end, host::ChartEnd::stop_signal) << i;
        EXPECT_NEAR(static_cast<double>(chart.rows->rows()), 40.0, 1.0) << i;
        const auto compared = test_support::compare_chart(
            test_support::spool_rows(*chart.rows), static_cast<std::uint32_t>(chart.rows->rows()),
            *sent[i].picture);
        EXPECT_GE(compared.agreement, 0.98) << i;
    }
}

// --lpm and --ioc given: phasing is looked for at that rate alone, and the
// IOC holds whatever the start signal says; --bilevel: black or white.
TEST(ChartRecorder, TakesTheRateAndIocGivenAndDrawsBlackAndWhite) {
    test_support::TempDir dir;
    signals::TransmissionSettings settings = sent_at(90, 576, 10.0);
    host::RecorderSettings forced = spooled_in(dir);
    forced.lines_per_minute = 90;
    // The transmission is sent with IOC 576, so the setting and the start signal disagree on
    // purpose, and the width of 904 below shows which one won.
    forced.ioc = 288;
    forced.bilevel = true;
    const test_support::Recording recording = test_support::record(
        {{test_support::test_chart_band(host::chart_width(288), 0, 20), settings}},
        forced);
    ASSERT_EQ(recording.charts.size(), 1u);
    const host::RecordedChart& chart = recording.charts[0];
    EXPECT_EQ(chart.facts.lines_per_minute, 90);
    EXPECT_EQ(chart.facts.ioc, 288u);
    EXPECT_FALSE(chart.facts.ioc_heard);
    EXPECT_EQ(chart.facts.width, 904u);
    const auto rows = test_support::spool_rows(*chart.rows);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](std::uint8_t v) { return v == 0 || v == 255; }));

    // At another rate than the one given, nothing is found.
    const test_support::Recording other = test_support::record(
        {{test_support::test_chart_band(host::chart_width(576), 0, 20), settings}},
        [&] {
            // Built afresh, so IOC and bilevel are back at their defaults and only the rate is
            // forced: lines of 0.5 s are looked for where 0.667 s are sent.
            host::RecorderSettings other_rate = spooled_in(dir);
            other_rate.lines_per_minute = 120;
            return other_rate;
        }());
    EXPECT_TRUE(other.charts.empty());
}

// The facts as the PNG's text and the events name them.
TEST(ChartFacts, ListEveryFactUnderItsName) {
    host::ChartFacts facts;
    facts.start_utc = std::chrono::system_clock::from_time_t(1'797'854'400);  // 2026-12-21 12:00 UTC
    facts.start_seconds = 12.5;
    facts.lines_per_minute = 60;
    facts.ioc = 288;
    facts.ioc_heard = true;
    facts.width = 904;
    facts.lines = 1'234;
    facts.clock_error_ppm = -3.25;
    facts.offset_hz = 40;
    facts.end = host::ChartEnd::next_start;
    std::vector<std::string> texts;
    for (const host::ChartFact& fact : host::chart_facts(facts)) texts.push_back(fact.name + "=" + fact.text());
    // The whole list is compared, so order, names and number formats are all fixed here, and a
    // fact added to chart_facts must be added too. The ioc_heard flag appears as the text of
    // ioc_from.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "start_utc=2026-12-21T12:00:00Z", "start_seconds=12.5", "lines_per_minute=60",
                         "ioc=288", "ioc_from=start_signal", "width=904", "lines=1234",
                         "clock_error_ppm=-3.25", "offset_hz=40", "end=next_start"}));
}

}  // namespace
