// The radio tuned on time: hamlib's dummy rig behind rigctld, a day of
// listed broadcasts passed through in virtual time, the radio's frequency
// read back by rigctl at each.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/cli/station_options.h"
#include "host/rig/tuner.h"
#include "host/schedule/schedule_files.h"
#include "support/rigctld.h"
#include "support/runner.h"

namespace {

using namespace std::chrono_literals;

// A day's broadcasts on frequencies that change with the hours.
constexpr const char* k_day = R"({"stations": [{
  "name": "Test Station", "call": "TST",
  "frequencies": [
    {"khz": 3000, "hours": "2200-0600"},
    {"khz": 8040, "hours": "0600-1200"},
    {"khz": 12000.5, "hours": ["1200-2200"]}
  ],
  "broadcasts": [
    {"time": "0000", "contents": "Midnight", "duration": 20},
    {"time": "0600", "contents": "Morning", "duration": 15},
    {"time": "0615", "contents": "Right after", "duration": 15},
    {"time": "1200", "contents": "Noon", "duration": 15},
    {"time": "2330", "contents": "Late", "duration": 15}
  ]}]})";

// For times known to parse: the result is dereferenced unchecked.
host::UtcTime at(const char* text) { return *host::parse_utc_time(text); }

// What the radio reports: its frequency in Hz and its mode.
std::string read_back(const test_support::Rigctld& rig) {
    // Model 2 is hamlib's network client, so this asks the daemon itself over a connection of its
    // own, and not the tuner under test. The f command gives the frequency and m the mode.
    const auto result = test_support::run_program("/usr/bin/rigctl", {"-m", "2", "-r", rig.address(), "f", "m"});
    std::istringstream lines(result.out);
    std::string frequency, mode;
    // Extraction splits at whitespace and leaves the passband width, which m prints after the
    // mode, unread. With no output both strings stay empty and the result is a single space.
    lines >> frequency >> mode;
    return frequency + " " + mode;
}

// The order of the members matters: rigctld must be up before the radio is opened at its address,
// and the tuner is handed both the radio and the log. Destruction runs the other way, the tuner
// first.
struct Day {
    test_support::Rigctld rig;
    std::ostringstream log;
    std::unique_ptr<host::Radio> radio = host::open_hamlib_radio(host::k_rigctld_model, rig.address());
    host::Tuner tuner;
    explicit Day(const char* schedule_text)
        : tuner(host::parse_schedule_json(schedule_text, "day.json").stations.front(), {}, *radio,
                host::Tuner::Answers::on_own_thread, log) {}

    // Moves the virtual clock to the time given, then asks the daemon. Answers come on a thread of
    // their own, so without the wait the read-back could overtake the tuning.
    std::string radio_at(const char* time) {
        tuner.advance_to(at(time));
        tuner.wait_until_answered();
        return read_back(rig);
    }
};

TEST(Tuner, TunesTheDummyRigAMinuteBeforeEachListedBroadcastOfADay) {
    Day day(k_day);
    // Begun at 00:30: the midnight chart has ended, nothing is due yet.
    EXPECT_EQ(day.radio_at("2026-12-21T00:30:00Z"), "145000000 FM") << "the dummy rig's own setting";
    // The dial 1.9 kHz below each broadcast's frequency of the hour.
    EXPECT_EQ(day.radio_at("2026-12-21T05:58:59Z"), "145000000 FM");
    // The frequency is the one for the broadcast's own hour, not for the minute of tuning: at
    // 05:59 3000 kHz is still listed, yet 8040 is taken for 0600. 8040 - 1.9 = 8038.1 kHz, read
    // back as 8038100 Hz.
    EXPECT_EQ(day.radio_at("2026-12-21T05:59:00Z"), "8038100 USB");
    EXPECT_EQ(day.radio_at("2026-12-21T11:58:59Z"), "8038100 USB");
    EXPECT_EQ(day.radio_at("2026-12-21T11:59:00Z"), "11998600 USB");
    EXPECT_EQ(day.radio_at("2026-12-21T23:29:00Z"), "2998100 USB");
    // The dial already stood here for the 2330 broadcast, so the read-back cannot tell the two
    // apart; the log line for 0000 does.
    EXPECT_EQ(day.radio_at("2026-12-21T23:59:00Z"), "2998100 USB") << "the next day's midnight chart";
    const std::string log = day.log.str();
    EXPECT_NE(log.find("2026-12-21T05:59:00Z tuned for TST 0600 Morning on 8040 kHz: dial 8038.1 kHz USB\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("2026-12-21T11:59:00Z tuned for TST 1200 Noon on 12000.5 kHz: dial 11998.6 kHz USB\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("2026-12-21T23:59:00Z tuned for TST 0000 Midnight on 3000 kHz"), std::string::npos) << log;
}

TEST(Tuner, ARunBegunDuringABroadcastTunesForItAtOnceAndOnLsb) {
    std::string lsb = k_day;
    // The 13 characters replaced are the call field, put back with a sideband after it. On LSB the
    // dial lies above the frequency: 12000.5 + 1.9 = 12002.4 kHz.
    lsb.replace(lsb.find("\"call\": \"TST\""), 13, "\"call\": \"TST\", \"sideband\": \"lsb\"");
    Day day(lsb.c_str());
    EXPECT_EQ(day.radio_at("2026-12-21T12:10:00Z"), "12002400 LSB");
}

TEST(Tuner, AfterAJumpOfTheClockOnlyTheLatestBroadcastDueIsTunedFor) {
    Day day(k_day);
    // Starts the clock where nothing is due. The jump to 06:20 then passes both 0600, over at
    // 06:15, and 0615, which runs to 06:30. Both use 8040 kHz, so it takes the log to show which
    // was tuned for.
    day.radio_at("2026-12-21T05:00:00Z");
    EXPECT_EQ(day.radio_at("2026-12-21T06:20:00Z"), "8038100 USB");
    const std::string log = day.log.str();
    EXPECT_EQ(log.find("Morning"), std::string::npos) << log;
    EXPECT_NE(log.find("tuned for TST 0615 Right after"), std::string::npos) << log;
}

TEST(Tuner, ARigctldThatWentAwayIsSaidAndReachedAgainWhenBack) {
    Day day(k_day);
    day.radio_at("2026-12-21T05:00:00Z");
    // Kept so that the second daemon can listen where the radio was opened.
    const int port = day.rig.port();
    day.rig.stop();
    day.radio_at("2026-12-21T05:59:00Z");
    EXPECT_NE(day.log.str().find("2026-12-21T05:59:00Z could not tune for TST 0600 Morning on 8040 kHz: "),
              std::string::npos)
        << day.log.str();
    // A fresh daemon does not have the earlier tuning, so 8038100 can be read from it only if the
    // tuner reached it for the 0615 broadcast.
    test_support::Rigctld again(port);
    day.tuner.advance_to(at("2026-12-21T06:14:00Z"));
    day.tuner.wait_until_answered();
    EXPECT_EQ(read_back(again), "8038100 USB") << day.log.str();
}

TEST(Tuner, ARadioThatCannotBeOpenedIsRefusedAtOnce) {
    const int port = test_support::free_tcp_port();
    try {
        // Nothing listens on the free port, and the error must come from opening, before a tuner
        // exists.
        host::open_hamlib_radio(host::k_rigctld_model, "127.0.0.1:" + std::to_string(port));
        FAIL() << "opened";
    } catch (const host::RadioError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot open the radio at 127.0.0.1:"), std::string::npos)
            << error.what();
    }
}

}  // namespace
