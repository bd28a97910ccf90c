// Whether this session has a desktop that windows can be shown on.
#pragma once

// POSIX: an X11 or Wayland display is named in the environment. Windows: the process runs on the
// interactive window station (not as a service, nor in a session without a desktop).
bool desktop_display_present();
