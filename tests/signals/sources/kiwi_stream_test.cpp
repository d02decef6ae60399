// The KiwiSDR source against a receiver on loopback that speaks the
// protocol: what it says and in what order, the samples it hands on,
// frames the receiver skipped, a retune while it runs, each way a receiver
// can refuse or fail, and a connection lost and made again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "signals/sources/kiwi_stream.h"
#include "support/fake_kiwi.h"

namespace {

using namespace std::chrono_literals;
using test_support::FakeKiwi;

// Each test starts a FakeKiwi in the same process, points a KiwiStream at its port and compares
// what either side saw with exact expectations. The fake comes first, because settings_for takes
// the port from it and open talks to it before returning; declared first, it also outlives the
// stream. Samples then flow from the fake through the stream to read_samples, while the commands
// the stream sends are looked up in the fake's received list. Whatever happens in the stream's own
// time, such as a retune, a loss or a reconnection, is polled for with eventually.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    // The ramp runs from 0 to 0.4995 and starts again every 1000 samples. Neighbours differ by
    // 0.0005, far more than the 0.00006 the first test allows, so samples shifted by a single
    // place are noticed.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 1000) / 2000.0f;
    return samples;
}

signals::KiwiSettings settings_for(const FakeKiwi& kiwi, std::chrono::milliseconds timeout = 10s) {
    signals::KiwiSettings settings;
    settings.host = "127.0.0.1";
    settings.port = kiwi.port();
    // This is the assigned frequency in kHz, not the one sent. For usb the receiver is told a
    // value 1.9 lower, 8681.0 becoming 8679.100; for lsb it is 1.9 higher, 4610.0 becoming
    // 4611.900.
    settings.tuning = {8681.0, signals::Sideband::usb};
    settings.timeout = timeout;
    return settings;
}

