#include "host/window/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace host {

namespace {

// Xlib's handlers are the process's; so is what they note.
X11Loss lost = X11Loss::none;
unsigned long watched_window = 0;

int on_error(Display*, XErrorEvent* error) {
    const bool about_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (about_window && error->resourceid == watched_window && lost == X11Loss::none) {
        lost = X11Loss::window;
    }
    return 0;
}

int on_connection_error(Display*) {
    lost = X11Loss::connection;
    return 0;
}

// Returning, instead of exiting as Xlib's own does, leaves the connection
// marked broken.
void on_connection_exit(Display*, void*) { lost = X11Loss::connection; }

}  // namespace

X11Window x11_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
    return {info.info.x11.display, info.info.x11.window};
}

void watch_x11(const X11Window& x11) {
    if (x11.display == nullptr) return;
    watched_window = x11.window;
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_connection_error);
    XSetIOErrorExitHandler(x11.display, on_connection_exit, nullptr);
}

X11Loss x11_loss() { return lost; }

}  // namespace host
