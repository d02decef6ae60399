// Sends the changed rectangles of the window's surface to the display.
// SDL's own update waits for the X server's reply after every send: a
// round trip, and on a virtual machine a wake-up that costs as much as the
// rest of a frame. On X11 the rectangles go out with XPutImage instead,
// which copies the pixels into the request, so nothing waits; the next
// wait for input sends the requests on their way. With any other video
// driver SDL's update is used.
#pragma once

struct SDL_Window;
struct SDL_Surface;
struct SDL_Rect;
struct _XDisplay;
struct _XImage;
struct _XGC;

namespace host {

class WindowUpload {
public:
    explicit WindowUpload(SDL_Window* window);
    ~WindowUpload();
    WindowUpload(const WindowUpload&) = delete;
    WindowUpload& operator=(const WindowUpload&) = delete;

    // The window's surface, after each time it was made anew (a resize).
    void use_surface(SDL_Surface* surface);
    void send(const SDL_Rect* rects, int count);
    void send_all();
    // Sends on their way the rectangles sent since the last call; true if
    // there were any, the connection then having been written to.
    bool flush();

private:
    void forget_image();

    SDL_Window* window_;
    SDL_Surface* surface_ = nullptr;
    _XDisplay* display_ = nullptr;  // the X11 connection; null with other drivers
    unsigned long x_window_ = 0;
    _XGC* gc_ = nullptr;
    _XImage* image_ = nullptr;  // over the surface's pixels
    bool unflushed_ = false;
};

}  // namespace host
