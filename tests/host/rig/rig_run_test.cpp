// The radio tuned in a run: --rigctld with a recording placed before two
// listed broadcasts, received as fast as the host goes, the dummy rig
// tuned for each in the recording's own time; a KiwiSDR retuned instead.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "support/background.h"
#include "support/fake_kiwi.h"
#include "support/fax_recordings.h"
#include "support/rigctld.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;

// The two frequencies change over at 0605, between the broadcasts, so First belongs on 8040 kHz
// and Second on 12000 kHz, and the radio has to move.
constexpr const char* k_schedule = R"json({"stations": [{
  "name": "Test Station", "call": "TST",
  "frequencies": [{"khz": 8040, "hours": "0000-0605"}, {"khz": 12000, "hours": "0605-2400"}],
  "broadcasts": [{"time": "0600", "contents": "First", "duration": 5},
                 {"time": "0610", "contents": "Second", "duration": 5}]}]})json";

TEST(RigRun, TunesTheRadioForEachListedBroadcastInTheRecordingsTime) {
    const TempDir dir;
    std::ofstream(dir / "schedule.json") << k_schedule;
    // The recording is made by the project's own tool, and its exit status is asserted because the
    // run below has nothing to play without it.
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
    // Tuning comes a minute before the broadcast, so 0610 gives 06:09:00. The dial stands 1.9 kHz
    // below the listed frequency in USB: 12000 - 1.9 = 11998.1.
    EXPECT_NE(result.out.find("2026-12-21T06:09:00Z tuned for TST 0610 Second on 12000 kHz: dial 11998.1 kHz USB\n"),
              std::string::npos)
        << result.out;
    // The frequency is read back from the daemon by a separate client, so the test does not rest
    // on the program's own message. It answers in hertz, and holds the second broadcast's dial
    // because that was tuned last.
    const auto read = test_support::run_program("/usr/bin/rigctl", {"-m", "2", "-r", rig.address(), "f"});
    EXPECT_EQ(read.out, "11998100\n");
}

// The port is picked as a free one, so nothing should answer there. It differs from run to run,
// and the expected message is therefore matched only up to the port.
TEST(RigRun, ARadioThatCannotBeReachedStopsTheRunBeforeItStarts) {
    const TempDir dir;
    std::ofstream(dir / "schedule.json") << k_schedule;
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "demo", "--autosave", dir.path().string(), "--schedule",
         (dir / "schedule.json").string(), "--station",
         "TST", "--rigctld", "127.0.0.1:" + std::to_string(test_support::free_tcp_port())});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("velmoranth: cannot open the radio at 127.0.0.1:"), std::string::npos) << result.err;
}

// The refusal is about the combination of options, so no daemon is started for the address given.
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

namespace {

using namespace std::chrono_literals;

TEST(RigRun, AKiwiSdrIsRetunedForTheStationsBroadcastInsteadOfARadio) {
    const TempDir dir;
    // A broadcast on the air now, on 4610 kHz, where the receiver is not.
    const std::time_t now = std::time(nullptr);
    // The schedule is in UTC, so the current time is broken down as UTC and not as the machine's
    // local time.
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Room for the four digits of hour and minute and the closing null.
    char minute[8];
    std::strftime(minute, sizeof minute, "%H%M", &utc);
    // The broadcast starts in the current minute and lasts 30, far longer than the wait below, and
    // its frequency has no hours, so it holds at whatever time the test runs.
    std::ofstream(dir / "schedule.json") << R"({"stations": [{"name": "Test", "call": "TST",
        "frequencies": [{"khz": 4610}], "broadcasts": [{"time": ")" << minute << R"(", "duration": 30}]}]})";
    test_support::FakeKiwi kiwi({test_support::transmission_samples(1, 20, test_support::short_transmission(12'000)),
                                 test_support::FakeKiwi::Behaviour::stream});
    std::filesystem::create_directory(dir / "saves");
    // Run in the background so that the test can watch what the receiver is sent meanwhile. The
    // signal names 8681, not 4610, so a change to the broadcast's frequency can only come from the
    // schedule.
    test_support::Background run({"--display", "headless", "--signal",
                                  "kiwi:127.0.0.1:" + std::to_string(kiwi.port()) + ":8681", "--autosave",
                                  (dir / "saves").string(), "--schedule", (dir / "schedule.json").string(),
                                  "--station", "TST"});
    // The whole message is matched, passband included, with the frequency in kHz to three
    // decimals: 4610 - 1.9 = 4608.100.
    const auto retuned = [&] {
        for (const std::string& message : kiwi.received()) {
            if (message == "SET mod=usb low_cut=300 high_cut=2700 freq=4608.100") return true;
        }
        return false;
    };
    // Looks every 50 ms and leaves as soon as the message is there; after 30 s it gives up, and
    // the check after the stop reports the failure. The steady clock keeps a change of system time
    // from altering the wait.
    for (auto give_up = std::chrono::steady_clock::now() + 30s; !retuned() && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(50ms);
    }
    run.stop();
    EXPECT_TRUE(retuned()) << run.err();
    // The match starts at the Z that ends the time stamp, since the time itself varies. This
    // schedule gives the broadcast no contents, and the message says chart in their place.
    EXPECT_NE(run.err().find("Z tuned for TST " + std::string(minute) + " chart on 4610 kHz: dial 4608.1 kHz USB\n"),
              std::string::npos)
        << run.err();
}

// Neither the receiver's port nor the empty schedule has to work, because the expected error is
// about giving the two options together.
TEST(RigRun, AKiwiSdrTakesNoRadioBeside) {
    const auto result = test_support::run_velmoranth(
        {"--signal", "kiwi:127.0.0.1:1:8681", "--schedule", "/dev/null", "--station", "TST", "--rigctld", "127.0.0.1:4532"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("--signal kiwi: is tuned itself"), std::string::npos) << result.err;
}

}  // namespace
