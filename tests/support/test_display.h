// The wx toolkit on a private X display, for the suites of a test program that show real windows.
// The toolkit keeps the first display it opened until the program ends, so a program has one: the
// first suite that asks starts Xvfb and the toolkit on it, every later suite of the same program gets
// the same display, and the tray host is started or stopped as each suite asks. A DISPLAY from
// outside is never used.
#pragma once

#ifdef AMBRELLE_HAVE_WX

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/xvfb_display.h"
#include "ui/message_hub.h"
#include "ui/ui_backend.h"
#include "ui/wx/testing/wx_test_driver.h"

enum class TrayHost {
    none,     // no tray host on the display: windows that want a tray icon show instead
    running,  // trayer runs (when installed) and the toolkit sees its tray
};

// The display the toolkit runs on; null before the first open_test_display or without Xvfb.
inline XvfbDisplay*& test_display() {
    static XvfbDisplay* display = nullptr;
    return display;
}

// Starts or stops the tray host and waits until the toolkit sees the change: it learns of a tray
// through the tray's selection on the display, a moment after the host started or ended.
inline void use_test_tray_host(UiBackend* backend, TrayHost tray) {
    XvfbDisplay* display = test_display();
    if (!display || !backend) return;
    bool wanted = tray == TrayHost::running && XvfbDisplay::tray_host_installed();
    if (wanted) display->start_tray_host();
    else display->stop_tray_host();
    for (int waited = 0; waited < 5000 && backend->has_system_tray() != wanted; waited += 20) pump_wx_events(20);
}

// The toolkit on the program's test display with the tray host as asked; null when Xvfb is not
// installed or the display or the toolkit did not come up (the first failure holds for the program).
inline UiBackend* open_test_display(TrayHost tray) {
    static UiBackend* backend = nullptr;
    static bool tried = false;
    if (!XvfbDisplay::installed()) return nullptr;
    if (!tried) {
        tried = true;
        // These suites test the XEmbed tray; a session bus of the desktop the tests run from would
        // put the icon there instead (the bus tests run the program with a bus of their own).
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        XvfbDisplay* display = new XvfbDisplay;
        // A test program started to look at another screen (a size, a scale) says which.
        if (const char* screen = std::getenv("AMBRELLE_TEST_SCREEN")) display->screen = screen;
        if (!display->start(tray == TrayHost::running)) {
            delete display;
            return nullptr;
        }
        test_display() = display;
        // The toolkit keeps the display open until the program ends, so the display goes last.
        std::atexit([] { test_display()->stop(); });
        static char name[] = "ambrelle";
        static char* argv[] = {name, nullptr};
        backend = start_desktop_backend(1, argv);
    }
    use_test_tray_host(backend, tray);
    return backend;
}

// Where the suites save their screenshots: desktop-screens/ beside the program, made when missing.
inline std::filesystem::path test_screens_folder() {
    std::filesystem::path folder = std::filesystem::path(AMBRELLE_BINARY).parent_path() / "desktop-screens";
    std::filesystem::create_directories(folder);
    return folder;
}

#endif
