// The desktop backend on Windows, straight on the Win32 interfaces. This header carries no Windows
// type, so the program entry and the tests can use it without seeing windows.h.
#pragma once

#include "ui/desktop_backend.h"
