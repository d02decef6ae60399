/*
 * Pushes pixels from the window's surface to the display by one of two paths. use_surface() picks
 * the path for each new surface: if it can lay an X image over the surface's memory, the sends put
 * rectangles from that image into the connection, and otherwise they go through SDL. Either way a
 * send raises one flag, which flush() lowers.
 */
#include "host/window/window_upload.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "host/window/x11_window.h"

namespace host {

WindowUpload::WindowUpload(SDL_Window* window) : window_(window) {
    const X11Window x11 = x11_window_of(window);
    // With another video driver the display and graphics context stay null, so use_surface()
    // builds no image and both sends take SDL's path.
    if (x11.display == nullptr) return;
    display_ = x11.display;
    x_window_ = x11.window;
    gc_ = XCreateGC(display_, x_window_, 0, nullptr);
}

WindowUpload::~WindowUpload() {
    forget_image();
    if (gc_ != nullptr) XFreeGC(display_, gc_);
}

void WindowUpload::forget_image() {
    if (image_ == nullptr) return;
    image_->data = nullptr;  // the surface's, not the image's to free
    XDestroyImage(image_);
    image_ = nullptr;
}

void WindowUpload::use_surface(SDL_Surface* surface) {
    surface_ = surface;
    // The old image points into the previous surface's pixels, so it goes before the early returns
    // below, which then leave the SDL path chosen.
    forget_image();
    if (display_ == nullptr || gc_ == nullptr || surface == nullptr || surface->format->BytesPerPixel != 4) return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, x_window_, &attributes) == 0) return;
    // The surface SDL made for the window is in the window's visual.
    image_ = XCreateImage(display_, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0,
                          static_cast<char*>(surface->pixels), static_cast<unsigned>(surface->w),
                          static_cast<unsigned>(surface->h), 32, surface->pitch);
}

void WindowUpload::send(const SDL_Rect* rects, int count) {
    if (count == 0) return;
    unflushed_ = true;
    if (image_ == nullptr) {
        SDL_UpdateWindowSurfaceRects(window_, rects, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const SDL_Rect& rect = rects[i];
        // Source and destination corners are the same because image and window share one
        // coordinate system.
        XPutImage(display_, x_window_, gc_, image_, rect.x, rect.y, rect.x, rect.y,
                  static_cast<unsigned>(rect.w), static_cast<unsigned>(rect.h));
    }
}

void WindowUpload::send_all() {
    unflushed_ = true;
    if (image_ == nullptr) {
        SDL_UpdateWindowSurface(window_);
        return;
    }
    const SDL_Rect all{0, 0, surface_->w, surface_->h};
    send(&all, 1);
}

// Nothing sent, nothing to flush: an empty flush still reads the
// connection, two system calls a frame for nothing.
bool WindowUpload::flush() {
    if (!unflushed_) return false;
    unflushed_ = false;
    if (display_ != nullptr) XFlush(display_);
    return true;
}

}  // namespace host
