/*
 * Either display variable being set and non-empty counts; no connection is tried.
 */
#include "platform/display_presence.h"

#include <cstdlib>

bool desktop_display_present() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}
