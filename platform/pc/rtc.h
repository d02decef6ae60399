// The battery-backed real-time clock: a time of day that runs on with the
// emulated PC's time, read by the BIOS in packed BCD.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

namespace pc {

inline constexpr std::uint32_t k_seconds_per_day = 86'400;

class Rtc {
public:
    // The clock read `start_seconds` (since midnight) at power-on.
    void set_start(std::uint32_t start_seconds) { start_seconds_ = start_seconds % k_seconds_per_day; }
    std::uint32_t seconds_of_day(Cycles now) const {
        return static_cast<std::uint32_t>((start_seconds_ + now / k_timer_input_hz) % k_seconds_per_day);
    }

private:
    std::uint32_t start_seconds_ = 0;
};

inline std::uint8_t to_bcd(std::uint32_t value) {
    return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
}

}  // namespace pc
