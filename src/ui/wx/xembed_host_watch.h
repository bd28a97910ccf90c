// The XEmbed system tray's host on the X display: the owner of the tray's manager selection,
// followed through the display's own events (the MANAGER message on the root window when a host
// takes the selection, DestroyNotify of the owner's window when it goes) instead of asking the X
// server again and again.
#pragma once

#include <functional>

namespace wx_backend {

// Starts following the selection (once; later calls only replace `changed`). `changed` runs on the
// user-interface thread, from the toolkit's loop, after the host came or went. Without an X display
// (Wayland without XWayland) there is never a host.
void watch_xembed_tray_host(std::function<void()> changed);
// Whether a host owns the selection now, as the events last told (the first call starts following).
bool xembed_tray_host_present();

// While one lives, X errors of the requests made are ignored instead of ending the program: a tray
// host that dies, or takes our icon's window down with its own, while the icon goes in or out makes
// the toolkit's next request on that window fail, through no fault of ours.
class XErrorsIgnored {
public:
    XErrorsIgnored();
    ~XErrorsIgnored();
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;
};

}  // namespace wx_backend
