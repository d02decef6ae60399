// Live capture through SDL's disk driver, which plays a file of raw samples
// as a capture device at the pace of a real one.
#include "signals/sources/audio_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "support/runner.h"

namespace signals {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// No value is 0, so that silence in place of lost samples stands out.
std::vector<float> known_samples(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Sizes run from 0.001 to 0.977 and then start over, with the sign alternating by index.
        // As 977 is odd, the second round has the opposite signs: index 0 gives 0.001 and index
        // 977 gives -0.001, so the sequence repeats only after 1,954 samples.
        const float size = 0.001f + static_cast<float>(i % 977) / 1000.0f;
        samples[i] = i % 2 == 0 ? size : -size;
    }
    return samples;
}

// Reads exactly `count` samples (blocking as a live stream does).
std::vector<float> read_samples(AudioCapture& capture, std::size_t count) {
    std::vector<float> samples(count);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = capture.read(std::span(samples).subspan(done));
        // A read of nothing ends the loop instead of spinning on it; the result is then short,
        // which the callers catch by checking its size.
        if (got == 0) break;
        done += got;
    }
    samples.resize(done);
    return samples;
}

class DiskCapture : public testing::Test {
protected:
    // The disk driver takes the format that the capture asks for: float
    // mono at the fallback rate, as the driver names no rate of its own.
    void feed(const std::vector<float>& samples) {
        // Raw floats in the machine's own byte order, with no header. The stream closes when the
        // function returns, so the file is complete before a test opens the device.
        std::ofstream out(file_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }

    void SetUp() override {
        // Set again before each test of the fixture, since the environment belongs to the whole
        // process and the NoCaptureDevice test leaves another driver's name in it.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", file_.c_str(), 1);
        // A delay inherited from the caller's environment would change the pace that the clock
        // test measures.
        unsetenv("SDL_DISKAUDIODELAY");
    }

    TempDir dir_;
    // Declared after `dir_`, as members are initialised in that order and the path is built from
    // it.
    std::string file_ = (dir_ / "capture.raw").string();
    static constexpr std::size_t k_rate = AudioCapture::k_fallback_rate_hz;
};

TEST_F(DiskCapture, GivesTheDevicesSamplesInOrderThenItsSilence) {
    const std::vector<float> sent = known_samples(k_rate / 4);
    feed(sent);
    const auto capture = AudioCapture::open("");
    ASSERT_EQ(capture->rate_hz(), k_rate);

    // The 2,048 samples beyond those sent can only come from after the file's end, where the
    // device must go on with silence.
    const std::vector<float> got = read_samples(*capture, sent.size() + 2048);
    ASSERT_EQ(got.size(), sent.size() + 2048);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(sent.size()), got.end(),
                            [](float sample) { return sample == 0.0f; }));
    // At least, not exactly: the device may go on capturing while the test reads.
    EXPECT_GE(capture->samples_captured(), got.size());
    EXPECT_EQ(capture->overrun_samples(), 0u);
    EXPECT_EQ(capture->error(), "");
}

TEST_F(DiskCapture, ItsClockRunsAtTheDevicesPace) {
    feed(known_samples(k_rate));
    const auto capture = AudioCapture::open("");
    // Counted from what has already arrived, as the device may have delivered samples since it was
    // opened.
    const std::uint64_t half_a_second_on = capture->samples_captured() + k_rate / 2;

    // With no time to wait this only asks, and half a second of samples cannot have come yet.
    EXPECT_FALSE(capture->wait_for_samples(half_a_second_on, 0ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture->wait_for_samples(half_a_second_on, 10s));
    // Loosely: the samples took time to come, as from a real device.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_GE(capture->samples_captured(), half_a_second_on);
}

TEST_F(DiskCapture, ABlockThatFindsTheBufferFullIsCountedAndLeavesSilenceInItsPlace) {
    const std::vector<float> sent = known_samples(k_rate);
    feed(sent);
    // Room for two of the device's blocks: a reader that sleeps loses some.
    const auto capture = AudioCapture::open("", 50ms);
    ASSERT_TRUE(capture->wait_for_samples(10 * 1024, 10s));
    // The order of these two counts matters. Losses counted first fall within the `captured`
    // samples read below, so they are the least silence to expect; the count taken again at the
    // end is the most.
    const std::uint64_t lost_before = capture->overrun_samples();
    const std::uint64_t captured = capture->samples_captured();
    ASSERT_GT(lost_before, 0u);

    const std::vector<float> got = read_samples(*capture, captured);
    ASSERT_EQ(got.size(), captured);
    std::uint64_t silent = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == 0.0f) {
            ++silent;
        } else {
            // Comparing at the same index shows that each gap is as long as what was lost; a
            // shorter or longer one would shift all later samples.
            ASSERT_EQ(got[i], sent[i]) << "sample " << i << " is not where the device put it";
        }
    }
    EXPECT_GE(silent, lost_before);
    EXPECT_LE(silent, capture->overrun_samples());
}

TEST_F(DiskCapture, IsChosenByAnyPartOfItsNameInAnyCase) {
    feed(known_samples(1024));
    const std::vector<CaptureDevice> devices = list_capture_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(AudioCapture::open("AUDIO capture")->device_name(), devices.front().name);
    try {
        AudioCapture::open("no such card");
        FAIL() << "a name that fits no device opened one";
    } catch (const CaptureError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "no capture device is named 'no such card'; the capture devices are '" +
                      devices.front().name + "'");
    }
}

TEST(CaptureDeviceNames, MatchExactlyOrByOneDevicesPart) {
    // "USB" is one device's whole name and also part of another's, so its case passes only if an
    // exact match goes before partial ones.
    const std::vector<CaptureDevice> devices = {
        {"Built-in Audio Analog Stereo", true}, {"USB Audio Device", false}, {"USB", false}};
    struct Case {
        std::string wanted;
        std::string chosen;  // empty: refused with `message`
        std::string message;
    };
    const Case cases[] = {
        {"USB", "USB", ""},
        {"built-in", "Built-in Audio Analog Stereo", ""},
        {"usb audio", "USB Audio Device", ""},
        {"audio", "", "'audio' fits several capture devices: 'Built-in Audio Analog Stereo', "
                      "'USB Audio Device'; give more of the name"},
        {"hdmi", "", "no capture device is named 'hdmi'; the capture devices are "
                     "'Built-in Audio Analog Stereo', 'USB Audio Device', 'USB'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // An empty `chosen` marks a refusal, where the exception's full text is compared.
        if (!c.chosen.empty()) {
            EXPECT_EQ(match_capture_device(c.wanted, devices).name, c.chosen);
            continue;
        }
        try {
            match_capture_device(c.wanted, devices);
            FAIL() << "matched";
        } catch (const CaptureError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(NoCaptureDevice, TheDummyDriversSilenceIsNoDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_TRUE(list_capture_devices().empty());
    EXPECT_THROW(AudioCapture::open(""), NoCaptureDevice);
    // A driver that SDL does not know must end in the same exception as one without real devices.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_THROW(AudioCapture::open(""), NoCaptureDevice);
}

}  // namespace
}  // namespace signals
