// --rigctld in a run: a recording placed before two listed broadcasts,
// received as fast as the host goes; the dummy rig is tuned for each in
// the recording's own time.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/rigctld.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;

constexpr const char* k_schedule = R"json({"stations": [{
  "name": "Test Station", "call": "TST",
  "frequencies": [{"khz": 8040, "hours": "0000-0605"}, {"khz": 12000, "hours": "0605-2400"}],
  "broadcasts": [{"time": "0600", "contents": "First", "duration": 5},
                 {"time": "0610", "contents": "Second", "duration": 5}]}]})json";

TEST(RigRun, TunesTheRadioForEachListedBroadcastInTheRecordingsTime) {
    const TempDir dir;
    std::ofstream(dir / "schedule.json") << k_schedule;
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--phasing", "10", "--black", "3", "--test-chart", (dir / "c.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    std::filesystem::create_directory(dir / "saves");
    const test_support::Rigctld rig;
    // 13 minutes of recording from 05:59:30: the first broadcast is due at
    // once, the second at 06:09 by the recording's clock.
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "wav:" + (dir / "c.wav").string(), "--autosave",
         (dir / "saves").string(), "--schedule", (dir / "schedule.json").string(), "--station", "TST",
         "--recorded-at", "2026-12-21T05:59:30Z", "--rigctld", rig.address()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("2026-12-21T06:09:00Z tuned for TST 0610 Second on 12000 kHz: dial 11998.1 kHz USB\n"),
              std::string::npos)
        << result.out;
    const auto read = test_support::run_program("/usr/bin/rigctl", {"-m", "2", "-r", rig.address(), "f"});
    EXPECT_EQ(read.out, "11998100\n");
}

TEST(RigRun, ARadioThatCannotBeReachedStopsTheRunBeforeItStarts) {
    const TempDir dir;
    std::ofstream(dir / "schedule.json") << k_schedule;
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "demo", "--autosave", dir.path().string(), "--schedule",
         (dir / "schedule.json").string(), "--station",
         "TST", "--rigctld", "127.0.0.1:" + std::to_string(test_support::free_loopback_port())});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("velmoranth: cannot open the radio at 127.0.0.1:"), std::string::npos) << result.err;
}

TEST(RigRun, AScriptedRunThatWouldTuneNothingIsRefused) {
    const TempDir dir;
    std::ofstream(dir / "schedule.json") << k_schedule;
    const auto result = test_support::run_velmoranth({"--display", "headless", "--keys", "wait 1", "--schedule",
                                                      (dir / "schedule.json").string(), "--station", "TST",
                                                      "--rigctld", "127.0.0.1:4532"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("a scripted headless run tunes no radio"), std::string::npos) << result.err;
}

}  // namespace
