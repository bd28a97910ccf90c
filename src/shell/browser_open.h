// Opening a web address in the user's browser, on the caller's thread.
#pragma once

#include "ui/message_hub.h"

// The desktop's opener gets this long to say whether it could open something before it counts as
// having opened it.
constexpr int opener_wait_ms = 3000;

// Opens the address with the desktop's opener; failing that with BrowserExecutable, asking for a
// browser program when none is set or it cannot start; failing all, shows the address so that the
// user can open it by hand. A chosen program is kept in BrowserExecutable.
void open_in_browser(Window* owner, const char* address);
