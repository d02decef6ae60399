// The X11 connection and window under an SDL window, for the few things
// the window does on X11 without SDL (host/window_events.h,
// host/window_upload.h), and what became of them.
#pragma once

struct SDL_Window;
struct _XDisplay;

namespace host {

struct X11Window {
    _XDisplay* display = nullptr;  // null when SDL's video driver is not X11
    unsigned long window = 0;
};

X11Window x11_window_of(SDL_Window* window);

// What was lost: nothing, the connection (the X server went away), or the
// window (another client destroyed it).
enum class X11Loss { none, connection, window };

// From now on a broken connection or an error about `x11`'s window is
// noted for x11_loss() instead of ending the process, as Xlib's own
// handlers do, so that the run can take the program's way out. A lost
// connection answers every later call with nothing.
void watch_x11(const X11Window& x11);
X11Loss x11_loss();

}  // namespace host
