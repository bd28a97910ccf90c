// Waiting for a tray host on an X display through the display's own events, with a connection of
// the test's own (the X headers stay in the .cpp: their names clash with the toolkit layer's).
#pragma once

#include <string>

class TrayManagerWait {
public:
    // Starts listening on the display before the host starts, so its announcement cannot be missed.
    explicit TrayManagerWait(const std::string& display);
    ~TrayManagerWait();
    TrayManagerWait(const TrayManagerWait&) = delete;
    TrayManagerWait& operator=(const TrayManagerWait&) = delete;

    // Waits until a tray host owns the tray's selection (its MANAGER message on the root window);
    // false when none did within the time-out or the display could not be opened.
    bool wait(int timeout_ms);

private:
    struct Connection;
    Connection* connection_;
};

// How many icons sit in an XEmbed tray on the display now: windows that carry _XEMBED_INFO, are
// shown, and have a parent other than the root (the tray host's); -1 when the display cannot be opened.
int embedded_tray_icons(const std::string& display);
