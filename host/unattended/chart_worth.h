// Whether a chart is worth its files. Noise or a crash of static can start
// reception where no chart is sent (in the black after a stop signal, in
// a gap between broadcasts), and the chart so begun holds a few lines of
// noise or a bare tone; such a chart is told, not saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/unattended/received_chart.h"

namespace host {

inline constexpr std::int64_t k_fewest_lines_kept = 64;

// Why `chart` is too little to keep ("only 12 lines", "nearly all black"),
// none where it is a chart: at least 64 lines from its start to its end
// (the program's, or the station's chart's where the program did not
// receive it), and the program's rows received less than 99.8 % of one
// colour. A chart cut short by the run's own end (a signal) is kept
// whatever it holds: it was asked for. `rate_hz` is the source's input
// rate.
std::optional<std::string> too_little_to_keep(const ReceivedChart& chart, std::uint32_t rate_hz);

}  // namespace host
