// Asks an X window to close as a window manager's close button does: the
// WM_DELETE_WINDOW message of the ICCCM. With no window manager running,
// xdotool can only destroy a window; --destroy does that too, as another
// program might, for the window's owner to survive it.
//
// usage: close_window [--destroy] WINDOW-ID
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    const bool destroy = argc == 3 && std::string_view(argv[1]) == "--destroy";
    if (argc != 2 && !destroy) {
        std::fprintf(stderr, "usage: close_window [--destroy] WINDOW-ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "close_window: cannot open the display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[argc - 1], nullptr, 0);
    if (destroy) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return 0;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return 0;
}
