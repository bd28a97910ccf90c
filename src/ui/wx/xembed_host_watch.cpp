#include "ui/wx/xembed_host_watch.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <wx/app.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <utility>

namespace wx_backend {

namespace {

struct HostWatch {
    bool started = false;
    Display* display = nullptr;
    Atom selection = None;
    Atom manager = None;
    Window owner = None;
    std::function<void()> changed;
};

HostWatch watch;

GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// Takes the owner of the selection now and asks for its DestroyNotify. The server is grabbed
// meanwhile, so the owner cannot go between the look and the request; the trap covers an owner
// whose window is gone already all the same. The mask is the one the toolkit's own tray icon asks
// for on the same window, since a later request from this connection replaces an earlier one.
void follow_owner() {
    XErrorsIgnored ignored;
    XGrabServer(watch.display);
    watch.owner = XGetSelectionOwner(watch.display, watch.selection);
    if (watch.owner != None) XSelectInput(watch.display, watch.owner, StructureNotifyMask | PropertyChangeMask);
    XUngrabServer(watch.display);
    XFlush(watch.display);
}

void report_change(bool before) {
    if ((watch.owner != None) == before || !watch.changed) return;
    // Not from inside the toolkit's event filter: the icon is put in or taken out from the loop.
    if (wxTheApp) wxTheApp->CallAfter([] {
        if (watch.changed) watch.changed();
    });
}

// A window of ours that another client destroyed: a tray host that ends while our icon's window
// sits inside its own takes it down with it. The toolkit learns of it from this event and goes on
// to hide the icon on that window, whose requests then fail; until the toolkit has handled the
// event (an idle call comes after), those errors are ignored instead of ending the program.
bool errors_ignored_until_idle = false;

void ignore_errors_until_idle() {
    if (errors_ignored_until_idle) return;
    errors_ignored_until_idle = true;
    gdk_x11_display_error_trap_push(x11_display());
    g_idle_add(
        [](gpointer) -> gboolean {
            gdk_x11_display_error_trap_pop_ignored(x11_display());
            errors_ignored_until_idle = false;
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type == DestroyNotify) {
        GdkWindow* lost = gdk_x11_window_lookup_for_display(x11_display(), event->xdestroywindow.window);
        if (lost && !gdk_window_is_destroyed(lost)) ignore_errors_until_idle();
    }
    bool before = watch.owner != None;
    if (event->type == ClientMessage && event->xclient.message_type == watch.manager &&
        static_cast<Atom>(event->xclient.data.l[1]) == watch.selection) {
        follow_owner();
        report_change(before);
    } else if (event->type == DestroyNotify && watch.owner != None && event->xdestroywindow.window == watch.owner) {
        // Another host may have taken the selection at once.
        follow_owner();
        report_change(before);
    }
    return GDK_FILTER_CONTINUE;
}

bool start_watch() {
    if (watch.started) return watch.display != nullptr;
    watch.started = true;
    GdkDisplay* display = x11_display();
    if (!display) return false;
    watch.display = gdk_x11_display_get_xdisplay(display);
    char name[32];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(watch.display));
    watch.selection = XInternAtom(watch.display, name, False);
    watch.manager = XInternAtom(watch.display, "MANAGER", False);
    // A host announces itself with a MANAGER message to the root window's StructureNotify
    // listeners; what else this connection listens for there is kept.
    Window root = DefaultRootWindow(watch.display);
    XWindowAttributes attributes;
    long mask = XGetWindowAttributes(watch.display, root, &attributes) ? attributes.your_event_mask : 0;
    XSelectInput(watch.display, root, mask | StructureNotifyMask);
    gdk_window_add_filter(nullptr, on_x_event, nullptr);
    follow_owner();
    return true;
}

}  // namespace

XErrorsIgnored::XErrorsIgnored() {
    if (GdkDisplay* display = x11_display()) gdk_x11_display_error_trap_push(display);
}

XErrorsIgnored::~XErrorsIgnored() {
    if (GdkDisplay* display = x11_display()) gdk_x11_display_error_trap_pop_ignored(display);
}

void watch_xembed_tray_host(std::function<void()> changed) {
    watch.changed = std::move(changed);
    start_watch();
}

bool xembed_tray_host_present() {
    if (!watch.started && !start_watch()) return false;
    return watch.owner != None;
}

}  // namespace wx_backend
