// A KiwiSDR web receiver in real time, against a receiver on loopback: its
// chart saved unattended, straight by the rate the receiver measures; a
// receiver that refuses or does not answer stops the runner in one line;
// a connection lost during the run is made again, and told.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/chart_compare.h"
#include "support/fake_kiwi.h"
#include "support/fax_recordings.h"
#include "support/runner.h"

namespace {

using namespace std::chrono_literals;
using test_support::FakeKiwi;
using test_support::TempDir;

constexpr std::uint32_t k_rate_hz = 12'000;

std::vector<nlohmann::json> events_in(const std::filesystem::path& file) {
    std::vector<nlohmann::json> events;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) events.push_back(nlohmann::json::parse(line));
    }
    return events;
}

std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& events, const std::string& type) {
    std::vector<nlohmann::json> found;
    for (const auto& event : events) {
        if (event["event"] == type) found.push_back(event);
    }
    return found;
}

// The runner on the receiver with --autosave and --events, until a chart is
// saved (or a minute has passed); then asked to end.
struct LiveRun {
    test_support::RunResult result;
    std::vector<nlohmann::json> events;
};
LiveRun receive_a_chart(const TempDir& dir, const FakeKiwi& kiwi) {
    std::filesystem::create_directory(dir / "charts");
    const auto events = dir / "events.jsonl";
    const auto pid = dir / "pid";
    auto run = std::async(std::launch::async, [&] {
        return test_support::run_program(
            "/bin/sh", {"-c", "\"$@\" & echo $! > '" + pid.string() + "'; wait $!", "sh", VELMORANTH_BINARY,
                        "--display", "headless", "--signal", "kiwi:127.0.0.1:" + std::to_string(kiwi.port()) + ":8681",
                        "--autosave", (dir / "charts").string(), "--events", events.string()});
    });
    for (auto give_up = std::chrono::steady_clock::now() + 60s;
         of_type(events_in(events), "saved").empty() && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(50ms);
    }
    kill(std::stoi(test_support::read_text_file(pid)), SIGTERM);
    LiveRun live{run.get(), {}};
    live.events = events_in(events);
    return live;
}

TEST(KiwiSignal, AChartIsSavedStraightByTheRateTheReceiverMeasures) {
    const TempDir dir;
    auto settings = test_support::short_transmission(k_rate_hz);
    const auto clean = test_support::transmission_samples(1, 60, settings, 700);
    test_support::write_wav(dir / "clean.wav", clean, k_rate_hz);
    const auto decoded = test_support::run_velmoranth(
        {"--decode", (dir / "clean.wav").string(), "--out", (dir / "clean.tif").string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    // The receiver's samples come 500 ppm faster than it names them: a
    // transmission at 120 lines a minute has lines 500 ppm long in them.
    settings.clock_error_ppb = -500'000;
    FakeKiwi kiwi({test_support::transmission_samples(1, 60, settings, 700), FakeKiwi::Behaviour::stream, 0,
                   k_rate_hz, "12006.000"});

    const LiveRun live = receive_a_chart(dir, kiwi);
    EXPECT_EQ(live.result.exit_status, 0) << live.result.err;
    // The first; the receiver's silence after it may start another, which
    // the end of the run saves as far as it came.
    const auto saved = of_type(live.events, "saved");
    ASSERT_GE(saved.size(), 1u) << live.result.err;
    EXPECT_EQ(saved[0]["source"], "kiwi:127.0.0.1:" + std::to_string(kiwi.port()) + ":8681");
    EXPECT_EQ(saved[0]["end"], "stop_signal");
    EXPECT_TRUE(of_type(live.events, "lost").empty());
    // The program's file, after the station's chart in the set.
    const auto chart = test_support::read_bytes(saved[0]["files"][1].get<std::string>());
    // 99.99 % measured; with the receiver's rate taken as it names it, 91 %.
    EXPECT_GT(test_support::agreement(chart, test_support::read_bytes(dir / "clean.tif")), 0.98);
}

TEST(KiwiSignal, AConnectionLostDuringTheRunIsMadeAgainAndTold) {
    const TempDir dir;
    const auto settings = test_support::short_transmission(k_rate_hz);
    // The connection closes in the phasing, and the next one streams on.
    FakeKiwi kiwi({test_support::transmission_samples(1, 40, settings), FakeKiwi::Behaviour::close_after,
                   12 * k_rate_hz / FakeKiwi::k_frame_samples});
    const LiveRun live = receive_a_chart(dir, kiwi);
    EXPECT_EQ(live.result.exit_status, 0) << live.result.err;
    EXPECT_EQ(kiwi.connections(), 2);
    const auto errors = of_type(live.events, "error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0]["message"], "the KiwiSDR at 127.0.0.1:" + std::to_string(kiwi.port()) +
                                        " closed the connection; trying again in 1 s");
    const auto lost = of_type(live.events, "lost");
    ASSERT_FALSE(lost.empty());
    EXPECT_GE(lost.back()["total_samples"].get<int>(), 11'000);
    EXPECT_GE(of_type(live.events, "saved").size(), 1u);
    EXPECT_NE(live.result.err.find("of sound were lost: the connection to the KiwiSDR was down"),
              std::string::npos)
        << live.result.err;
}

struct RefusedCase {
    const char* name;
    FakeKiwi::Behaviour behaviour;
    std::string message;  // PORT stands for the receiver's port
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class KiwiSignalRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(KiwiSignalRefused, StopsTheRunnerInOneLine) {
    FakeKiwi kiwi({{}, GetParam().behaviour});
    std::string message = GetParam().message;
    message.replace(message.find("PORT"), 4, std::to_string(kiwi.port()));
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "kiwi:127.0.0.1:" + std::to_string(kiwi.port()) + ":8681"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "velmoranth: " + message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, KiwiSignalRefused,
    testing::Values(RefusedCase{"too_busy", FakeKiwi::Behaviour::too_busy,
                                "the KiwiSDR at 127.0.0.1:PORT is busy: all its 4 channels are taken"},
                    RefusedCase{"does_not_answer", FakeKiwi::Behaviour::silent,
                                "the KiwiSDR at 127.0.0.1:PORT did not answer within 10 s"}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
