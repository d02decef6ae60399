// Game port, port 0x201. Bit 7 (button 4 on a joystick) carries the
// picture signal from the receiving equipment; the source decides it.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"
#include "signals/sources/signal_source.h"

namespace pc {

class GamePort {
public:
    void connect(signals::SignalSource* source) { source_ = source ? source : &silent_; }
    std::uint8_t read(Cycles now) { return source_->port_value(now); }

private:
    signals::SilentSource silent_;
    signals::SignalSource* source_ = &silent_;
};

}  // namespace pc
