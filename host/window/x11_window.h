// The X11 connection and window under an SDL window, for the few things
// the window does on X11 without SDL (host/window_events.h,
// host/window_upload.h).
#pragma once

struct SDL_Window;
struct _XDisplay;

namespace host {

struct X11Window {
    _XDisplay* display = nullptr;  // null when SDL's video driver is not X11
    unsigned long window = 0;
};

X11Window x11_window_of(SDL_Window* window);

}  // namespace host