// Returns exactly count samples, or fewer if a read gives nothing, so a caller that depends on the
// number has to check the size.
std::vector<float> read_samples(signals::KiwiStream& stream, std::size_t count) {
    std::vector<float> samples;
    std::vector<float> block(4096);
    while (samples.size() < count) {
        // The request is capped so that nothing beyond count is taken from the stream. With 12'000
        // wanted and full blocks, the requests are 4096, 4096 and 3808; the next caller then
        // starts at the very next sample.
        const std::size_t got = stream.read(std::span(block).first(std::min(block.size(), count - samples.size())));
        if (got == 0) break;
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return samples;
}

// Polls every 10 ms for up to 10 s. The condition may be run many times and may do work of its
// own, as the retune test's does when it reads.
bool eventually(const std::function<bool()>& condition) {
    for (auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

TEST(KiwiStream, SpeaksTheReceiversProtocolAndHandsOnItsSamples) {
    // The rate is given twice: 12'000 must come back as rate_hz, and the text "12001.135" as
    // measured_rate_hz.
    FakeKiwi kiwi({ramp(20 * FakeKiwi::k_frame_samples), FakeKiwi::Behaviour::stream, 0, 12'000, "12001.135"});
    auto stream = signals::KiwiStream::open(settings_for(kiwi));
    EXPECT_EQ(stream->rate_hz(), 12'000u);
    EXPECT_DOUBLE_EQ(stream->measured_rate_hz(), 12001.135);
    const std::vector<float> samples = read_samples(*stream, 20 * FakeKiwi::k_frame_samples);
    const std::vector<float> sent = ramp(samples.size());
    ASSERT_EQ(samples.size(), sent.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_NEAR(samples[i], sent[i], 2.0 / 32'768) << i;  // sent as 16 bits
    }
    ASSERT_EQ(kiwi.targets().size(), 1u);
    EXPECT_TRUE(std::regex_match(kiwi.targets()[0], std::regex("/[0-9]+/SND"))) << kiwi.targets()[0];
    const std::vector<std::string> said = kiwi.received();
    // Guards the begin() + 7 below. More than seven is allowed, since the stream may have sent
    // further messages by now.
    ASSERT_GE(said.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 7),
              (std::vector<std::string>{"SET auth t=kiwi p=", "SET AR OK in=12000 out=44100",
                                        "SET ident_user=velmoranth",
                                        "SET mod=usb low_cut=300 high_cut=2700 freq=8679.100",
                                        "SET agc=1 hang=0 thresh=-100 slope=6 decay=1000 manGain=50",
                                        "SET compression=0", "SET keepalive"}));
    EXPECT_EQ(stream->overrun_samples(), 0u);
    EXPECT_EQ(stream->error(), "");
}

TEST(KiwiStream, FramesTheReceiverSkippedAreSilenceOfTheirLength) {
    FakeKiwi kiwi({std::vector<float>(40 * FakeKiwi::k_frame_samples, 0.5f), FakeKiwi::Behaviour::stream, 0,
                   12'000, "12000.000", 10});
    auto stream = signals::KiwiStream::open(settings_for(kiwi));
    const std::vector<float> samples = read_samples(*stream, 40 * FakeKiwi::k_frame_samples);
    for (std::size_t frame = 0; frame < 40; ++frame) {
        // Frames 9, 19, 29 and 39 are the skipped ones. Elsewhere 0.5 arrives as 16'383 / 32'768,
        // one 16-bit step below one half, a value a float holds exactly, so equality can be asked
        // for.
        const float expected = frame % 10 == 9 ? 0.0f : 16'383.0f / 32'768.0f;
        EXPECT_EQ(samples[frame * FakeKiwi::k_frame_samples + 100], expected) << frame;
    }
    // The signal itself has no zeros, so this total shows that the four gaps have their full
    // length and that no other sample was silenced.
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), 4 * FakeKiwi::k_frame_samples);
    EXPECT_GE(stream->overrun_samples(), 4 * FakeKiwi::k_frame_samples);
}

TEST(KiwiStream, ARetuneGoesOutWhileItRuns) {
    FakeKiwi kiwi({{}, FakeKiwi::Behaviour::stream});
    auto stream = signals::KiwiStream::open(settings_for(kiwi));
    stream->tune({4610.0, signals::Sideband::lsb});
    std::vector<float> block(4096);
    EXPECT_TRUE(eventually([&] {
        // The reads keep taking samples while the test waits; what they return does not matter
        // here.
        stream->read(block);
        const auto said = kiwi.received();
        return std::find(said.begin(), said.end(), "SET mod=lsb low_cut=-2700 high_cut=-300 freq=4611.900") !=
               said.end();
    }));
    // The stream reports the assigned frequency it was given, not the 4611.9 it sent.
    EXPECT_EQ(stream->tuning().assigned_khz, 4610.0);
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct RefusalCase {
    const char* name;
    FakeKiwi::Behaviour behaviour;
    std::string message;  // PORT stands for the receiver's port
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class KiwiRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(KiwiRefusal, IsOneLineSayingWhy) {
    FakeKiwi kiwi({{}, GetParam().behaviour});
    std::string message = GetParam().message;
    // The port is known only once the fake runs. Every message in the table must contain PORT,
    // since replace throws when find has found nothing.
    message.replace(message.find("PORT"), 4, std::to_string(kiwi.port()));
    try {
        signals::KiwiStream::open(settings_for(kiwi, 500ms));
        FAIL() << "opened";
    } catch (const signals::KiwiError& error) {
        // The whole text is compared, so an added line or a changed word fails the case. The 500
        // ms timeout given above is the "0.5 s" of the table.
        EXPECT_EQ(std::string(error.what()), message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KiwiRefusal,
    testing::Values(
        RefusalCase{"too_busy", FakeKiwi::Behaviour::too_busy,
                    "the KiwiSDR at 127.0.0.1:PORT is busy: all its 4 channels are taken"},
        RefusalCase{"bad_password", FakeKiwi::Behaviour::bad_password, "the KiwiSDR at 127.0.0.1:PORT wants a password"},
        RefusalCase{"garbage", FakeKiwi::Behaviour::garbage,
                    "the KiwiSDR at 127.0.0.1:PORT sent a message that is none of a KiwiSDR's"},
        RefusalCase{"not_websocket", FakeKiwi::Behaviour::not_websocket,
                    "127.0.0.1:PORT does not answer as a KiwiSDR does (The WebSocket handshake was declined by the remote peer)"},
        RefusalCase{"silent", FakeKiwi::Behaviour::silent, "the KiwiSDR at 127.0.0.1:PORT did not answer within 0.5 s"},
        RefusalCase{"stalls_before_audio", FakeKiwi::Behaviour::stall_after,
                    "the KiwiSDR at 127.0.0.1:PORT did not answer within 0.5 s"}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) { return std::string(param_info.param.name); });

TEST(KiwiStream, NobodyListeningIsOneLine) {
    std::uint16_t port = 0;
    {
        // Lives only long enough to be given a port. It is destroyed at the closing brace, before
        // the stream tries that port.
        FakeKiwi gone({});
        port = gone.port();
    }
    signals::KiwiSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    try {
        signals::KiwiStream::open(settings);
        FAIL() << "opened";
    } catch (const signals::KiwiError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot reach the KiwiSDR at 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    }
}

TEST(KiwiStream, AConnectionLostIsMadeAgainAndTheTimeBetweenIsSilence) {
    const std::size_t frames = 30;
    // The fake holds twice the 30 frames after which it closes, so there is still audio to send on
    // the second connection.
    FakeKiwi kiwi({std::vector<float>(2 * frames * FakeKiwi::k_frame_samples, 0.5f), FakeKiwi::Behaviour::close_after,
                   frames});
    auto stream = signals::KiwiStream::open(settings_for(kiwi));
    // Takes all the audio of the first connection, so that the next read begins with the silence.
    const std::vector<float> before = read_samples(*stream, frames * FakeKiwi::k_frame_samples);
    ASSERT_EQ(before.size(), frames * FakeKiwi::k_frame_samples);
    EXPECT_TRUE(eventually([&] { return !stream->error().empty(); }));
    EXPECT_EQ(stream->error(), "the KiwiSDR at 127.0.0.1:" + std::to_string(kiwi.port()) +
                                   " closed the connection; trying again in 1 s");
    // A second later the connection is made again; the second meanwhile is silence.
    EXPECT_TRUE(eventually([&] { return kiwi.connections() == 2 && stream->error().empty(); }));
    std::vector<float> after = read_samples(*stream, 12'000);
    // The index of the first audible sample is the length of the silence before it.
    const std::size_t silence = static_cast<std::size_t>(std::find(after.begin(), after.end(), 16'383.0f / 32'768.0f) - after.begin());
    // At 12'000 samples a second, the two bounds stand for about 0.92 s and 1 s.
    EXPECT_GE(silence, 11'000u);
    EXPECT_LE(silence, 12'000u);
    EXPECT_GE(stream->overrun_samples(), silence);
    // A lost connection is not the end of the stream: stopped() stays false throughout.
    EXPECT_FALSE(stream->stopped());
}

TEST(KiwiStream, AReceiverThatStopsSendingIsLeftAndTriedAgain) {
    FakeKiwi kiwi({{}, FakeKiwi::Behaviour::stall_after, 10});
    auto stream = signals::KiwiStream::open(settings_for(kiwi, 300ms));
    read_samples(*stream, 10 * FakeKiwi::k_frame_samples);
    EXPECT_TRUE(eventually([&] { return !stream->error().empty(); }));
    // rfind with position 0 matches only at the start, so the delay that ends the message is left
    // open.
    EXPECT_EQ(stream->error().rfind("the KiwiSDR at 127.0.0.1:" + std::to_string(kiwi.port()) +
                                        " sent no audio for 0.3 s; trying again in ",
                                    0),
              0u)
        << stream->error();
    // Meanwhile the stream's time goes on.
    const std::uint64_t captured = stream->samples_captured();
    // No read happens in this loop, so the count has to advance by itself; 1'200 samples are a
    // tenth of a second at 12'000 a second.
    EXPECT_TRUE(eventually([&] { return stream->samples_captured() > captured + 1'200; }));
}

}  // namespace
