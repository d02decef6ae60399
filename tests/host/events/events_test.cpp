// The run's events: one JSON object a line, in the order things happen,
// with the same fields wherever they are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/events/event.h"
#include "support/fax_recordings.h"
#include "support/runner.h"

namespace {

using test_support::run_program;
using test_support::run_velmoranth;
using test_support::TempDir;

std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string types_of(const std::vector<nlohmann::json>& events) {
    std::string types;
    for (const nlohmann::json& event : events) {
        types += (types.empty() ? "" : " ") + event.at("event").get<std::string>();
    }
    return types;
}

class DecodeEvents : public testing::Test {
protected:
    void SetUp() override {
        const auto settings = test_support::short_transmission();
        test_support::write_wav(dir / "two.wav", test_support::transmission_samples(2, 60, settings),
                                settings.rate_hz);
    }

    std::vector<std::string> decode_args() const {
        return {"--decode", (dir / "two.wav").string(), "--out", (dir / "chart.tif").string(),
                "--ppm", "auto"};
    }

    TempDir dir;
};

TEST_F(DecodeEvents, TwoChartsAreToldInOrderAsJsonLinesThatJqReads) {
    const std::string command = "'" + std::string(VELMORANTH_BINARY) + "' --decode '" +
                                (dir / "two.wav").string() + "' --out '" +
                                (dir / "chart.tif").string() +
                                "' --ppm auto --events - | jq -e -c . > '" +
                                (dir / "events.jsonl").string() + "'";
    const auto result = run_program("/bin/sh", {"-c", command});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The lines meant for a person make way for the events on standard output.
    EXPECT_NE(result.err.find("chart.png: start 00:0"), std::string::npos) << result.err;

    const auto events = json_lines(test_support::read_text_file(dir / "events.jsonl"));
    EXPECT_EQ(types_of(events),
              "armed start phasing stop armed saved start phasing stop armed saved exit");
    const std::string source = (dir / "two.wav").string();
    for (const nlohmann::json& event : events) {
        EXPECT_EQ(event.at("source"), source);
        EXPECT_EQ(event.at("time").get<std::string>().size(), 24u) << event;
        EXPECT_EQ(event.at("time").get<std::string>().back(), 'Z') << event;
    }
    const nlohmann::json& start = events[1];
    EXPECT_EQ(start.at("chart"), 1);
    EXPECT_EQ(start.at("lpm"), 120);
    EXPECT_EQ(start.at("ioc"), 576);
    EXPECT_EQ(start.at("offset_hz"), 0.0);
    EXPECT_NEAR(start.at("position_s").get<double>(), 6.0, 0.5);
    EXPECT_NEAR(events[2].at("transmitter_ppm").get<double>(), 0.0, 1.0);
    EXPECT_NEAR(events[2].at("correction_ppm").get<double>(), 299.8, 1.0);
    EXPECT_EQ(events[3].at("end"), "stop_signal");
    EXPECT_GT(events[3].at("lines").get<int>(), 60);

    // Saved once the station's chart has ended too, a little after the
    // program's stop.
    EXPECT_EQ(events[5].at("chart_lines"), 60);
    EXPECT_EQ(events[5].at("chart_lines_per_minute"), 120.0);
    EXPECT_EQ(events[5].at("chart_end"), "stop_signal");
    const nlohmann::json& second = events[10];
    EXPECT_EQ(second.at("chart"), 2);
    EXPECT_EQ(second.at("files"), (nlohmann::json{(dir / "chart-2.png").string(),
                                                   (dir / "chart-2.tif").string(),
                                                   (dir / "chart-2-receiver.png").string()}));
    EXPECT_EQ(second.at("start"), events[6].at("time"));
    EXPECT_EQ(second.at("position_s"), events[6].at("position_s"));
    EXPECT_EQ(second.at("end_position_s"), events[8].at("position_s"));
    EXPECT_EQ(second.at("end"), "stop_signal");
    EXPECT_TRUE(std::filesystem::exists(dir / "chart-2.png"));

    EXPECT_EQ(events.back().at("status"), 0);
    EXPECT_EQ(events.back().at("charts_saved"), 2);
}

TEST_F(DecodeEvents, AFileOfEventsIsAppendedToRunAfterRun) {
    std::vector<std::string> args = decode_args();
    args.insert(args.end(), {"--events", (dir / "events.jsonl").string()});
    for (int run = 0; run < 2; ++run) {
        const auto result = run_velmoranth(args);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        // The second run keeps the first one's charts and goes on from them.
        const std::string last = run == 0 ? "chart-2.png: start" : "chart-4.png: start";
        EXPECT_NE(result.out.find(last), std::string::npos) << result.out;
    }
    const auto events = json_lines(test_support::read_text_file(dir / "events.jsonl"));
    ASSERT_EQ(events.size(), 24u);
    EXPECT_EQ(events[11].at("event"), "exit");
    EXPECT_EQ(events[23].at("event"), "exit");
}

TEST_F(DecodeEvents, AFileThatCannotBeWrittenStopsTheRunAtOnce) {
    std::vector<std::string> args = decode_args();
    args.insert(args.end(), {"--events", (dir / "no-such-folder" / "events").string()});
    const auto result = run_velmoranth(args);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "velmoranth: --events: cannot write to '" +
                              (dir / "no-such-folder" / "events").string() +
                              "': No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "chart.tif"));
}

TEST_F(DecodeEvents, AReaderThatIsGoneIsToldOnceAtTheEndAndTheChartsAreStillSaved) {
    const std::string command = "'" + std::string(VELMORANTH_BINARY) + "' --decode '" +
                                (dir / "two.wav").string() + "' --out '" +
                                (dir / "chart.tif").string() + "' --events - >&-";
    const auto result = run_program("/bin/sh", {"-c", command});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The charts' lines, then the fault once, at the end.
    EXPECT_NE(result.err.find("chart-2.png: start "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\nvelmoranth: the events cannot be written to standard output: Bad file "
                              "descriptor; no more are written there\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3) << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "chart-2.tif"));
}

TEST(EventLine, EachKindOfValueIsWrittenAsJson) {
    host::Event event("saved");
    event.time = std::chrono::system_clock::time_point{std::chrono::milliseconds{1'798'000'000'123}};
    event.source = "kiwi:example.org:8681";
    event.set("chart", std::int64_t{2})
        .set("files", std::vector<std::string>{"a \"b\".tif", "c.png"})
        .set("lines", std::int64_t{7})
        .set("ok", true)
        .set("ppm", 1.5)
        .set("unknown", std::numeric_limits<double>::infinity())
        .set("message", std::string("bad \xff byte\n"))
        .set("lines", std::int64_t{8});
    EXPECT_EQ(host::json_line(event),
              R"({"event":"saved","time":"2026-12-23T04:26:40.123Z","source":"kiwi:example.org:8681",)"
              R"("chart":2,"files":["a \"b\".tif","c.png"],"lines":8,"ok":true,"ppm":1.5,)"
              R"("unknown":null,"message":"bad )" "\xEF\xBF\xBD" R"( byte\n"})");
}

TEST(EventBus, StampsEachEventAndPassesItToEveryListenerInOrder) {
    struct Recorded final : host::EventSink {
        void publish(const host::Event& event) override { events.push_back(event); }
        std::vector<host::Event> events;
    };
    Recorded first;
    Recorded second;
    host::EventBus bus;
    bus.set_source("raw:-");
    bus.add(first);
    bus.add(second);
    const auto before = std::chrono::system_clock::now();
    bus.publish(host::Event("saved"));
    bus.publish(host::Event("exit"));
    ASSERT_EQ(first.events.size(), 2u);
    EXPECT_EQ(second.events.size(), 2u);
    EXPECT_EQ(first.events[0].source, "raw:-");
    EXPECT_GE(first.events[0].time, before);
    EXPECT_EQ(second.events[1].type, "exit");
    EXPECT_EQ(bus.charts_saved(), 1);
}

}  // namespace
