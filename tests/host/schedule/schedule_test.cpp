// Broadcast schedules: reading both formats, what comes next, and which
// listed broadcast a chart belongs to.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/schedule/chart_name.h"
#include "host/schedule/schedule.h"
#include "host/schedule/schedule_files.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;

// Two stations: one whose frequencies change with the hours, one on LSB
// whose broadcast runs across midnight.
constexpr const char* k_two_stations = R"({
  "stations": [
    {
      "name": "Northwood, United Kingdom", "call": "GYA",
      "frequencies": [
        {"khz": 2618.5, "hours": "1800-0600"},
        {"khz": 4610},
        {"khz": 11086.5, "hours": ["0600-1800"]}
      ],
      "broadcasts": [
        {"time": "0600", "contents": "Surface analysis", "valid": "00", "area": "North Atlantic", "duration": 12},
        {"time": "1800", "contents": "Sea state", "lpm": 120, "ioc": 576, "duration": 12},
        {"time": "2350", "contents": "Surface prognosis T+24", "duration": 20}
      ]
    },
    {
      "name": "Kyodo News, Japan", "call": "JJC", "sideband": "lsb",
      "frequencies": [{"khz": 16971}],
      "broadcasts": [
        {"time": "0005", "contents": "Press chart", "lpm": 60, "ioc": 288, "duration": 20}
      ]
    }
  ]
})";

host::UtcTime at(const char* text) { return *host::parse_utc_time(text); }

// Parsed anew at each call, so a test may alter its schedule without touching another's. The file
// name is just a label here; the text comes from the constant.
host::Schedule two_stations() { return host::parse_schedule_json(k_two_stations, "two.json"); }

// One run of the board: the time it is asked at, the station if one is chosen, and what its first
// lines must hold.
struct NextCase {
    const char* name;
    const char* now;
    // Whole arguments, the option and its value, appended as they are; empty lists both stations.
    // A station answers to its call in either case ("gya") or to the start of its name ("Kyodo
    // News").
    std::vector<std::string> station;  // --station NAME, if any
    // The board's first lines after the heading, each a part of its line
    // with single spaces between the columns.
    std::vector<std::string> first_lines;
};

// Found by googletest through the argument's namespace, so a failing case is reported by its name
// and not as raw bytes.
void PrintTo(const NextCase& c, std::ostream* out) { *out << c.name; }

class Departures : public testing::TestWithParam<NextCase> {};

