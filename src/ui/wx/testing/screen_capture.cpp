/*
 * Copies a rectangle of the X root window into packed three-byte pixels, row by row from the top,
 * over a display connection opened and closed within the call; without X11 support a stub returns
 * false.
 */
#include "ui/wx/testing/screen_capture.h"

#ifdef AMBRELLE_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool capture_screen_rgb(int x, int y, int width, int height, std::vector<unsigned char>* rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XImage* pixels = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!pixels) {
        XCloseDisplay(display);
        return false;
    }
    // Sized only once the picture is there, so a failed read leaves the caller's buffer untouched.
    rgb->resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    size_t at = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            // 0x336699 is stored as 0x33, 0x66, 0x99.
            unsigned long p = XGetPixel(pixels, column, row);
            (*rgb)[at++] = static_cast<unsigned char>((p >> 16) & 0xFF);
            (*rgb)[at++] = static_cast<unsigned char>((p >> 8) & 0xFF);
            (*rgb)[at++] = static_cast<unsigned char>(p & 0xFF);
        }
    XDestroyImage(pixels);
    XCloseDisplay(display);
    return true;
}
#else
bool capture_screen_rgb(int, int, int, int, std::vector<unsigned char>*) { return false; }
#endif
