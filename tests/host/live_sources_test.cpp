// The live sources as the runner meets them: devices that are missing or
// are not what they are named as give one line and exit status 2, before
// the program starts; --list-devices answers either way.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/runner.h"

namespace host {
namespace {

using test_support::run_velmoranth;

// Checks the exact text and exit status the runner gives for capture devices and serial ports that
// are absent or unsuitable. The fixture picks SDL's audio driver through the environment, so it
// has to be set before the runner is started, and the results do not hang on the sound hardware of
// the host.
class AudioDriver : public testing::Test {
protected:
    void use_driver(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
    // The variable belongs to the whole test process and would otherwise carry over into later
    // tests.
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(AudioDriver, NoCaptureDeviceIsOneLineNamingTheOtherSources) {
    // A driver without capture devices and a driver name SDL does not know must end in the same
    // message.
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
    // SDL's disk driver offers one capture device with a fixed name, which makes the listed text
    // predictable.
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

    use_driver("dummy");
    result = run_velmoranth({"--list-devices"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "no sound capture device found\n");
}

TEST(SerialDevice, ThatIsNoSerialPortIsOneLine) {
    // A pseudo-terminal opens like a serial line but has no modem-status lines. O_NOCTTY keeps it
    // from becoming the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The other end cannot be opened until it is unlocked.
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);

    const auto result = run_velmoranth({"--signal", "serial:" + pty + ":dcd"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "velmoranth: " + pty +
                              " is not a serial port (it does not report its modem-status lines)\n");
    // Closed only after the run, because the named end stops being usable once the master is gone.
    close(master);

    const auto missing = run_velmoranth({"--signal", "serial:/dev/no-such-port"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err,
              "velmoranth: cannot open serial device /dev/no-such-port: No such file or directory\n");
}

}  // namespace
}  // namespace host
