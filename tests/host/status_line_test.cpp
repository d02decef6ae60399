/*
 * Checks that a live source's failure appears in the status line only once it is set, with its
 * line break written out as \x0A so that the text stays on one row.
 */
#include "host/status_line.h"

#include <gtest/gtest.h>

#include <memory>

namespace host {
namespace {

TEST(StatusLine, ALiveSourceThatFailedSaysSoInOneLine) {
    const auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{});
    PacerStatus status;
    status.source.name = "serial:/dev/ttyUSB0:cts";
    // Without a failure set, the word must be absent.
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
