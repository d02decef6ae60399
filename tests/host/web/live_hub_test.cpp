// The hub between a run and the page's clients: what a new client is
// shown first, the chart's rows as the page shows them, and a client that
// does not keep up dropped while the others go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/web/live_hub.h"

namespace {

using namespace std::chrono_literals;

// Everything the client has been given so far, as one text.
std::string taken(host::LiveClient& client) {
    std::string text;
    if (const auto events = client.next(0ms)) {
        for (const auto& event : *events) text += *event;
    }
    return text;
}

// `count` rows of `width` pixels, row r's pixel x = (x + r) % 256.
std::vector<std::uint8_t> rows(std::uint32_t width, std::uint64_t first, std::size_t count) {
    std::vector<std::uint8_t> pixels;
    for (std::uint64_t row = first; row < first + count; ++row) {
        for (std::uint32_t x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint8_t>((x + row) % 256));
    }
    return pixels;
}

TEST(LiveHub, ANewClientIsShownTheStatusAndTheChartSoFarShrunkToThePage) {
    host::LiveHub hub;
    hub.offer(host::StatusFact{R"({"state":"receiving"})", "receiving | ..."});
    hub.offer(host::ChartBegunFact{1809, R"({"lpm":120})"});
    hub.offer(host::RowsFact{0, 1809, rows(1809, 0, 100)});
    hub.wait_until_handled();
    const auto client = hub.subscribe(host::LiveStream::live);
    const std::string first = taken(*client);
    EXPECT_EQ(first.find("event: status\ndata: {\"state\":\"receiving\"}\n\n"), 0u) << first.substr(0, 200);
    EXPECT_NE(first.find("event: chart\ndata: {\"width\":905,\"facts\":{\"lpm\":120}}\n\n"), std::string::npos);
    // 64 rows made once for every client, then the 36 after them.
    EXPECT_NE(first.find("event: rows\ndata: {\"first\":0,\"width\":905,"), std::string::npos);
    EXPECT_NE(first.find("event: rows\ndata: {\"first\":64,\"width\":905,"), std::string::npos);
    // Row 0 shrunk by two: (0 + 1) / 2 and (2 + 3) / 2, rounded: 1, 3 ... as base64 "AQMF".
    EXPECT_NE(first.find("\"pixels\":\"AQMF"), std::string::npos);
    EXPECT_EQ(hub.status_line(), "receiving | ...");

    hub.offer(host::RowsFact{100, 1809, rows(1809, 100, 1)});
    hub.wait_until_handled();
    EXPECT_EQ(taken(*client).find("event: rows\ndata: {\"first\":100,"), 0u) << "then each row as it comes";
}

TEST(LiveHub, RowsTakenBackAreCutForEveryClientAndGoneForTheNext) {
    host::LiveHub hub;
    hub.offer(host::ChartBegunFact{640, "{}"});
    hub.offer(host::RowsFact{0, 640, rows(640, 0, 130)});
    hub.wait_until_handled();
    const auto watching = hub.subscribe(host::LiveStream::live);
    taken(*watching);
    hub.offer(host::RowsKeptFact{70});
    hub.offer(host::RowsFact{70, 640, rows(640, 70, 1)});
    hub.wait_until_handled();
    const std::string after = taken(*watching);
    EXPECT_EQ(after.find("event: cut\ndata: {\"rows\":70}\n\nevent: rows\ndata: {\"first\":70,"), 0u) << after;
    const std::string next = taken(*hub.subscribe(host::LiveStream::live));
    EXPECT_NE(next.find("{\"first\":64,"), std::string::npos);
    EXPECT_EQ(next.find("{\"first\":128,"), std::string::npos) << "the rows cut off are not shown again";
    // 64 rows in the first event, 7 (64 to 70) in the second.
    const std::string prefix = "{\"first\":64,\"width\":640,\"pixels\":\"";
    const auto begin = next.find(prefix) + prefix.size();
    EXPECT_EQ(next.find('"', begin) - begin, (7u * 640u + 2u) / 3u * 4u);
}

TEST(LiveHub, AClientThatDoesNotKeepUpIsDroppedAndTheOthersGoOn) {
    host::LiveHub hub;
    const auto reading = hub.subscribe(host::LiveStream::live);
    const auto stuck = hub.subscribe(host::LiveStream::live);
    const auto events_only = hub.subscribe(host::LiveStream::events);
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 30; ++i) {
        hub.offer(host::StatusFact{"\"" + big + "\"", ""});
        hub.wait_until_handled();
        EXPECT_FALSE(taken(*reading).empty());
    }
    EXPECT_FALSE(stuck->next(0ms)) << "dropped once 24 MB behind";
    EXPECT_TRUE(events_only->next(0ms)) << "a client of the events alone is not sent the status";
    EXPECT_EQ(hub.counts().clients_dropped, 1u);
    EXPECT_EQ(hub.counts().clients, 2u);
    hub.offer(host::EventFact{R"({"event":"saved"})", false});
    hub.wait_until_handled();
    EXPECT_EQ(taken(*events_only), "data: {\"event\":\"saved\"}\n\n");
    EXPECT_NE(taken(*reading).find("event: run\ndata: {\"event\":\"saved\"}\n\n"), std::string::npos);
}

TEST(LiveHub, Base64IsTheStandardAlphabetWithPadding) {
    const std::uint8_t bytes[] = {'M', 'a', 'n', 'M', 'a'};
    EXPECT_EQ(host::base64(bytes, 3), "TWFu");
    EXPECT_EQ(host::base64(bytes, 4), "TWFuTQ==");
    EXPECT_EQ(host::base64(bytes, 5), "TWFuTWE=");
}

}  // namespace
