// The events of a received chart that the sinks tell: its files saved, or
// why it could not be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/events/event.h"
#include "host/unattended/operator.h"

namespace host {

// How a chart ended, as the events name it: "stop_signal", "end_of_plane",
// "end_of_signal", "interrupted" (the run was asked to end).
const char* chart_end_name(ReceivedChart::End end);

// The lines that `samples` at `rate_hz` hold at the nominal 120 a minute.
std::int64_t nominal_lines(std::uint64_t samples, std::uint32_t rate_hz);

// `saved`: the chart's files, where it began and ended and what its clock
// was corrected by. `rate_hz` is the source's input rate.
Event saved_event(const ReceivedChart& chart, const std::vector<std::filesystem::path>& files,
                  std::uint32_t rate_hz);

// `dropped` for a chart too little to keep (chart_worth.h): where it
// began and ended, and why.
Event dropped_event(const ReceivedChart& chart, const std::string& reason, std::uint32_t rate_hz);

// `error` for a chart that could not be saved.
Event chart_error_event(const ReceivedChart& chart, const std::string& message);

}  // namespace host
