// The desktop backend on wxWidgets. This header carries no toolkit type, so the program entry and
// the tests can use it without seeing wx. What the tests drive the backend with is a library of its
// own, linked into the tests only: ui/wx/testing/wx_test_driver.h.
#pragma once

#include "ui/desktop_backend.h"
