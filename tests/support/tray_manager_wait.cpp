#include "support/tray_manager_wait.h"

#include <poll.h>

#include <chrono>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>

struct TrayManagerWait::Connection {
    Display* display = nullptr;
    Atom selection = None;
    Atom manager = None;
};

TrayManagerWait::TrayManagerWait(const std::string& display) : connection_(new Connection) {
    connection_->display = XOpenDisplay(display.c_str());
    Display* x = connection_->display;
    if (!x) return;
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    connection_->selection = XInternAtom(x, selection.c_str(), False);
    connection_->manager = XInternAtom(x, "MANAGER", False);
    XSelectInput(x, DefaultRootWindow(x), StructureNotifyMask);
    XSync(x, False);
}

TrayManagerWait::~TrayManagerWait() {
    if (connection_->display) XCloseDisplay(connection_->display);
    delete connection_;
}

bool TrayManagerWait::wait(int timeout_ms) {
    Display* x = connection_->display;
    if (!x) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (XGetSelectionOwner(x, connection_->selection) == None) {
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == ClientMessage && event.xclient.message_type == connection_->manager &&
                static_cast<Atom>(event.xclient.data.l[1]) == connection_->selection)
                return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{ConnectionNumber(x), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()));
    }
    return true;
}

#else

struct TrayManagerWait::Connection {};
TrayManagerWait::TrayManagerWait(const std::string&) : connection_(new Connection) {}
TrayManagerWait::~TrayManagerWait() { delete connection_; }
bool TrayManagerWait::wait(int) { return false; }

#endif
