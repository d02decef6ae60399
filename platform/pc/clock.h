// Time in the emulated PC: cycles of the interval timer's input clock.
#pragma once

#include <cstdint>

namespace pc {

// The 8253/8254's input clock; every span of emulated time is a count of it.
inline constexpr std::uint32_t k_timer_input_hz = 1'193'182;

using Cycles = std::uint64_t;

}  // namespace pc
