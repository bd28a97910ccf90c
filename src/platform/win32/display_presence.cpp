/*
 * Tells whether the process's window station is visible; that of a service normally is not.
 */
#include "platform/display_presence.h"

#include <windows.h>

bool desktop_display_present() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
