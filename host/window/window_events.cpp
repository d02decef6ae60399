#include "host/window/window_events.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <utility>

#include "host/realtime/monotonic.h"
#include "host/window/x11_window.h"

namespace host {

namespace {

constexpr std::chrono::seconds k_pump_interval{1};

}  // namespace

WindowEvents::WindowEvents(SDL_Window* window) : display_(x11_window_of(window).display) {}

// What SDL queued itself since the last pump is seen by the next wait.
bool WindowEvents::pump_due(TimePoint now) const {
    return display_ == nullptr || now >= next_pump_ || input_seen_;
}

void WindowEvents::pumped(TimePoint now) {
    input_seen_ = false;
    pumped_since_wait_ = true;
    next_pump_ = now + k_pump_interval;
}

void WindowEvents::wait(TimePoint deadline, bool written) {
    if (display_ == nullptr) {
        // SDL waits in whole milliseconds; below two the wait is slept
        // exactly, above it may end up to a millisecond late, which costs
        // less than a second sleep for the rest.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left < std::chrono::milliseconds{2}) {
            sleep_until(deadline);
        } else {
            SDL_WaitEventTimeout(nullptr, static_cast<int>(left.count()));
        }
        return;
    }
    // Events can be in hand already: what SDL queued itself, and what the
    // connection read while it wrote or waited for a reply, which the
    // socket no longer shows. Counting the connection's events moves those
    // into Xlib's queue and reads whatever else has come; a connection not
    // used since the last wait has read nothing, and its socket tells.
    const bool used = std::exchange(pumped_since_wait_, false) || written;
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE ||
        (used && XEventsQueued(display_, QueuedAfterReading) > 0)) {
        input_seen_ = true;
        return;
    }
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return;
    const timespec timeout = as_timespec(left);
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    input_seen_ = ppoll(&connection, 1, &timeout, nullptr) > 0;
}

}  // namespace host
