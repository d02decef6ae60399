// The one line of status that the window's strip and the terminal show
// below the emulated screen: what the machine and its signal are doing.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "host/realtime/pacer.h"
#include "platform/pc/machine.h"

namespace host {

// For example "receiving | divisor 932 = 1280.24 Hz | 2 lines/row |
// wav:noon.wav 01:05/13:24 | ppm +1.20 | late 0 ms | overruns 0"
// ("wav:noon.wav ended" once it has); a live source that has failed adds
// what happened to it.
std::string status_line(const pc::Machine& machine, const PacerStatus& status);

// The line in two of at most `fit` characters where it is longer: broken
// after the last of its parts that fits, so that the late time and the
// overruns at its end are not cut off in a narrow window. The second is
// empty when the line fits; a part longer than `fit` is cut.
std::array<std::string, 2> split_status_line(const std::string& line, std::size_t fit);

}  // namespace host
