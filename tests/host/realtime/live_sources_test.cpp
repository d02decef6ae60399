// The live sources as the runner meets them: devices that are missing or
// are not what they are named as give one line and exit status 2, before
// the program starts; --list-devices answers either way.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "host/realtime/pacer.h"
#include "signals/sources/audio_capture.h"
#include "signals/sources/demodulated_source.h"
#include "support/runner.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using test_support::run_velmoranth;
using test_support::TempDir;

// Raw float samples as SDL's disk driver plays them for a capture at the
// fallback rate: `seconds` of each tone in turn.
void write_tones(const std::filesystem::path& path, std::initializer_list<double> tones_hz,
                 double seconds) {
    constexpr double k_rate = signals::AudioCapture::k_fallback_rate_hz;
    std::vector<float> samples;
    // The phase runs on across tones instead of restarting at zero, so the wave has no jump where
    // one tone gives way to the next.
    double phase = 0;
    for (const double hz : tones_hz) {
        // The count is truncated to whole samples and is the same for each tone, so tone n starts
        // at n times `seconds`.
        for (int i = 0; i < static_cast<int>(seconds * k_rate); ++i) {
            samples.push_back(static_cast<float>(0.25 * std::sin(phase)));
            phase += 2 * std::numbers::pi * hz / k_rate;
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// SDL reads its driver from the environment, so the choice reaches both a capture opened in this
// process and the runner started as a child. It must be made before either starts; TearDown drops
// it so that later tests don't inherit it.
class AudioDriver : public testing::Test {
protected:
    void use_driver(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(AudioDriver, NoCaptureDeviceIsOneLineNamingTheOtherSources) {
    // A driver without capture devices and a driver that doesn't exist must look the same to the
    // user: same line, same status.
    for (const char* driver : {"dummy", "no-such-driver"}) {
        SCOPED_TRACE(driver);
        use_driver(driver);
        const auto result = run_velmoranth({"--signal", "audio"});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err,
                  "velmoranth: no sound capture device found; use --signal wav:FILE, "
                  "serial:DEVICE or demo, or see --list-devices\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(AudioDriver, ADeviceNameThatFitsNoneListsTheDevices) {
    use_driver("disk");
    const auto result = run_velmoranth({"--signal", "audio:USB headset"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "velmoranth: no capture device is named 'USB headset'; the capture devices are "
              "'System audio capture device'\n");
}

TEST_F(AudioDriver, ListDevicesNamesEachOrSaysThereAreNone) {
    use_driver("disk");
    auto result = run_velmoranth({"--list-devices"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "System audio capture device\n");

    // The second call replaces the first driver, since setenv is told to overwrite.
    use_driver("dummy");
    result = run_velmoranth({"--list-devices"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "no sound capture device found\n");
}

TEST_F(AudioDriver, TheCaptureClockDeliversEachMomentsToneOnceItsSoundIsIn) {
    TempDir dir;
    write_tones(dir / "tones.raw", {1500, 2300}, 1.0);
    use_driver("disk");
    setenv("SDL_DISKAUDIOFILEIN", (dir / "tones.raw").c_str(), 1);

    // The source takes ownership of the capture, so the reference is taken before the move; the
    // clock and the wait loop go on using the same stream through it.
    auto capture = signals::AudioCapture::open("");
    signals::AudioCapture& stream = *capture;
    signals::DemodulatedSource source(std::move(capture), {});
    // The source gives a count of samples and the clock wants the index of the last one, hence the
    // minus one: a moment that needs 100 samples waits for sample 99.
    CaptureClock clock(stream, [&source](pc::Cycles due) {
        return source.input_samples_needed_at(due) - 1;
    });
    struct Moment {
        pc::Cycles at;
        std::uint8_t port;
    };
    // Half a second into the black tone, then into the white one.
    for (const Moment moment : {Moment{pc::k_timer_input_hz / 2, 0x80},
                                Moment{pc::k_timer_input_hz * 3 / 2, 0x00}}) {
        // The file plays at real-time pace, so the sound for this moment can't be in yet; for the
        // second moment, about a second of it is still to come.
        EXPECT_FALSE(clock.reached(moment.at, SteadyClock::now()));
        const auto give_up = SteadyClock::now() + 10s;
        // Each wait lasts at most 100 ms, so the ten-second limit is looked at even if no samples
        // arrive.
        while (!clock.reached(moment.at, SteadyClock::now()) && SteadyClock::now() < give_up) {
            stream.wait_for_samples(source.input_samples_needed_at(moment.at), 100ms);
        }
        ASSERT_TRUE(clock.reached(moment.at, SteadyClock::now()));
        EXPECT_EQ(source.port_value(moment.at), moment.port) << moment.at << " cycles";
    }
    EXPECT_EQ(stream.overrun_samples(), 0u);
}

// Runs the runner with `args` and a --dump into `dump` for a second, then
// asks it to end with SIGTERM, sent from a child of this process.
test_support::RunResult run_for_a_second(std::vector<std::string> args,
                                         const std::filesystem::path& dump) {
    // The word after the script becomes $0, so "$@" starts at the binary. $! is the runner's own
    // process, which gets the signal, and the last wait makes its exit status the shell's.
    std::vector<std::string> shell_args = {
        "-c", "\"$@\" & sleep 1; kill -TERM $!; wait $!", "sh", VELMORANTH_BINARY, "--dump",
        dump.string()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return test_support::run_program("/bin/sh", shell_args);
}

// The run took the program's own way out and virtual time moved on.
void expect_ended_by_the_program(const test_support::RunResult& result,
                                 const std::filesystem::path& dump) {
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const auto machine = test_support::read_dump(dump).machine;
    EXPECT_EQ(machine["ended"], "exit");
    // A full second would give about 18 ticks; the low bound leaves room for a slow start.
    EXPECT_GT(machine["ticks"].get<int>(), 5);  // about 18 a second
}

TEST_F(AudioDriver, ALiveRunEndsByTheProgramsOwnWayOut) {
    TempDir dir;
    // Five seconds of tone outlast the one-second run, so the file doesn't end first.
    write_tones(dir / "tone.raw", {1500}, 5.0);
    use_driver("disk");
    setenv("SDL_DISKAUDIOFILEIN", (dir / "tone.raw").c_str(), 1);

    const auto result = run_for_a_second({"--signal", "audio"}, dir / "dump");
    expect_ended_by_the_program(result, dir / "dump");
    EXPECT_EQ(result.err.find("lost"), std::string::npos) << result.err;
}

// Headless, nothing else would show until the first chart is saved.
TEST_F(AudioDriver, AHeadlessAutosaveSaysOnceWhatItListensTo) {
    TempDir dir;
    write_tones(dir / "tone.raw", {1500}, 5.0);
    use_driver("disk");
    setenv("SDL_DISKAUDIOFILEIN", (dir / "tone.raw").c_str(), 1);

    const auto result = run_for_a_second(
        {"--display", "headless", "--signal", "audio", "--autosave", (dir / "charts").string()},
        dir / "dump");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string said = "listening to audio:System audio capture device for charts, saving each into " +
                             (dir / "charts").string() + "\n";
    EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    // The search resumes one character past the start of the first message, so its own "listening"
    // isn't counted again.
    EXPECT_EQ(result.err.find("listening", result.err.find(said) + 1), std::string::npos) << result.err;
}

TEST(SerialDevice, ALiveRunOnARealPortEndsByTheProgramsOwnWayOut) {
    if (access("/dev/ttyS0", R_OK) != 0) GTEST_SKIP() << "no /dev/ttyS0 to read";
    TempDir dir;
    const auto result = run_for_a_second({"--signal", "serial:/dev/ttyS0"}, dir / "dump");
    // The node can exist with no port behind it; the runner then refuses it, and there is nothing
    // to test here.
    if (result.err.find("not a serial port") != std::string::npos) GTEST_SKIP() << result.err;
    expect_ended_by_the_program(result, dir / "dump");
    EXPECT_EQ(result.err, "");
}

TEST(SerialDevice, ThatIsNoSerialPortIsOneLine) {
    // A pseudo-terminal opens like a serial line but has no modem-status lines. O_NOCTTY keeps it
    // from becoming the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end can't be opened until it has been granted and unlocked.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);

    const auto result = run_velmoranth({"--signal", "serial:" + pty + ":dcd"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "velmoranth: " + pty +
                              " is not a serial port (it does not report its modem-status lines)\n");
    // The master stays open until the runner has finished, because the other end's path goes away
    // with it.
    close(master);

    const auto missing = run_velmoranth({"--signal", "serial:/dev/no-such-port"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err,
              "velmoranth: cannot open serial device /dev/no-such-port: No such file or directory\n");
}

}  // namespace
}  // namespace host
