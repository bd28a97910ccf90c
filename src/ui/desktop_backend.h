// The desktop backend the build chose: wxWidgets on Linux, the Win32 interfaces on Windows. Each
// backend folder implements this one call, and a build without a desktop (AMBRELLE_WX=OFF) has
// none: AMBRELLE_HAVE_DESKTOP_BACKEND says whether one is linked.
#pragma once

#include "ui/message_hub.h"

// Starts the toolkit on the calling thread, which becomes the user-interface thread, and installs
// the backend. Null when it cannot start (no display can be opened, the window classes cannot be
// registered).
UiBackend* start_desktop_backend(int argc, char** argv);
