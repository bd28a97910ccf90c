// The desktop backend on Windows, straight on the Win32 interfaces. This header carries no Windows
// type, so the program entry and the tests can use it without seeing windows.h.
#pragma once

#include "ui/message_hub.h"

// Makes the calling thread the user-interface thread and installs the backend. Null when the
// window classes cannot be registered.
UiBackend* start_win32_backend(int argc, char** argv);
