// The project's own test chart: a weather map's furniture in black on
// white, drawn from formulas so that it is the same on every machine.
#pragma once

#include <cstdint>
#include <memory>

#include "signals/synth/transmission.h"

namespace signals {

inline constexpr std::uint32_t k_test_chart_width = 1'800;
// 1,512 lines: at 120 lines a minute the whole transmission takes 13.4
// minutes, and the receiver's 794 rows hold it at two lines a row.
inline constexpr std::uint32_t k_test_chart_height = 1'512;

// A border, a latitude and longitude grid, a coastline with hatched land,
// isobars around two lows and a high with their letters, and block
// lettering: the title and a date line. Only 0 and 255.
GreyImage make_test_chart();

// The demonstration: the test chart at 11,025 Hz and 120 lines a minute,
// with a little noise (20 dB in 3 kHz) and slow fading, as a listener
// hears a good station.
std::unique_ptr<Transmission> make_demo_transmission();

}  // namespace signals
