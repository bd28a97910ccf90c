/*
 * Waits for a tray host and counts docked icons over X connections opened here. The constructor
 * subscribes to the root window's events, so the object must exist before the host starts; wait
 * then alternates between asking for the selection's owner and sleeping on the connection. The
 * icon count uses a connection of its own. Without the Xlib header, the functions report failure:
 * false and -1.
 */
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
    // The round trip makes sure the server has taken in the event selection before the constructor
    // returns, so a host started next is heard.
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
    // Asking for the owner covers a host that was there before the listening began; it is asked
    // again after each wake-up.
    while (XGetSelectionOwner(x, connection_->selection) == None) {
        // XPending also counts events Xlib has already queued; poll watches only the socket and
        // would sleep on past those.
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

static int count_embedded(Display* x, Window window, Window root, Atom info) {
    Window root_back = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, window, &root_back, &parent, &children, &count)) return 0;
    int found = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Direct children of the root are not counted, since they are not docked in a host. A
        // window without the property still gives Success, with type None, hence the last test.
        bool embedded = window != root && XGetWindowAttributes(x, children[i], &attributes) &&
                        attributes.map_state == IsViewable &&
                        XGetWindowProperty(x, children[i], info, 0, 2, False, AnyPropertyType, &type, &format, &items,
                                           &after, &data) == Success &&
                        type != None;
        if (data) XFree(data);
        // A counted icon's own children are not searched, so it adds 1 whatever it contains.
        found += embedded ? 1 : count_embedded(x, children[i], root, info);
    }
    if (children) XFree(children);
    return found;
}

int embedded_tray_icons(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return -1;
    // Windows that go while the tree is walked are no error of the test's.
    XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(x);
    int found = count_embedded(x, root, root, XInternAtom(x, "_XEMBED_INFO", False));
    // Errors arrive asynchronously, so outstanding ones are drawn in while the ignoring handler is
    // still set.
    XSync(x, False);
    XSetErrorHandler(before);
    XCloseDisplay(x);
    return found;
}

#else

int embedded_tray_icons(const std::string&) { return -1; }

struct TrayManagerWait::Connection {};
TrayManagerWait::TrayManagerWait(const std::string&) : connection_(new Connection) {}
TrayManagerWait::~TrayManagerWait() { delete connection_; }
bool TrayManagerWait::wait(int) { return false; }

#endif
