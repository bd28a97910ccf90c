// The tray icon as a StatusNotifierItem on the session bus (org.kde.StatusNotifierItem, with the
// menu as com.canonical.dbusmenu), for the desktops that show those and no XEmbed tray: KDE
// Plasma, GNOME with the AppIndicator extension, XFCE, Cinnamon, MATE, LXQt and the Wayland bars.
// The protocol is spoken directly through GIO's D-Bus (the toolkit links GIO already);
// docs/desktop.md says why not through a library.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit.h"

typedef struct _GDBusConnection GDBusConnection;

namespace wx_backend {

// Follows the StatusNotifierWatcher on the session bus: `changed` runs on the user-interface thread
// after it came or went, or a host registered with it or left. The first call connects (to
// DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; never a bus started for the purpose).
void watch_status_notifier_hosts(std::function<void()> changed);
// Whether a watcher with a host runs now, so that an item registered with it is shown.
bool status_notifier_available();
// The bus connection of the watch (null without a session bus).
GDBusConnection* status_notifier_bus();
// The session bus's address ("" when there is none), and a new connection of one's own to it (null
// when there is none or it cannot be reached, which is said on stderr).
std::string session_bus_address();
GDBusConnection* open_session_bus();

// One window's item: exported on a connection of its own under a name of its own, registered with
// the watcher (again whenever a watcher comes). Activate arrives as the tray's callback message
// with WM_LBUTTONDOWN; the menu is the program's own tray menu, built anew each time a host opens
// it: the window gets the callback message with WM_RBUTTONDOWN, and the menu the program opens then
// (track_popup_menu) is what the host shows. A chosen item arrives as a posted WM_COMMAND.
class SniItem {
public:
    explicit SniItem(Window* window);
    ~SniItem();
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // False when the item could not be put on the bus.
    bool exported() const { return connection_ != nullptr; }
    // Sets the icon, the tip and the callback message, telling the hosts of what changed.
    void update(int icon, const std::string& tip, unsigned callback);
    // Takes the program's pop-up menu while the item is building its menu for a host; false at any
    // other time (the menu then opens as the toolkit's own).
    bool take_popup_menu(const MenuItem* items, size_t count);
    // Asks the watcher to show the item (again).
    void register_with_watcher();

    // The item's side of the protocol (sni_item.cpp, sni_menu.cpp).
    struct Entry {
        int command = 0;    // 0: a separator
        std::string label;  // the program's text
    };
    Window* window() const { return window_; }
    unsigned callback() const { return callback_; }
    const std::vector<Entry>& menu() const { return menu_; }
    unsigned menu_revision() const { return revision_; }
    // Builds the menu anew from the program's state; true when it differs from the one before.
    bool rebuild_menu();
    // The menu's item by its number on the bus (1 and up), null when there is none.
    const Entry* menu_entry(int id) const;
    void emit_menu_changed();
    // The icon's pixels as the protocol carries them.
    const std::vector<std::pair<int, std::vector<unsigned char>>>& pixmaps() const { return pixmaps_; }
    const std::string& tip() const { return tip_; }
    const std::string& title() const { return title_; }

private:
    void emit(const char* signal);
    Window* window_;
    GDBusConnection* connection_ = nullptr;
    std::string name_;
    unsigned item_object_ = 0, menu_object_ = 0;
    int icon_ = 0;
    std::string tip_, title_;
    unsigned callback_ = 0;
    std::vector<std::pair<int, std::vector<unsigned char>>> pixmaps_;  // (size, ARGB bytes)
    std::vector<Entry> menu_;
    unsigned revision_ = 1;
    bool taking_menu_ = false;
};

// Registers the dbusmenu object of an item on its connection (sni_menu.cpp); 0 on failure.
unsigned export_sni_menu(GDBusConnection* connection, SniItem* item);

}  // namespace wx_backend
