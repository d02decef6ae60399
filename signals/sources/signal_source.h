// Where the game port's picture signal comes from.
//
// A source answers one question: the value that a read of port 0x201 gives
// at this moment of the emulated PC's time. Bit 7 is the picture signal
// (1 = set); the other bits are the port's own.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

namespace signals {

class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual std::uint8_t port_value(pc::Cycles now) = 0;
};

// No receiver attached: every read gives 0x00.
class SilentSource final : public SignalSource {
public:
    std::uint8_t port_value(pc::Cycles) override { return 0x00; }
};

}  // namespace signals
