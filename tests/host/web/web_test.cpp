// The station's web page, as its visitors meet it: the API checked with
// jq, the pages in headless Chromium, requests no browser would send, too
// many clients, and 200 clients on the live events while a chart arrives.
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/background.h"
#include "support/fax_recordings.h"
#include "support/http.h"
#include "support/rigctld.h"
#include "support/runner.h"

namespace {

using test_support::Background;
using test_support::TempDir;
using namespace std::chrono_literals;

// One broadcast, at 0600. The stations start at 05:59:50Z through --recorded-at, ten seconds
// before it, and the chart's expected name, 20261221-0600Z_GYA_Surface-analysis, is put together
// from that date and this entry's time, call and contents. A change here changes the names the
// tests below look for.
constexpr const char* k_schedule = R"json({"stations": [
  {"name": "Northwood, United Kingdom", "call": "GYA", "frequencies": [{"khz": 4610}],
   "broadcasts": [{"time": "0600", "contents": "Surface analysis", "valid": "00", "area": "North Atlantic",
                   "duration": 15}]}]})json";

// 200 rows of the test chart, about two minutes of signal, then three
// minutes of silence: the run goes on after the chart is saved, until the
// test stops it.
const std::filesystem::path& recording() {
    // Both are static, so the recording is synthesized once and shared by the stations of this
    // process. The folder comes first because the path is built from it.
    static const TempDir dir;
    static const std::filesystem::path wav = dir / "chart.wav";
    if (!std::filesystem::exists(wav)) {
        const auto settings = test_support::short_transmission();
        std::vector<float> samples = test_support::transmission_samples(1, 200, settings);
        // The added samples are zeros: 180 seconds times the rate, so the silence stays three
        // minutes long if the settings' rate changes.
        samples.resize(samples.size() + 180 * settings.rate_hz, 0.0f);
        test_support::write_wav(wav, samples, settings.rate_hz);
    }
    return wav;
}

// Whether the filter holds for the JSON. With -e, jq exits with 0 only if its last output is
// neither false nor null, so a missing field, an empty body and text that is not JSON all come out
// as false, and a caller can poll with it before the answer is ready.
bool jq(const std::string& json, const std::string& filter) {
    const TempDir dir;
    // The unnamed stream is closed at the end of this statement, so the text is on disk before jq
    // opens the file.
    std::ofstream(dir / "j.json") << json;
    return test_support::run_program("/usr/bin/jq", {"-e", filter, (dir / "j.json").string()}).exit_status == 0;
}

// A station receiving the recording with the web page on a free port,
// its schedule and folder in `dir`.
struct Station {
    // Shared, so that a test can hold the folder too and start a second station in it after the
    // first has gone.
    std::shared_ptr<TempDir> owned;
    // Refers into `owned`, which has to stay declared above it: members are initialised in the
    // order of their declaration.
    const TempDir& dir;
    int port = test_support::free_tcp_port();
    // Declared last and so destroyed first, while the folder and the port number are still there.
    std::unique_ptr<Background> run;

    explicit Station(const std::vector<std::string>& more = {}, const char* speed = "20")
        : Station(std::make_shared<TempDir>(), more, speed) {}
    // Starts in a folder that may hold an earlier station's charts: the schedule is written again
    // with the same text, and create_directories accepts a folder that exists. The schedule must
    // be there before the program starts.
    Station(std::shared_ptr<TempDir> in, const std::vector<std::string>& more = {}, const char* speed = "20")
        : owned(std::move(in)), dir(*owned) {
        std::ofstream(dir / "schedule.json") << k_schedule;
        std::filesystem::create_directories(dir / "saves");
        std::vector<std::string> args{"--display",   "headless", "--signal", "wav:" + recording().string(),
                                      "--speed",     speed,      "--autosave", (dir / "saves").string(),
                                      "--schedule",  (dir / "schedule.json").string(), "--recorded-at",
                                      "2026-12-21T05:59:50Z", "--web", std::to_string(port)};
        // The test's own options follow the common ones, so the common ones stay in place whatever
        // a test adds.
        args.insert(args.end(), more.begin(), more.end());
        run = std::make_unique<Background>(args);
        // EXPECT and not ASSERT: an ASSERT returns from its function, which a constructor does not
        // allow. A station that did not come up is thus recorded as a failure, and the test's body
        // still runs.
        EXPECT_TRUE(test_support::wait_for_http(port)) << run->err();
    }

