// Charts named for what they are: a recording placed at a listed time
// (--recorded-at) and saved unattended with a schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/gallery/png_text.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;

// Plays one generated recording through the headless program with --autosave and a schedule, and
// checks that the saved files take their name and facts from the listed broadcast. recording()
// makes the WAV on first use, and each test writes this schedule into a folder of its own.
// --recorded-at decides which broadcast the same audio falls on, so the cases differ only in that
// time, the options and the expected stem. The 1800 entry's contents are 60 As, a space and 240
// Bs, far too long for a file name.
const std::string k_schedule = R"json({"stations": [
  {"name": "Northwood, United Kingdom", "call": "GYA", "frequencies": [{"khz": 4610}],
   "broadcasts": [{"time": "0600", "contents": "Surface analysis (North Atlantic)", "duration": 15}]},
  {"name": "Kyodo News, Japan", "call": "JJC", "frequencies": [{"khz": 16971}],
   "broadcasts": [{"time": "1200", "contents": "Press chart", "duration": 20},
                  {"time": "1800", "contents": ")json" + std::string(60, 'A') + " " + std::string(240, 'B') +
                                    R"json(", "duration": 20}]}]})json";

// One test chart: its start signal ends about 5 s, its picture begins
// about 15 s into the recording.
const std::filesystem::path& recording() {
    // Static, so the folder and the WAV last until the process ends and later tests reuse them.
    static const TempDir dir;
    static const std::filesystem::path wav = dir / "chart.wav";
    // If the generator left no file, the next call tries again.
    if (!std::filesystem::exists(wav)) {
        const auto made = test_support::run_program(MAKE_FAX_WAV_BINARY,
                                                    {"--phasing", "10", "--black", "3", "--test-chart", wav.string()});
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(made.exit_status, 0) << made.err;
    }
    return wav;
}

struct NamedCase {
    const char* name;
    const char* recorded_at;
    std::vector<std::string> more;  // further options
    const char* stem;               // of the files saved
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const NamedCase& c, std::ostream* out) { *out << c.name; }

class NamedCharts : public testing::TestWithParam<NamedCase> {};

TEST_P(NamedCharts, AreSavedUnderTheListedBroadcastsName) {
    const NamedCase& c = GetParam();
    const TempDir dir;
    std::ofstream(dir / "schedule.json") << k_schedule;
    // Made before the run and kept apart from schedule.json, so that the listing below sees
    // nothing but what the program saved.
    std::filesystem::create_directory(dir / "saves");
    std::vector<std::string> args{"--display", "headless", "--signal", "wav:" + recording().string(), "--autosave",
                                  (dir / "saves").string(), "--schedule", (dir / "schedule.json").string(),
                                  "--recorded-at", c.recorded_at};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto result = test_support::run_velmoranth(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "saves")) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. Sorted, "-receiver.png" comes before ".png" because '-'
    // precedes '.' in ASCII, and the expected list is written in that order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(c.stem) + "-receiver.png", std::string(c.stem) + ".png",
                                               std::string(c.stem) + ".tif"}));
    EXPECT_NE(result.out.find("saved " + (dir / "saves" / c.stem).string() + ".png"), std::string::npos)
        << result.out;
}

// A recording begun at 05:59:50 has its chart start near 05:59:56, yet it is named for the 0600
// broadcast, with spaces turned to hyphens and the brackets dropped. With --station JJC the same
// audio matches nothing, since 0600 is listed for GYA alone, and the name falls back to the
// chart's own start, 055956.
INSTANTIATE_TEST_SUITE_P(
    Schedule, NamedCharts,
    testing::Values(
        NamedCase{"AtAListedTime", "2026-12-21T05:59:50Z", {}, "20261221-0600Z_GYA_Surface-analysis-North-Atlantic"},
        NamedCase{"ByTheChosenStation", "2026-12-21T11:59:50Z", {"--station", "JJC"}, "20261221-1200Z_JJC_Press-chart"},
        // A 300-character contents cut at 48, so that every name of the set fits the folder.
        NamedCase{"LongContentsCut", "2026-12-21T17:59:50Z", {}, "20261221-1800Z_JJC_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        // The charts' start, about 5 s in, by the recording's clock.
        NamedCase{"OutsideEveryListedTime", "2026-12-21T03:15:00Z", {}, "20261221-031506Z"},
        NamedCase{"OfAnotherStation", "2026-12-21T05:59:50Z", {"--station", "JJC"}, "20261221-055956Z"}),
    [](const testing::TestParamInfo<NamedCase>& case_info) { return std::string(case_info.param.name); });

TEST(NamedCharts, CarryTheListedBroadcastsFactsInTheirPngAndSavedEvent) {
    const TempDir dir;
    std::ofstream(dir / "schedule.json") << k_schedule;
    std::filesystem::create_directory(dir / "saves");
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "wav:" + recording().string(), "--autosave", (dir / "saves").string(),
         "--schedule", (dir / "schedule.json").string(), "--recorded-at", "2026-12-21T05:59:50Z", "--events",
         (dir / "events.jsonl").string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto texts = host::read_png_text(dir / "saves" / "20261221-0600Z_GYA_Surface-analysis-North-Atlantic.png");
    // Valid and area are not in the schedule, but their entries are still expected, with empty
    // text. Each pair must match in both key and value.
    const std::vector<std::pair<std::string, std::string>> listed{
        {"station", "Northwood, United Kingdom"}, {"call", "GYA"}, {"frequency_khz", "4610"},
        {"contents", "Surface analysis (North Atlantic)"}, {"valid", ""}, {"area", ""},
        {"listed", "2026-12-21T06:00:00Z"}};
    for (const auto& fact : listed) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), fact), texts.end()) << fact.first;
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::pair<std::string, std::string>{"lines_per_minute", "120"}),
              texts.end())
        << "beside the chart's own";
    std::ifstream events(dir / "events.jsonl");
    nlohmann::json saved;
    for (std::string line; std::getline(events, line);) {
        const auto event = nlohmann::json::parse(line);
        // The last saved event wins. If there is none, `saved` stays null, and the lookups below
        // give null and fail their comparisons instead of throwing.
        if (event["event"] == "saved") saved = event;
    }
    EXPECT_EQ(saved["call"], "GYA");
    // A number in the event, where the PNG carries the same frequency as the text "4610".
    EXPECT_EQ(saved["frequency_khz"], 4610.0);
    // The broadcast's listed time, not the chart's start a few seconds before it.
    EXPECT_EQ(saved["listed"], "2026-12-21T06:00:00Z");
    EXPECT_EQ(saved["chart_lines_per_minute"], 120.0);
}

}  // namespace
