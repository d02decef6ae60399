// Audio datagrams: gaps found in the moments the datagrams arrive (lost
// ones, a pause), not in jitter or a sender's clock that runs slow or fast;
// and the stream itself on a loopback socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <random>
#include <vector>

#include "signals/sources/udp_stream.h"
#include "support/free_port.h"

namespace {

using namespace std::chrono_literals;
using signals::ArrivalGaps;

constexpr std::uint32_t k_rate_hz = 12'000;
constexpr std::size_t k_datagram = 240;  // 20 ms

struct Sent {
    std::vector<std::uint64_t> gaps;  // lost samples between datagrams, in order
    std::uint64_t quiet = 0;          // silence before the first datagram
    std::uint64_t samples = 0;
    bool after_samples = true;
};

// Datagrams `count` long of 20 ms each from a sender whose clock runs `ppm`
// fast, arriving `delay(n)` late; those that `dropped(n)` never arrive.
template <typename Delay, typename Dropped>
Sent send(int count, double ppm, Delay delay, Dropped dropped) {
    const auto start = ArrivalGaps::Clock::time_point{} + 1h;
    ArrivalGaps arrivals(k_rate_hz, start - 1s);
    Sent sent;
    const auto on_gap = [&](std::uint64_t samples, bool lost) {
        if (!lost) {
            sent.quiet += samples;
        } else if (sent.after_samples) {
            sent.gaps.push_back(samples);
        } else {
            sent.gaps.back() += samples;
        }
        sent.after_samples = !lost;
    };
    const auto on_samples = [&](const std::vector<float>& samples) {
        sent.samples += samples.size();
        sent.after_samples = true;
    };
    // A second of nothing before the first datagram.
    for (auto quiet = start - 1s; quiet < start; quiet += 50ms) arrivals.release(quiet, on_gap, on_samples);
    ArrivalGaps::Clock::time_point at = start;
    for (int n = 0; n < count; ++n) {
        // A datagram held up holds up those behind it: they come in a burst.
        at = std::max(at, start +
                              std::chrono::duration_cast<ArrivalGaps::Clock::duration>(
                                  std::chrono::duration<double>(n * 0.020 / (1 + ppm * 1e-6))) +
                              delay(n));
        if (!dropped(n)) arrivals.arrived(at, std::vector<float>(k_datagram, 0.1f));
        arrivals.release(at, on_gap, on_samples);
    }
    arrivals.release(at + 300ms, on_gap, on_samples);
    return sent;
}

auto no_delay = [](int) { return 0ms; };
auto none_dropped = [](int) { return false; };

TEST(ArrivalGaps, AStreamWithJitterHasNoGaps) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> late_ms(0, 15);
        // Each datagram up to 15 ms late, those behind a late one in a burst.
        const Sent sent = send(3'000, 0, [&](int) { return std::chrono::milliseconds(late_ms(random)); },
                               none_dropped);
        EXPECT_TRUE(sent.gaps.empty()) << "seed " << seed << ": " << sent.gaps.size() << " gaps";
        EXPECT_EQ(sent.samples, 3'000 * k_datagram);
    }
}