    std::filesystem::path saves() const { return dir / "saves"; }
    // Until the gallery lists `charts` charts.
    bool wait_saved(std::chrono::seconds most = 90s, int charts = 1) {
        const auto until = std::chrono::steady_clock::now() + most;
        while (std::chrono::steady_clock::now() < until) {
            // The count has to match exactly: a gallery that already lists more than `charts` is
            // waited on until the time is up. An empty answer counts as not yet.
            if (jq(test_support::http_get(port, "/api/charts").body, "length == " + std::to_string(charts))) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

// The event stream is opened before the chart can be complete, so that the saved event falls
// within what the stream has received. The status is asked for once more at the end, after the
// save, to see that the receiver still reports a state.
TEST(Web, TheApiAnswersInJsonAndTheEventsStream) {
    Station station;
    test_support::EventStream events(station.port, "/api/events");
    ASSERT_TRUE(events.connected());
    const auto status = test_support::http_get(station.port, "/api/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.head.find("Content-Type: application/json"), std::string::npos) << status.head;
    EXPECT_TRUE(jq(status.body, ".web.max_clients == 64 and (.web.started | test(\"Z$\"))")) << status.body;
    // The dial frequency is worked out, not listed: 4610 kHz less 1.9 kHz gives 4608.1 on the
    // upper sideband. The schedule's entry names neither the line rate nor the IOC, so 120 and 576
    // are what the program fills in.
    EXPECT_TRUE(jq(test_support::http_get(station.port, "/api/next").body,
                   ".[0] | .call == \"GYA\" and .khz == 4610 and .dial_khz == 4608.1 and .sideband == \"usb\" "
                   "and .lines_per_minute == 120 and .ioc == 576 and (.start | test(\"T06:00:00Z$\"))"));
    ASSERT_TRUE(station.wait_saved()) << station.run->err();
    const std::string charts = test_support::http_get(station.port, "/api/charts").body;
    EXPECT_TRUE(jq(charts, ".[0] | .name == \"20261221-0600Z_GYA_Surface-analysis\" and "
                           "(.files | has(\"png\") and has(\"tif\") and has(\"thumb\"))"))
        << charts;
    const auto thumbnail = test_support::http_get(station.port, "/charts/20261221-0600Z_GYA_Surface-analysis-thumb.png");
    ASSERT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.body.substr(0, 4), "\x89PNG");
    EXPECT_TRUE(events.read_until("\"call\":\"GYA\"", 10s)) << events.received();
    EXPECT_NE(events.received().find("data: {\"event\":\"saved\""), std::string::npos) << events.received();
    EXPECT_TRUE(jq(test_support::http_get(station.port, "/api/status").body, ".receiver.state | type == \"string\""));
}

TEST(Web, ARestartedStationContinuesItsFolderAndGallery) {
    // Held by the test itself, so the folder outlives the first station, whose own share ends with
    // the block below.
    const auto dir = std::make_shared<TempDir>();
    const std::string first = "20261221-0600Z_GYA_Surface-analysis";
    std::map<std::string, std::string> before;
    {
        Station station(dir);
        ASSERT_TRUE(station.wait_saved()) << station.run->err();
        // Read while the first station still stands, as the bytes to compare with once the second
        // has saved into the same folder.
        for (const char* ending : {".png", ".tif", "-thumb.png"}) {
            before[ending] = test_support::read_text_file(station.saves() / (first + ending));
        }
    }
    // The same broadcast again: the folder's chart is kept, the new one numbered.
    Station again(dir);
    // To be asked before the second chart is saved: a gallery of one chart at this point can only
    // have come from the folder.
    EXPECT_TRUE(jq(test_support::http_get(again.port, "/api/charts").body, "length == 1 and .[0].name == \"" + first + "\""))
        << "the gallery as it was, from the start";
    ASSERT_TRUE(again.wait_saved(90s, 2)) << again.run->err();
    const std::string charts = test_support::http_get(again.port, "/api/charts").body;
    EXPECT_TRUE(jq(charts, "[.[].name] == [\"" + first + "-2\", \"" + first + "\"]")) << "newest first: " << charts;
    // Each old file is compared twice, on disk and as served, so neither an overwritten file nor a
    // name that leads to the new chart would pass.
    for (const auto& [ending, bytes] : before) {
        EXPECT_EQ(test_support::read_text_file(again.saves() / (first + ending)), bytes) << ending << " untouched";
        EXPECT_EQ(test_support::http_get(again.port, "/charts/" + first + ending).body, bytes) << ending << " served";
    }
}

// Starts the program directly because a Station passes --autosave and --schedule. With neither
// given, the chart's beginning and its rows still have to reach the live events.
TEST(Web, WithoutAutosaveTheLivePageShowsTheChartAllTheSame) {
    const int port = test_support::free_tcp_port();
    Background run({"--display", "headless", "--signal", "wav:" + recording().string(), "--speed", "20", "--web",
                    std::to_string(port)});
    ASSERT_TRUE(test_support::wait_for_http(port)) << run.err();
    test_support::EventStream live(port, "/api/live");
    EXPECT_TRUE(live.read_until("event: chart", 60s)) << run.err();
    EXPECT_TRUE(live.read_until("event: rows", 10s));
}

// One request, sent byte for byte as it stands, and the status it must get. The requests are whole
// texts and not paths, since some are malformed on purpose in a way an HTTP client would correct
// or refuse.
struct BadRequest {
    const char* name;
    std::string request;
    int status;  // 0: the server closes without an answer
};

// Keeps a failure's message short: without it GoogleTest would print the parameter's raw contents,
// for some cases over 100,000 characters.
void PrintTo(const BadRequest& c, std::ostream* out) { *out << c.name; }

class BadRequests : public testing::TestWithParam<BadRequest> {};

// The target goes in unescaped, so that dots, slashes and percent signs reach the server as
// written. "Connection: close" lets the server end the connection after its answer.
std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// One station for every bad request: a folder with a chart of its own, a
// link planted under a chart's name, and a secret beside the folder.
struct Planted {
    TempDir dir;
    int port = test_support::free_tcp_port();
    std::unique_ptr<Background> run;
    Planted() {
        std::ofstream(dir / "secret.txt") << "SECRET-CONTENT\n";
        std::filesystem::create_directory(dir / "saves");
        // Only the signature and some text, not a picture that decodes: the tests need a chart's
        // name and bytes they can recognise in the answer.
        std::ofstream(dir / "saves" / "20261220-0600Z_GYA_Old.png") << "\x89PNG-old-chart";
        // Both links carry names shaped like a chart's, so a check of the name alone would let
        // them through. What they point to is recognisable in a reply: SECRET-CONTENT here,
        // "root:" for the other.
        std::filesystem::create_symlink(dir / "secret.txt", dir / "saves" / "20261220-0700Z_GYA_Evil.png");
        std::filesystem::create_symlink("/etc/passwd", dir / "saves" / "20261220-0800Z_GYA_Passwd.png");
        // Speed 1, where the other stations run at 20 or 8, keeps the recording's own chart from
        // being finished soon: the gallery test below expects the old chart and no second one.
        run = std::make_unique<Background>(std::vector<std::string>{
            "--display", "headless", "--signal", "wav:" + recording().string(), "--speed", "1", "--autosave",
            (dir / "saves").string(), "--web", std::to_string(port)});
        EXPECT_TRUE(test_support::wait_for_http(port)) << run->err();
    }
};

// Started at the first call and kept to the end of the process. The cases share it, so a request
// that brought the server down would show in the cases after it as well as in its own.
Planted& planted() {
    static Planted station;
    return station;
}

// The status alone is not enough: the body is also searched for both planted contents, and an
// ordinary request afterwards shows that the server still answers.
TEST_P(BadRequests, ServeNothingOutsideTheFolderAndTheServerStaysUp) {
    Planted& station = planted();
    const auto reply = test_support::http_raw(station.port, GetParam().request);
    EXPECT_EQ(reply.status, GetParam().status) << reply.head;
    EXPECT_EQ(reply.body.find("SECRET-CONTENT"), std::string::npos);
    EXPECT_EQ(reply.body.find("root:"), std::string::npos);
    EXPECT_EQ(test_support::http_get(station.port, "/").status, 200) << "still up";
}

// In the encoded cases %2e is a dot and %2f a slash; %252e decoded once is the text %2e, and only
// a second decoding would make it a dot. The bytes of NotHttp include zeros, so their length, 11,
// is given: without it the string would end at the first zero. The last argument names each test
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Web, BadRequests,
    testing::Values(
        BadRequest{"DotDot", get("/charts/../../secret.txt"), 404},
        BadRequest{"DotDotAtTheTop", get("/../secret.txt"), 404},
        BadRequest{"EncodedDotDot", get("/charts/%2e%2e/%2e%2e/secret.txt"), 404},
        BadRequest{"EncodedSlashes", get("/charts/..%2f..%2fsecret.txt"), 404},
        BadRequest{"DoublyEncoded", get("/charts/%252e%252e/secret.txt"), 404},
        BadRequest{"AbsolutePath", get("//etc/passwd"), 404},
        // civetweb takes it for a proxy's request, and closes.
        BadRequest{"AbsoluteForm", get("http://127.0.0.1/etc/passwd"), 0},
        BadRequest{"PlantedLink", get("/charts/20261220-0700Z_GYA_Evil.png"), 404},
        BadRequest{"PlantedLinkToPasswd", get("/charts/20261220-0800Z_GYA_Passwd.png"), 404},
        BadRequest{"NotInTheList", get("/charts/secret.txt"), 404},
        BadRequest{"Post", "POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 405},
        BadRequest{"Delete", "DELETE /charts/20261220-0600Z_GYA_Old.png HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        // A request's line and headers are held to 16 KiB.
        BadRequest{"VeryLongUrl", get("/" + std::string(100'000, 'a')), 400},
        BadRequest{"VeryLongHeader", "GET / HTTP/1.1\r\nX-Long: " + std::string(100'000, 'b') + "\r\n\r\n", 400},
        BadRequest{"ManyHeaders", "GET / HTTP/1.1\r\n" + [] {
            // 5000 short headers, from 8 bytes for "X-0: v" with its line end to 11 for "X-4999:
            // v", come to 53,890 bytes, well over the 16,384 allowed. Here the sum goes over the
            // limit, not a single long line.
            std::string many;
            for (int i = 0; i < 5000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
            return many;
        }() + "\r\n", 400},
        BadRequest{"NotHttp", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400}),
    [](const testing::TestParamInfo<BadRequest>& case_info) { return std::string(case_info.param.name); });

TEST(BadRequests, ThePlantedLinksAreNotInTheGallery) {
    const std::string charts = test_support::http_get(planted().port, "/api/charts").body;
    EXPECT_TRUE(jq(charts, "length == 1 and .[0].name == \"20261220-0600Z_GYA_Old\"")) << charts;
    // The counterpart of the refused links: a regular file under such a name is served, with
    // exactly the bytes on disk.
    const auto old = test_support::http_get(planted().port, "/charts/20261220-0600Z_GYA_Old.png");
    EXPECT_EQ(old.status, 200);
    EXPECT_EQ(old.body, "\x89PNG-old-chart");
}

TEST(Web, PastItsClientsTheServerAnswers503AndTakesTheNextOnceOneHasGone) {
    // Two places, both taken by live streams that stay open, so even a plain page is one client
    // too many.
    Station station({"--web-clients", "2"});
    auto first = std::make_unique<test_support::EventStream>(station.port, "/api/live");
    test_support::EventStream second(station.port, "/api/live");
    // Waiting for each stream's first event makes sure that both hold their places before the
    // third request is sent.
    ASSERT_TRUE(first->read_until("event: status", 5s));
    ASSERT_TRUE(second.read_until("event: status", 5s));
    const auto refused = test_support::http_get(station.port, "/");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.head.find("Retry-After: 10"), std::string::npos);
    EXPECT_NE(refused.body.find("has 2 clients already"), std::string::npos) << refused.body;
    first.reset();
    // The stream's end is seen at its next write, a status within 250 ms.
    bool served = false;
    // Up to 50 tries with 100 ms between them, about 5 seconds: room for the server to notice the
    // closed stream at a later write and free its place.
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        served = test_support::http_get(station.port, "/").status == 200;
        if (!served) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served);
}

}  // namespace

namespace {

// The files a station saved, by name, and their bytes.
std::map<std::string, std::string> saved_files(const std::filesystem::path& dir) {
    // A map is ordered by name, so two folders compare equal whatever order the directory is
    // listed in, and a file missing, added or changed makes them differ.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = test_support::read_text_file(entry.path());
    }
    return files;
}

// The most the receiver fell behind, as its status said while sampled.
struct LateWatch {
    std::atomic<long> most_ms{0};
    void sample(int port) {
        const std::string status = test_support::http_get(port, "/api/status").body;
        const auto at = status.find("\"late_ms\":");
        // The number begins 10 characters on, the length of "late_ms": with its quotes and colon;
        // stol stops at the first character that is not a digit. A status without the field leaves
        // the maximum as it was.
        if (at != std::string::npos) most_ms = std::max(most_ms.load(), std::stol(status.substr(at + 10)));
    }
};

// Receives the same recording twice, first with only this test's polling, then under load, and
// compares the saved files. The 260 places cover 200 live streams, 16 flooding connections and
// this thread's own requests, 217 in all, so a refusal for want of room should not occur.
TEST(Web, TwoHundredLiveClientsAndAFloodOfRequestsChangeNothingInTheChart) {
    std::map<std::string, std::string> quiet;
    LateWatch quiet_late;
    {
        Station station({"--web-clients", "260"});
        while (!jq(test_support::http_get(station.port, "/api/charts").body, "length == 1")) {
            quiet_late.sample(station.port);
            std::this_thread::sleep_for(100ms);
        }
        // Copied into memory inside the block, since the station and its folder go at the block's
        // end.
        quiet = saved_files(station.saves());
    }
    Station busy({"--web-clients", "260"});
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i) {
        // Bare sockets, so that a single thread can poll all 200 clients instead of one thread for
        // each.
        const int fd = test_support::connect_loopback(busy.port);
        ASSERT_GE(fd, 0);
        const std::string request = "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        clients.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> received{0};
    // One char for each client, written by the reader alone. It needs no lock because the test
    // looks at it only after joining that thread.
    std::vector<char> given_rows(clients.size(), 0);  // the reader's, read after it has ended
    std::thread reader([&] {
        std::vector<pollfd> polled;
        for (const int fd : clients) polled.push_back({fd, POLLIN, 0});
        char block[65536];
        while (!done) {
            // The wait ends after 100 ms even when nothing arrives, so that `done` is looked at
            // again.
            if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].revents & POLLIN) {
                    const ssize_t got = ::recv(polled[i].fd, block, sizeof block, MSG_DONTWAIT);
                    if (got <= 0) continue;
                    received += static_cast<std::uint64_t>(got);
                    // Searched block by block, without joining one block to the next; a client
                    // counts from the first block that holds the whole mark.
                    if (std::string_view(block, static_cast<std::size_t>(got)).find("event: rows") != std::string_view::npos) {
                        given_rows[i] = 1;
                    }
                }
            }
        }
    });
    // One client asking as fast as it can on 16 connections at a time,
    // now and then for what is not there.
    std::atomic<std::uint64_t> asked{0}, served_outside{0}, unanswered{0};
    std::vector<std::thread> flood;
    for (int connection = 0; connection < 16; ++connection) {
        flood.emplace_back([&] {
            while (!done) {
                // The counter is shared by the 16 threads, and the increment hands each request
                // its own number: requests 4, 8, 12 and so on ask for the path outside the folder,
                // the rest for the status.
                const bool outside = ++asked % 4 == 0;
                const auto reply =
                    test_support::http_get(busy.port, outside ? "/charts/%2e%2e/chart.wav" : "/api/status");
                if (outside && reply.status == 200) ++served_outside;
                // Status 0 means that no answer came. Any status at all counts as answered here,
                // and only a 200 for the outside path counts against the server.
                if (reply.status == 0) ++unanswered;
            }
        });
    }
    const auto flood_began = std::chrono::steady_clock::now();
    LateWatch busy_late;
    long slowest_page_ms = 0;
    while (!jq(test_support::http_get(busy.port, "/api/charts").body, "length == 1")) {
        // While the chart arrives, each round samples the lateness and times one page on a
        // connection of its own, as a visitor who comes during the flood would see it.
        busy_late.sample(busy.port);
        const auto asked_at = std::chrono::steady_clock::now();
        const auto page = test_support::http_get(busy.port, "/");
        const auto page_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked_at).count();
        EXPECT_EQ(page.status, 200);
        slowest_page_ms = std::max(slowest_page_ms, static_cast<long>(page_ms));
        ASSERT_LT(std::chrono::steady_clock::now() - flood_began, 120s) << busy.run->err();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_began).count();
    // Set before the joins: the flood and the reader leave their loops on this flag alone, so
    // joining first would wait for ever.
    done = true;
    for (auto& connection : flood) connection.join();
    reader.join();
    // Asked while the 200 sockets are still open; closed first, they would drop out of the count.
    EXPECT_TRUE(jq(test_support::http_get(busy.port, "/api/status").body, ".web.live_clients == 200"));
    for (const int fd : clients) ::close(fd);
    EXPECT_EQ(saved_files(busy.saves()), quiet) << "the chart, byte for byte";
    EXPECT_EQ(served_outside, 0u);
    EXPECT_EQ(unanswered, 0u);
    // This is a sum over the clients, above 200,000 bytes; the next check is the one that looks at
    // each client for itself.
    EXPECT_GT(received.load(), 200u * 1000u) << "every client was sent the events";
    EXPECT_EQ(std::count(given_rows.begin(), given_rows.end(), 1), 200) << "and the chart's rows";
    // Timings for the notes, not judged here: a shared host's load swings.
    std::cout << "flood: " << static_cast<double>(asked) / seconds << " requests/s; slowest new page: " << slowest_page_ms
              << " ms; late at most " << quiet_late.most_ms << " ms quiet, " << busy_late.most_ms << " ms busy\n";
}

// Headless Chromium as the brief gives it, with a new empty profile.
test_support::RunResult chromium(const std::vector<std::string>& more) {
    // Lives until the browser has returned, then goes with whatever Chromium wrote into it, so no
    // cache or state passes from one call to the next.
    const TempDir profile;
    std::vector<std::string> args{"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                                  "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.path().string(),
                                  "--window-size=1200,900"};
    // Chromium refuses to start as root with its sandbox on, as happens in containers.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), more.begin(), more.end());
    return test_support::run_program("/usr/bin/chromium", args);
}

// Where the screenshots stay for a person to look at.
std::filesystem::path screenshot_dir() {
    // A fixed folder and not a TempDir, so the pictures are still there after the run. For the
    // same reason the test removes an old picture before it takes a new one.
    const auto dir = std::filesystem::temp_directory_path() / "velmoranth-web-screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

// The rows the live events have given so far: the end of the furthest.
std::uint64_t rows_given(const std::string& received) {
    std::uint64_t most = 0;
    // Takes the largest "first" among the row events, which is the number of the row an event
    // begins with: after an event of rows 64 to 99 the result is 64. Rows may be sent again from
    // an earlier number, so the largest is kept and not the latest.
    for (auto at = received.find("event: rows"); at != std::string::npos; at = received.find("event: rows", at + 1)) {
        const auto first = received.find("\"first\":", at);
        if (first != std::string::npos) most = std::max<std::uint64_t>(most, std::stoull(received.substr(first + 8)));
    }
    return most;
}

// Of a screenshot, the share of the pixels in the box (x0, y0)-(x1, y1)
// that are dark: a chart drawn there, not the page's pale background.
double dark_share(const std::filesystem::path& png, int x0, int y0, int x1, int y1) {
    // libpng's simplified reader wants the structure zeroed and the version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // -1 lies below the shares the test asks for, so a picture that cannot be read fails the check
    // instead of passing as a pale one.
    if (png_image_begin_read_from_file(&image, png.c_str()) == 0) return -1.0;
    // Set after the header is read, which fills in the file's own format, and before the size is
    // computed: the picture is then converted to one grey byte a pixel, and row y begins at y *
    // width.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return -1.0;
    std::uint64_t dark = 0, all = 0;
    // The box is cut to the picture, its right and lower edges excluded. A box wholly outside
    // leaves no pixels, and the share is then 0 rather than a division by zero.
    for (int y = y0; y < std::min<int>(y1, static_cast<int>(image.height)); ++y) {
        for (int x = x0; x < std::min<int>(x1, static_cast<int>(image.width)); ++x, ++all) {
            if (pixels[static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)] < 96) ++dark;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(dark) / static_cast<double>(all);
}

TEST(Web, HeadlessChromiumShowsTheLivePageAndTheGallery) {
    // Slower than the usual 20, so that the chart is still arriving while the browser starts and
    // draws the page.
    Station station({}, "8");
    test_support::EventStream live(station.port, "/api/live");
    ASSERT_TRUE(live.read_until("\"state\":\"receiving\"", 60s));
    // Half of the chart's 200 rows in, with the page opened then.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (rows_given(live.received()) < 100 && std::chrono::steady_clock::now() < until) {
        // This text does not come, so the call serves as a 200 ms wait that goes on collecting
        // events for rows_given.
        live.read_until("never sent", 200ms);
    }
    ASSERT_GE(rows_given(live.received()), 100u) << station.run->err();
    EXPECT_NE(live.received().find("\"call\":\"GYA\",\"contents\":\"Surface analysis\""), std::string::npos)
        << "the chart begun names the listed broadcast";
    const std::string url = "http://127.0.0.1:" + std::to_string(station.port);
    const auto live_png = screenshot_dir() / "live.png";
    // The chart's column below its title, empty but for its frame until
    // rows are drawn there. On a loaded host a browser may shoot before
    // the page's events have come: looked at again, as a person would.
    double drawn = 0.0;
    for (int look = 0; look < 3 && drawn <= 0.01; ++look) {
        // Removed before each look, so that the file found afterwards is this look's picture and
        // not one left by an earlier look or run.
        std::filesystem::remove(live_png);
        const auto shot = chromium({"--timeout=6000", "--screenshot=" + live_png.string(), url + "/"});
        ASSERT_TRUE(std::filesystem::exists(live_png)) << shot.err;
        drawn = dark_share(live_png, 14, 75, 800, 500);
    }
    // The box is 786 by 425 pixels, 334,050 in all, so more than about 3,340 of them must be dark:
    // more than the empty frame gives.
    EXPECT_GT(drawn, 0.01) << "the chart's rows on the page";
    // The page's text, looked at again as the screenshot is: a browser on a
    // loaded host may give back nothing.
    std::string page;
    for (int look = 0; look < 3 && page.find("receiving | divisor") == std::string::npos; ++look) {
        page = chromium({"--timeout=4000", "--dump-dom", url + "/"}).out;
    }
    EXPECT_NE(page.find("receiving | divisor"), std::string::npos) << page;
    // Only now may the chart be finished: the checks above need it in progress, those below need
    // its thumbnail in the gallery.
    ASSERT_TRUE(station.wait_saved()) << station.run->err();
    const auto gallery_png = screenshot_dir() / "gallery.png";
    std::filesystem::remove(gallery_png);
    chromium({"--timeout=3000", "--screenshot=" + gallery_png.string(), url + "/gallery"});
    ASSERT_TRUE(std::filesystem::exists(gallery_png));
    // The first card's picture, above its name.
    EXPECT_GT(dark_share(gallery_png, 22, 62, 289, 90), 0.05) << "the saved chart's thumbnail";
    // The picture shows that something dark was drawn; the page's text shows that it is this
    // chart, by the thumbnail's address and the heading.
    const auto gallery = chromium({"--timeout=3000", "--dump-dom", url + "/gallery"});
    EXPECT_NE(gallery.out.find("src=\"/charts/20261221-0600Z_GYA_Surface-analysis-thumb.png\""), std::string::npos)
        << gallery.out;
    EXPECT_NE(gallery.out.find("20261221-0600Z_GYA_Surface-analysis</h3>"), std::string::npos);
    std::cout << "screenshots in " << screenshot_dir().string() << "\n";
}

}  // namespace