// Runs the program itself on a schedule file and compares the board it prints.
TEST_P(Departures, ListsTheComingBroadcastsWithTheirFrequencyAndDial) {
    const NextCase& c = GetParam();
    TempDir dir;
    {
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before the program reads it.
        std::ofstream(dir / "two.json") << k_two_stations;
    }
    // A fixed --now keeps the board the same whatever the real date.
    std::vector<std::string> args{"--next", "--schedule", (dir / "two.json").string(), "--now", c.now};
    args.insert(args.end(), c.station.begin(), c.station.end());
    const auto result = test_support::run_velmoranth(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream out(result.out);
    // The columns are as wide as their widest entry: compared with single spaces.
    for (std::string line; std::getline(out, line);) {
        lines.push_back(std::regex_replace(line, std::regex(" +"), " "));
    }
    // Two lines stand before the broadcasts, the heading and the column titles. A fatal check,
    // since the lines are indexed below.
    ASSERT_GE(lines.size(), c.first_lines.size() + 2) << result.out;
    EXPECT_EQ(lines[1].rfind("UTC", 0), 0u) << result.out;
    for (std::size_t i = 0; i < c.first_lines.size(); ++i) {
        EXPECT_NE(lines[2 + i].find(c.first_lines[i]), std::string::npos)
            << "line " << i << " of\n" << result.out;
    }
}

// The board shows the first listed frequency on the air when the broadcast begins. Hours include
// their start and not their end: at 0600 2618.5 kHz has just gone off and 4610 is shown, at 1800
// it is back and comes first. The dial is 1.9 kHz below on USB and above on LSB. Time left is
// rounded up to a minute: from 17:59:30 to 18:00 is 1 min, and to 23:50 is 5 h 51. Where speed and
// index are left out, 120/576 is shown.
INSTANTIATE_TEST_SUITE_P(
    Schedule, Departures,
    testing::Values(
        // Before midnight: the night frequency, then the next day's first broadcasts.
        NextCase{"BeforeMidnight", "2026-12-21T23:40Z", {},
                 {"12-21 23:50 10 min GYA 2618.5 2616.6 USB 120/576 Surface prognosis T+24",
                  "12-22 00:05 25 min JJC 16971 16972.9 LSB 60/288 Press chart",
                  "12-22 06:00 6 h 20 GYA 4610 4608.1 USB 120/576 Surface analysis, valid 00, North Atlantic"}},
        // Across midnight: the broadcast begun yesterday is still on the air.
        NextCase{"AcrossMidnight", "2026-12-22T00:02Z", {},
                 {"12-21 23:50 on air", "12-22 00:05 3 min JJC", "12-22 06:00"}},
        // At the hour a frequency goes off the air and another comes on.
        NextCase{"FrequenciesByHour", "2026-12-22T17:59:30Z", {"--station", "gya"},
                 {"12-22 18:00 1 min GYA 2618.5 2616.6 USB 120/576 Sea state",
                  "12-22 23:50 5 h 51 GYA 2618.5", "12-23 06:00 12 h 01 GYA 4610"}},
        NextCase{"OneStationByName", "2026-12-22T01:00Z", {"--station", "Kyodo News"},
                 {"12-23 00:05 23 h 05 JJC 16971 16972.9 LSB 60/288 Press chart"}}),
    [](const testing::TestParamInfo<NextCase>& case_info) { return std::string(case_info.param.name); });

TEST(Departures, AnUnknownStationIsNamedWithThoseThereAre) {
    TempDir dir;
    {
        std::ofstream(dir / "two.json") << k_two_stations;
    }
    // No --now is needed: the station is refused whatever the time.
    const auto result = test_support::run_velmoranth(
        {"--next", "--schedule", (dir / "two.json").string(), "--station", "NMC"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("no station \"NMC\" in the schedule; it has GYA, JJC"), std::string::npos) << result.err;
}

// A schedule text that must not be read, with a part of the error it must give. The text is a
// std::string because several are put together by one_broadcast.
struct BadSchedule {
    const char* name;
    std::string text;
    const char* message;
};

void PrintTo(const BadSchedule& c, std::ostream* out) { *out << c.name; }

class BadSchedules : public testing::TestWithParam<BadSchedule> {};

// Each text must end in a ScheduleError that contains the expected part; an exception of another
// type is not caught here and fails the test.
TEST_P(BadSchedules, AreRefusedSayingWhere) {
    try {
        const std::string& text = GetParam().text;
        // The first character picks the parser, so an XML case must begin with its tag and no text
        // may be empty.
        if (text.front() == '<') {
            host::parse_weatherfax_xml(text, "s");
        } else {
            host::parse_schedule_json(text, "s");
        }
        FAIL() << "accepted";
    } catch (const host::ScheduleError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// Wraps the fields, given as JSON members without braces, in the one broadcast of station N. Its
// single frequency is on from 0600 to 1800, so a case at 0700 is refused for its other field and
// one at 1900 for having no frequency.
std::string one_broadcast(const std::string& fields) {
    return R"({"stations": [{"name": "N", "frequencies": [{"khz": 4610, "hours": "0600-1800"}], "broadcasts": [{)" +
           fields + "}]}]}";
}

INSTANTIATE_TEST_SUITE_P(
    Schedule, BadSchedules,
    testing::Values(
        BadSchedule{"NotJson", "{\"stations\": [", "s: not valid JSON"},
        BadSchedule{"UnknownField", one_broadcast(R"("time": "0700", "durration": 10)"),
                    "s: station \"N\" broadcast 0700: unknown field \"durration\""},
        BadSchedule{"TimeOfDay", one_broadcast(R"("time": "2460")"), "\"time\" is HHMM (UTC)"},
        BadSchedule{"Ioc", one_broadcast(R"("time": "0700", "ioc": 352)"), "\"ioc\" is 576 or 288"},
        BadSchedule{"OffTheAir", one_broadcast(R"("time": "1900")"),
                    "station \"N\" broadcast 1900: no frequency is on the air then"},
        BadSchedule{"Hours", R"({"stations": [{"name": "N", "frequencies": [{"khz": 4610, "hours": "6-18"}]}]})",
                    "hours are \"HHMM-HHMM\""},
        BadSchedule{"NotXml", "<OCPNWeatherFaxSchedules><Station Name=\"A\">", "s: line 1: not valid XML"},
        BadSchedule{"OtherXml", "<rss/>", "expected <OCPNWeatherFaxSchedules>"},
        BadSchedule{"XmlFrequency",
                    "<OCPNWeatherFaxSchedules>\n<Station Name=\"A\">\n<Frequency khz=\"4610,8O40\"/>"
                    "</Station></OCPNWeatherFaxSchedules>",
                    "s: line 3: khz lists kHz separated by commas, not \"8O40\""}),
    [](const testing::TestParamInfo<BadSchedule>& case_info) { return std::string(case_info.param.name); });

TEST(WeatherFaxXml, IsImportedOneBroadcastPerTimeOnAllItsFrequencies) {
    // Times and groups as the plugin's file has them: a broadcast listed
    // in two Frequency elements, durations left out.
    const char* xml = R"xml(<?xml version="1.0" encoding="utf-8" ?>
<OCPNWeatherFaxSchedules>
  <Station Name="Cape Naval, South Africa">
    <Frequency khz="4014,7508">
      <Map Time="0500" Contents="SURFACE ANALYSIS(SHIPPING)" Valid="00" Area="ASXX" />
      <!-- a comment -->
      <Map Time="0510" Contents="SURFACE PROGNOSES" Valid="00" Duration="5" />
      <Map Time="2350" Contents="LATE CHART" />
    </Frequency>
    <Frequency khz="13538">
      <Map Time="0500" Contents="SURFACE ANALYSIS(SHIPPING)" />
      <Map Time="1200" Contents="NOON CHART" />
    </Frequency>
    <Area Name="ASXX" Description="1:20,000 Lambert" lat1="60S" lat2="0S" lon1="50W" lon2="90E" />
  </Station>
</OCPNWeatherFaxSchedules>)xml";
    // Five Map elements give four broadcasts: the two at 0500 become one. The result is in order
    // of time, so 1200 comes before 2350 although the file has it last.
    const host::Schedule schedule = host::parse_weatherfax_xml(xml, "WeatherFaxSchedules.xml");
    ASSERT_EQ(schedule.stations.size(), 1u);
    const host::Station& station = schedule.stations[0];
    // The XML gives no call, so the name up to its comma serves as one.
    EXPECT_EQ(station.call, "Cape Naval");
    ASSERT_EQ(station.broadcasts.size(), 4u);
    const host::Broadcast& analysis = station.broadcasts[0];
    EXPECT_EQ(analysis.minute, 5 * 60);
    // Frequencies of both elements, in file order and turned from kHz into Hz.
    EXPECT_EQ(analysis.frequencies_hz, (std::vector<std::int64_t>{4014000, 7508000, 13538000}));
    // The area's code is replaced by its description and corners, although the Area element comes
    // after the Map that names it. The second 0500 entry has neither area nor validity and does
    // not clear the first's.
    EXPECT_EQ(analysis.area, "ASXX: 1:20,000 Lambert (60S 0S 50W 90E)");
    EXPECT_EQ(analysis.valid, "00");
    // A duration left out is the gap to the next broadcast, capped at 30 minutes: 0500 to 0510 is
    // 10, while 1200 to 2350 is far over and becomes 30. One that is given, such as the 5 at 0510,
    // is kept.
    EXPECT_EQ(analysis.duration_minutes, 10) << "the first duration left out runs to the next broadcast";
    EXPECT_EQ(station.broadcasts[1].duration_minutes, 5);
    EXPECT_EQ(station.broadcasts[2].duration_minutes, 30) << "no longer than a chart takes";
    EXPECT_EQ(station.broadcasts[3].minute, 23 * 60 + 50);
    EXPECT_EQ(station.broadcasts[3].duration_minutes, 30) << "to 0500 across midnight, at most 30";
}

// A chart's start and what else is known of it, with the file stem of the broadcast it should be
// matched to. Without a tuned frequency, in Hz, the time and station alone decide.
struct ChartCase {
    const char* name;
    const char* start;
    std::optional<std::int64_t> tuned_hz;
    const char* station;  // "" for any
    const char* stem;     // "" for no listed broadcast
};

void PrintTo(const ChartCase& c, std::ostream* out) { *out << c.name; }

class ChartsBroadcast : public testing::TestWithParam<ChartCase> {};

TEST_P(ChartsBroadcast, IsTheListedOneTheChartBeganIn) {
    const ChartCase& c = GetParam();
    const host::Schedule schedule = two_stations();
    // Points into the local schedule, which must outlive the call below; null lets both stations
    // compete.
    const host::Station* only = *c.station ? &host::find_station(schedule, c.station) : nullptr;
    const auto found = host::broadcast_at(schedule, at(c.start), only, c.tuned_hz);
    if (*c.stem == '\0') {
        EXPECT_FALSE(found) << host::broadcast_stem(*found);
    } else {
        // Fatal, because the next line dereferences the result.
        ASSERT_TRUE(found);
        EXPECT_EQ(host::broadcast_stem(*found), c.stem);
    }
}

// A chart may begin up to two minutes early and must begin before the broadcast's end: for 0600
// lasting 12 minutes, 05:58:00 counts, 05:57:59 and 06:12:00 do not. At 00:04 two broadcasts fit;
// 0005 is a minute off and 2350 is 14, so the nearer wins unless the tuned frequency says
// otherwise. At 06:01 2618.5 kHz is off the air, so that tuning matches nothing. The stem is dated
// by the broadcast's start, not the chart's.
INSTANTIATE_TEST_SUITE_P(
    Schedule, ChartsBroadcast,
    testing::Values(
        ChartCase{"OnTime", "2026-12-21T06:00:20Z", {}, "", "20261221-0600Z_GYA_Surface-analysis"},
        ChartCase{"EarlyByTwoMinutes", "2026-12-21T05:58:00Z", {}, "", "20261221-0600Z_GYA_Surface-analysis"},
        ChartCase{"TooEarly", "2026-12-21T05:57:59Z", {}, "", ""},
        ChartCase{"AfterItsEnd", "2026-12-21T06:12:00Z", {}, "", ""},
        ChartCase{"YesterdaysAcrossMidnight", "2026-12-22T00:03:00Z", {}, "GYA",
                  "20261221-2350Z_GYA_Surface-prognosis-T-24"},
        ChartCase{"NearestOfTwo", "2026-12-22T00:04:00Z", {}, "", "20261222-0005Z_JJC_Press-chart"},
        ChartCase{"TunedFrequencyDecides", "2026-12-22T00:04:00Z", 2618500, "",
                  "20261221-2350Z_GYA_Surface-prognosis-T-24"},
        ChartCase{"OffTheTunedFrequency", "2026-12-21T06:01:00Z", 2618500, "", ""}),
    [](const testing::TestParamInfo<ChartCase>& case_info) { return std::string(case_info.param.name); });

TEST(ChartsBroadcast, TwoStationsAtOnceWithNothingToTellThemApartGiveNone) {
    host::Schedule schedule = two_stations();
    // Moves the second station's broadcast to 0600, the same minute as the first's, so nearness
    // cannot choose between them. None is given rather than either one, until the station is
    // named.
    schedule.stations[1].broadcasts[0].minute = 6 * 60;
    EXPECT_FALSE(host::broadcast_at(schedule, at("2026-12-21T06:01:00Z")));
    EXPECT_TRUE(host::broadcast_at(schedule, at("2026-12-21T06:01:00Z"), &schedule.stations[1]));
}

TEST(ChartName, ContentsAreMadeSafeForAFileName) {
    // A run of other characters becomes one dash, and none is left at either end: the closing
    // bracket here and the leading dots and slashes below vanish.
    EXPECT_EQ(host::file_name_part("SURFACE ANALYSIS(SHIPPING)"), "SURFACE-ANALYSIS-SHIPPING");
    EXPECT_EQ(host::file_name_part("../../etc/passwd"), "etc-passwd");
    // Exactly 48 characters, so it is kept whole. The next would be 49 with its last word, which
    // is dropped entirely, leaving 44.
    EXPECT_EQ(host::file_name_part("48/72HR SURFACE PRESSURE, PRECIPITATION PROGNOSIS"),
              "48-72HR-SURFACE-PRESSURE-PRECIPITATION-PROGNOSIS");
    EXPECT_EQ(host::file_name_part("24HR SURFACE PRESSURE, WIND, FOG, ICING, SEA ICE PROG"),
              "24HR-SURFACE-PRESSURE-WIND-FOG-ICING-SEA-ICE") << "cut at a word, at most 48";
    // Bytes outside ASCII are not kept, so the part can come out empty and a caller has to allow
    // for that.
    EXPECT_EQ(host::file_name_part("\xD0\x9F\xD1\x80\xD0\xBE"), "");
}

}  // namespace
