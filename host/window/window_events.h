// The window's input, waited for and taken without running SDL's event
// pump at every frame: on X11 the pump costs more than all the rest of a
// frame's work, and nearly every frame there is nothing for it to find.
// There the connection to the display is watched directly, and the pump
// runs only when a wait found something come in, and at least once a
// second for what SDL does there on its own (keeping the screen saver off). With any
// other video driver every frame pumps, and waits are SDL's.
#pragma once

#include "host/realtime/pacer.h"

struct SDL_Window;
struct _XDisplay;

namespace host {

class WindowEvents {
public:
    explicit WindowEvents(SDL_Window* window);

    // True when input may be waiting, or a pump is due anyway.
    bool pump_due(TimePoint now) const;
    void pumped(TimePoint now);
    // Returns at `deadline`, or sooner when input arrives. `written`: the
    // connection was written to since the last wait, and may have read
    // events meanwhile.
    void wait(TimePoint deadline, bool written);

private:
    _XDisplay* display_ = nullptr;  // the X11 connection; null with other drivers
    TimePoint next_pump_{};
    bool input_seen_ = false;  // by the last wait, not pumped since
    bool pumped_since_wait_ = true;  // the window's making used the connection
};

}  // namespace host
