// Audio datagrams in real time, as gqrx sends them: a transmission sent in
// 20 ms datagrams over loopback with one in a hundred lost gives its chart,
// the lost samples counted and their moments kept; a port in use is told
// in one line before anything runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/chart_compare.h"
#include "support/free_port.h"
#include "support/fax_recordings.h"
#include "support/runner.h"

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

constexpr std::uint32_t k_rate_hz = 12'000;
constexpr std::size_t k_datagram_samples = 240;  // 20 ms

// Someone listens on the loopback port.
bool port_taken(std::uint16_t port) {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(probe);
    return taken;
}

// Sends `samples` as 16-bit datagrams at their rate, then silence until
// `stop`, as a receiver left on does; each hundredth datagram of the
// samples is not sent. Returns how many were not.
int send_at_pace(std::uint16_t port, const std::vector<float>& samples, const std::atomic<bool>& stop) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    int dropped = 0;
    std::vector<std::int16_t> datagram(k_datagram_samples);
    for (std::size_t n = 0; !stop; ++n) {
        std::this_thread::sleep_until(start + n * 20ms);
        const bool in_samples = (n + 1) * k_datagram_samples <= samples.size();
        if (in_samples && n % 100 == 37) {
            ++dropped;
            continue;
        }
        for (std::size_t i = 0; i < k_datagram_samples; ++i) {
            datagram[i] = in_samples ? static_cast<std::int16_t>(samples[n * k_datagram_samples + i] * 32'767.0f) : 0;
        }
        sendto(fd, datagram.data(), datagram.size() * 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
    return dropped;
}

std::vector<nlohmann::json> events_in(const std::filesystem::path& file) {
    std::vector<nlohmann::json> events;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) events.push_back(nlohmann::json::parse(line));
    }
    return events;
}

TEST(UdpSignal, ATransmissionWithLostDatagramsIsSavedWithTheLossCounted) {
    const TempDir dir;
    auto settings = test_support::short_transmission(k_rate_hz);
    settings.phasing_ms = 6'000;
    settings.black_ms = 1'000;
    // Rows with the coastline and the isobars, where a shift shows: enough
    // of them to make a chart worth keeping (64 lines or more).
    const std::vector<float> samples = test_support::transmission_samples(1, 56, settings, 700);
    test_support::write_wav(dir / "sent.wav", samples, k_rate_hz);
    const auto decoded = test_support::run_velmoranth(
        {"--decode", (dir / "sent.wav").string(), "--out", (dir / "file.tif").string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;

    const std::uint16_t port = test_support::free_udp_port();
    std::filesystem::create_directory(dir / "charts");
    const std::filesystem::path events = dir / "events.jsonl";
    const std::filesystem::path pid = dir / "pid";
    auto run = std::async(std::launch::async, [&] {
        return test_support::run_program(
            "/bin/sh", {"-c", "\"$@\" & echo $! > '" + pid.string() + "'; wait $!", "sh",
                        VELMORANTH_BINARY, "--display", "headless", "--signal",
                        "udp:" + std::to_string(port) + ":12000", "--autosave",
                        (dir / "charts").string(), "--events", events.string()});
    });
    for (auto give_up = std::chrono::steady_clock::now() + 20s;
         !port_taken(port) && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(20ms);
    }
    std::atomic<bool> stop{false};
    auto sender = std::async(std::launch::async, [&] { return send_at_pace(port, samples, stop); });
    auto saved = [&] {
        for (const auto& event : events_in(events)) {
            if (event["event"] == "saved") return event;
        }
        return nlohmann::json();
    };
    for (auto give_up = std::chrono::steady_clock::now() + 90s;
         saved().is_null() && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(50ms);
    }
    // The last loss is told within a second.
    std::this_thread::sleep_for(1500ms);
    kill(std::stoi(test_support::read_text_file(pid)), SIGTERM);
    const auto result = run.get();
    stop = true;
    const int dropped = sender.get();
    EXPECT_EQ(result.exit_status, 0) << result.err;

    const nlohmann::json chart = saved();
    ASSERT_FALSE(chart.is_null()) << result.err;
    std::uint64_t lost = 0;
    for (const auto& event : events_in(events)) {
        if (event["event"] == "lost") lost = event["total_samples"];
    }
    const std::uint64_t sent_lost = static_cast<std::uint64_t>(dropped) * k_datagram_samples;
    EXPECT_GE(lost, sent_lost * 95 / 100) << result.err;
    EXPECT_LE(lost, sent_lost * 105 / 100);
    EXPECT_NE(result.err.find(" of sound were lost: the datagrams had gaps"), std::string::npos)
        << result.err;
    // The lost samples' moments were kept: the chart is the recording's,
    // but for the pixels where the silence was.
    // The program's file, which the set holds after the station's chart.
    const auto live = test_support::read_bytes(chart["files"][1].get<std::string>());
    const auto file = test_support::read_bytes(dir / "file.tif");
    ASSERT_EQ(live.size(), file.size());
    // 99.5 % measured; without the silence in the lost datagrams' place, 92 %.
    EXPECT_GT(test_support::agreement(live, file), 0.98);
}

TEST(UdpSignal, APortInUseStopsTheRunnerInOneLine) {
    const int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const auto result =
        test_support::run_velmoranth({"--display", "headless", "--signal", "udp:" + port});
    close(taken);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "velmoranth: cannot listen for audio on 127.0.0.1:" + port +
                              ": Address already in use\n");
}

}  // namespace