TEST(ArrivalGaps, ALostDatagramIsSilenceOfItsLength) {
    const Sent sent = send(1'000, 0, no_delay, [](int n) { return n % 100 == 50; });
    ASSERT_EQ(sent.gaps.size(), 10u);
    for (const std::uint64_t gap : sent.gaps) EXPECT_EQ(gap, k_datagram);
    EXPECT_EQ(sent.samples, 990 * k_datagram);
}

TEST(ArrivalGaps, APauseIsSilenceOfItsLengthKeptUpAsItGoesOn) {
    // Datagrams 200 to 299 (2 s) never come; the silence comes in meanwhile.
    const auto start = ArrivalGaps::Clock::time_point{} + 1h;
    ArrivalGaps arrivals(k_rate_hz, start);
    std::uint64_t position = 0;
    std::uint64_t lost = 0;
    const auto on_gap = [&](std::uint64_t samples, bool is_lost) {
        position += samples;
        if (is_lost) lost += samples;
    };
    const auto on_samples = [&](const std::vector<float>& samples) { position += samples.size(); };
    for (int n = 0; n < 500; ++n) {
        const auto at = start + n * 20ms;
        if (n < 200 || n >= 300) arrivals.arrived(at, std::vector<float>(k_datagram, 0.1f));
        arrivals.release(at, on_gap, on_samples);
        // Half way through the pause, the silence has kept up to the hold.
        if (n == 250) {
            EXPECT_EQ(position, (250 * 20 - 250) * k_rate_hz / 1000);
        }
    }
    EXPECT_EQ(lost, 100 * k_datagram);
}

TEST(ArrivalGaps, SilenceBeforeTheFirstDatagramIsNoLoss) {
    const Sent sent = send(100, 0, no_delay, none_dropped);
    EXPECT_TRUE(sent.gaps.empty());
    // Up to the last look before the first datagram (50 ms before it), less the hold.
    EXPECT_EQ(sent.quiet, (1000 - 50 - 250) * k_rate_hz / 1000);
}

TEST(ArrivalGaps, ASenderWhoseClockRunsSlowOrFastHasNoGaps) {
    for (const double ppm : {-300.0, 300.0}) {
        const Sent sent = send(30'000, ppm, no_delay, none_dropped);  // 10 minutes
        EXPECT_TRUE(sent.gaps.empty()) << ppm << " ppm: " << sent.gaps.size();
    }
}

int sender_to(std::uint16_t port, sockaddr_in& to) {
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return socket(AF_INET, SOCK_DGRAM, 0);
}

TEST(UdpStream, TakesDatagramsOfAnySizeOnLoopback) {
    const std::uint16_t port = test_support::free_udp_port();
    auto stream = signals::UdpStream::open("127.0.0.1", port, 8'000, signals::SampleFormat::s16be);
    sockaddr_in to{};
    const int fd = sender_to(port, to);
    for (const std::size_t bytes : {2u, 7u, 1'000u}) {
        const std::vector<std::uint8_t> datagram(bytes, 0x40);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
    // 1 + 3 + 500 samples; the odd byte is none.
    ASSERT_TRUE(stream->wait_for_samples(504, 5s));
    std::vector<float> out(1'000);
    std::size_t total = 0;
    while (total < 504) {
        const std::size_t got = stream->read(out);
        for (std::size_t i = 0; i < got; ++i) EXPECT_EQ(out[i], 16'448.0f / 32'768.0f);
        total += got;
    }
    EXPECT_EQ(stream->overrun_samples(), 0u);
    EXPECT_FALSE(stream->stopped());
}

// gqrx stopped and started again: its datagrams come from a new port
// after a pause, which is one gap of the pause's length, silence between
// the samples of the one sender and the other.
TEST(UdpStream, ASenderRestartedAfterAPauseIsOneGapOfItsLength) {
    constexpr std::uint32_t rate_hz = 8'000;
    constexpr std::size_t datagram_samples = 160;  // 20 ms
    const std::uint16_t port = test_support::free_udp_port();
    auto stream = signals::UdpStream::open("127.0.0.1", port, rate_hz, signals::SampleFormat::s16le);
    const auto send_while = [&](const auto& more) {
        sockaddr_in to{};
        const int fd = sender_to(port, to);
        const std::vector<std::int16_t> datagram(datagram_samples, 8'192);
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; more(n); ++n) {
            std::this_thread::sleep_until(start + n * 20ms);
            sendto(fd, datagram.data(), datagram.size() * 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        close(fd);
    };
    constexpr int first_datagrams = 25;
    send_while([](int n) { return n < first_datagrams; });
    std::this_thread::sleep_for(800ms);
    // The new sender goes on until the stream has been looked at.
    std::atomic<bool> looked{false};
    std::thread restarted([&] { send_while([&](int) { return !looked.load(); }); });
    const std::uint64_t before = first_datagrams * datagram_samples;
    const std::uint64_t pause = 800 * rate_hz / 1000;
    const bool came = stream->wait_for_samples(before + pause + rate_hz, 10s);
    const std::uint64_t gaps = stream->gaps();
    const std::uint64_t lost = stream->overrun_samples();
    std::vector<float> out(before + pause + rate_hz);
    for (std::size_t taken = 0; came && taken < out.size();) taken += stream->read(std::span(out).subspan(taken));
    looked = true;
    restarted.join();
    ASSERT_TRUE(came);
    EXPECT_EQ(gaps, 1u);
    // The pause, to within the jitter of the senders' clocks.
    EXPECT_NEAR(static_cast<double>(lost), static_cast<double>(pause), 0.1 * pause);
    // The first sender's samples whole, the silence, the new sender's.
    std::vector<std::pair<float, std::size_t>> runs;
    for (const float sample : out) {
        if (runs.empty() || runs.back().first != sample) runs.emplace_back(sample, 0);
        ++runs.back().second;
    }
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], std::make_pair(0.25f, std::size_t{before}));
    EXPECT_EQ(runs[1].first, 0.0f);
    EXPECT_EQ(runs[1].second, lost);
}

TEST(UdpStream, APortInUseIsOneLine) {
    const std::uint16_t port = test_support::free_udp_port();
    auto first = signals::UdpStream::open("127.0.0.1", port, 8'000, signals::SampleFormat::s16le);
    try {
        signals::UdpStream::open("127.0.0.1", port, 8'000, signals::SampleFormat::s16le);
        FAIL() << "opened twice";
    } catch (const signals::UdpError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot listen for audio on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    }
}

}  // namespace
