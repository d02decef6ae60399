/*
 * Checks the text that status_line makes out of a machine and a PacerStatus, and how
 * split_status_line breaks such a text in two. The tests fill a status by hand and compare the
 * whole line or search it for one part. The leading word depends on the machine's timer vector and
 * on the global velmoranth::state, not on the status, so the last test changes those two in a
 * fixed order and puts the global back.
 */
#include "host/screen/status_line.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

#include "receiver/program_state.h"

namespace host {
namespace {

// Every part of the line, as the strip and the terminal show it.
TEST(StatusLine, ShowsTheMachineAndItsSource) {
    // Nothing in this test runs the machine, so each expected text opens with the same state,
    // divisor and lines per row; the rows differ only in what the status adds.
    const auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{});
    struct Case {
        const char* name;
        // An empty optional leaves its part out of the line altogether, whereas a zero is shown:
        // ppm 0.0 gives "ppm +0.00".
        std::optional<double> position, length, ppm;
        bool ended;
        std::optional<std::uint64_t> overruns;
        int late_ms;
        const char* expected;
        // These come last and have defaults so that rows without a broadcast, offset or carrier
        // can stop at the expected text.
        std::optional<double> lines_per_minute = std::nullopt;
        std::optional<std::uint32_t> ioc = std::nullopt;
        std::optional<double> offset_hz = std::nullopt;
        std::optional<double> carrier_hz = std::nullopt;
    };
    // Times drop the fraction and minutes do not roll over into hours: 65.9 s is 01:05 and 6004 s
    // is 100:04. Offset and carrier are rounded to whole hertz, so -148.2 shows as -148 and 2100.6
    // as 2101, while a line rate keeps its half: 121.5.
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
        // The broadcast's line rate in force and its IOC, as heard.
        {"demo", 12.0, std::nullopt, std::nullopt, false, std::nullopt, 0,
         "stopped | divisor 65536 = 18.21 Hz | 2 lines/row | demo 00:12 | 60 lpm IOC 288 | late 0 ms", 60.0, 288},
        {"demo", 12.0, std::nullopt, std::nullopt, false, std::nullopt, 0,
         "stopped | divisor 65536 = 18.21 Hz | 2 lines/row | demo 00:12 | 121.5 lpm IOC 576 | late 0 ms", 121.5,
         576},
        // --offset auto found the radio off tune, and a carrier is notched out.
        {"audio", 3.0, std::nullopt, std::nullopt, false, std::nullopt, 0,
         "stopped | divisor 65536 = 18.21 Hz | 2 lines/row | audio 00:03 | offset -148 Hz | "
         "carrier 2101 Hz notched | late 0 ms",
         std::nullopt, std::nullopt, -148.2, 2100.6},
    };
    for (const Case& c : cases) {
        PacerStatus status;
        status.source.name = c.name;
        status.source.position_seconds = c.position;
        status.source.length_seconds = c.length;
        status.source.ended = c.ended;
        status.source.ppm = c.ppm;
        status.source.overruns = c.overruns;
        status.source.lines_per_minute = c.lines_per_minute;
        status.source.ioc = c.ioc;
        status.source.offset_hz = c.offset_hz;
        status.source.carrier_hz = c.carrier_hz;
        status.late_recent_max = std::chrono::milliseconds{c.late_ms};
        EXPECT_EQ(status_line(*machine, status), c.expected);
    }
}

TEST(StatusLine, SplitsAfterTheLastPartThatFits) {
    // The line is 67 characters long, and its parts end after 9, 36, 55 and 67 of them.
    const std::string line = "receiving | divisor 932 = 1280.24 Hz | demo 00:12/13:24 | late 0 ms";
    const struct {
        // With 60 the first three parts fit (55) and with 38 only two (36); the separator at the
        // break is dropped. With 5 not even "receiving" fits, so the text is cut in mid-word and
        // no character is lost.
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

    // The message holds a line break, which would spread the status over two rows if it were
    // passed on as it is.
    status.source.failure = "serial port /dev/ttyUSB0 failed:\nInput/output error";
    const std::string line = status_line(*machine, status);
    EXPECT_NE(line.find("| serial port /dev/ttyUSB0 failed:\\x0AInput/output error"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The program's start detector counts the timer's ticks while it waits
// for a start signal: the line says it is armed, not stopped.
TEST(StatusLine, SaysWhenTheStartDetectorIsArmed) {
    const auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{});
    const PacerStatus status;
    // The state is the line's first word, so cutting at the first space isolates it from the parts
    // that follow.
    const auto state_shown = [&] {
        const std::string line = status_line(*machine, status);
        return line.substr(0, line.find(' '));
    };
    EXPECT_EQ(state_shown(), "stopped");
    for (const char* counter : {"count_tick_a", "count_tick_b"}) {
        // Vector 8 is the PC's timer interrupt. The handler's body is empty because nothing here
        // calls it; the two rounds differ only in the name it is registered under.
        machine->dos.set_vector(8, machine->handler_address([] {}, counter));
        EXPECT_EQ(state_shown(), "armed") << counter;
    }
    // The vector still points at count_tick_b here, so this also shows that receiving takes
    // precedence over armed.
    velmoranth::state.receiving = 1;
    EXPECT_EQ(state_shown(), "receiving");
    // The state is global and outlives this test, unlike the machine, so it has to be cleared for
    // whatever runs next in the process.
    velmoranth::state.receiving = 0;
    machine->dos.set_vector(8, pc::Bios::k_timer_handler);
    EXPECT_EQ(state_shown(), "stopped");
}

}  // namespace
}  // namespace host
