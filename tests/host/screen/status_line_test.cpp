#include "host/screen/status_line.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

namespace host {
namespace {

// Every part of the line, as the strip and the terminal show it.
TEST(StatusLine, ShowsTheMachineAndItsSource) {
    const auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{});
    struct Case {
        const char* name;
        std::optional<double> position, length, ppm;
        bool ended;
        std::optional<std::uint64_t> overruns;
        int late_ms;
        const char* expected;
    };
    const Case cases[] = {
        {"demo", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, 0,
         "stopped | divisor 65536 = 18.21 Hz | 2 lines/row | demo | late 0 ms"},
        {"wav:noon.wav", 65.9, 6004.0, -1.204, false, std::nullopt, 1234,
         "stopped | divisor 65536 = 18.21 Hz | 2 lines/row | wav:noon.wav 01:05/100:04 | ppm -1.20 | "
         "late 1234 ms"},
        // Once used up the position stays where it ended, not past the length.
        {"wav:noon.wav", 6010.0, 6004.0, std::nullopt, true, std::nullopt, 0,
         "stopped | divisor 65536 = 18.21 Hz | 2 lines/row | wav:noon.wav ended | late 0 ms"},
        {"audio", 3.0, std::nullopt, 0.0, false, 7, 5,
         "stopped | divisor 65536 = 18.21 Hz | 2 lines/row | audio 00:03 | ppm +0.00 | late 5 ms | "
         "overruns 7"},
    };
    for (const Case& c : cases) {
        PacerStatus status;
        status.source.name = c.name;
        status.source.position_seconds = c.position;
        status.source.length_seconds = c.length;
        status.source.ended = c.ended;
        status.source.ppm = c.ppm;
        status.source.overruns = c.overruns;
        status.late_recent_max = std::chrono::milliseconds{c.late_ms};
        EXPECT_EQ(status_line(*machine, status), c.expected);
    }
}

TEST(StatusLine, SplitsAfterTheLastPartThatFits) {
    const std::string line = "receiving | divisor 932 = 1280.24 Hz | demo 00:12/13:24 | late 0 ms";
    const struct {
        std::size_t fit;
        std::array<std::string, 2> lines;
    } cases[] = {
        {line.size(), {line, ""}},
        {60, {"receiving | divisor 932 = 1280.24 Hz | demo 00:12/13:24", "late 0 ms"}},
        {38, {"receiving | divisor 932 = 1280.24 Hz", "demo 00:12/13:24 | late 0 ms"}},
        {5, {"recei", "ving | divisor 932 = 1280.24 Hz | demo 00:12/13:24 | late 0 ms"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_status_line(line, c.fit), c.lines) << c.fit;
}

TEST(StatusLine, ALiveSourceThatFailedSaysSoInOneLine) {
    const auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{});
    PacerStatus status;
    status.source.name = "serial:/dev/ttyUSB0:cts";
    EXPECT_EQ(status_line(*machine, status).find("failed"), std::string::npos);

    status.source.failure = "serial port /dev/ttyUSB0 failed:\nInput/output error";
    const std::string line = status_line(*machine, status);
    EXPECT_NE(line.find("| serial port /dev/ttyUSB0 failed:\\x0AInput/output error"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace host
