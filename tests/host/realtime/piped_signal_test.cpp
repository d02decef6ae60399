// A recording through a pipe in real time is paced by its samples: virtual
// time goes as far as the samples that have come, however long the wall
// clock runs, and waits while the pipe stalls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/runner.h"

namespace {

using test_support::TempDir;

TEST(PipedSignal, VirtualTimeGoesAsFarAsTheSamplesThatCame) {
    const TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The runner is asked to end after 2 s of the wall clock; 4 s of samples
    // come at once and then the pipe stalls, still open.
    auto run = std::async(std::launch::async, [&] {
        return test_support::run_program(
            "/bin/sh", {"-c", "\"$@\" & sleep 2; kill -TERM $!; wait $!", "sh", VELMORANTH_BINARY,
                        "--signal", "raw:" + fifo + ":8000:u8", "--dump", (dir / "dump").string()});
    });
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<std::uint8_t> four_seconds(4 * 8'000, 0x80);
    ASSERT_EQ(::write(fd, four_seconds.data(), four_seconds.size()),
              static_cast<ssize_t>(four_seconds.size()));
    const auto result = run.get();
    ::close(fd);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto machine = test_support::read_dump(dir / "dump").machine;
    EXPECT_EQ(machine["ended"], "exit");
    // 18.2 ticks a second: 4 s of samples, less the ticks whose moments
    // read samples that had not come.
    const int ticks = machine["ticks"].get<int>();
    EXPECT_GE(ticks, 66) << ticks;
    EXPECT_LE(ticks, 73);
}

}  // namespace
