// The desktop backend on wxWidgets. This header carries no toolkit type, so the program entry and
// the tests can use it without seeing wx. What the tests drive the backend with is a library of its
// own, linked into the tests only: ui/wx/testing/wx_test_driver.h.
#pragma once

#include "ui/message_hub.h"

// Starts the toolkit on the calling thread, which becomes the user-interface thread, and installs
// the backend. Null when no display can be opened.
UiBackend* start_wx_backend(int argc, char** argv);
