// The session bus and the StatusNotifierWatcher on it, followed through the bus's own signals
// (NameOwnerChanged, through GIO's name watch, and the watcher's host signals), never by asking
// again and again.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ui/wx/sni_tray.h"

namespace wx_backend {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

struct WatcherState {
    bool started = false;
    GDBusConnection* connection = nullptr;
    bool present = false;
    bool host = false;
    std::function<void()> changed;
};

WatcherState state;

void tell_if_changed(bool before) {
    if (status_notifier_available() != before && state.changed) state.changed();
}

bool host_registered_in(GVariant* reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return registered;
}

GVariant* host_property_request() {
    return g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered");
}

void on_host_property(GObject* connection, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr);
    bool before = status_notifier_available();
    state.host = reply && state.present && host_registered_in(reply);
    if (reply) g_variant_unref(reply);
    tell_if_changed(before);
}

// A watcher without a host shows nothing: the item is offered only once a host registered. Asked
// without waiting: the watcher may be busy asking one of our items meanwhile.
void ask_host_registered() {
    g_dbus_connection_call(state.connection, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                           host_property_request(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           on_host_property, nullptr);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    if (state.present) return;  // the watch's first report repeats what start_watch found
    state.present = true;
    ask_host_registered();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
    bool before = status_notifier_available();
    state.present = false;
    state.host = false;
    tell_if_changed(before);
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                    gpointer) {
    bool before = status_notifier_available();
    if (g_str_equal(signal, "StatusNotifierHostRegistered")) {
        state.host = state.present;
        tell_if_changed(before);
    } else {
        ask_host_registered();  // a host that left may not have been the last one
    }
}

void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer) { on_watcher_vanished(nullptr, nullptr, nullptr); }

bool start_watch() {
    if (state.started) return state.connection != nullptr;
    state.started = true;
    state.connection = open_session_bus();
    if (!state.connection) return false;
    g_signal_connect(state.connection, "closed", G_CALLBACK(on_bus_closed), nullptr);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        g_dbus_connection_signal_subscribe(state.connection, watcher_name, "org.kde.StatusNotifierWatcher", signal,
                                           watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, nullptr,
                                           nullptr);
    // The state at start is asked for at once, so that the icon goes to the right tray from the
    // first; the name watch then follows the watcher (its first report repeats what is known).
    GVariant* owned = g_dbus_connection_call_sync(state.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", watcher_name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (owned) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        state.present = has_owner;
        GVariant* reply = has_owner ? g_dbus_connection_call_sync(state.connection, watcher_name, watcher_path,
                                                                  "org.freedesktop.DBus.Properties", "Get",
                                                                  host_property_request(), G_VARIANT_TYPE("(v)"),
                                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)
                                    : nullptr;
        state.host = reply && host_registered_in(reply);
        if (reply) g_variant_unref(reply);
    }
    g_bus_watch_name_on_connection(state.connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                   on_watcher_vanished, nullptr, nullptr);
    return true;
}

}  // namespace

std::string session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    // The bus of the user's session manager, where the variable is not passed on.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    std::string path = std::string(runtime) + "/bus";
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

GDBusConnection* open_session_bus() {
    std::string address = session_bus_address();
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::fprintf(stderr, "The tray icon is not on the session bus: %s\n", error->message);
        g_error_free(error);
    }
    return connection;
}

void watch_status_notifier_hosts(std::function<void()> changed) {
    state.changed = std::move(changed);
    start_watch();
}

bool status_notifier_available() {
    if (!state.started) start_watch();
    return state.present && state.host;
}

GDBusConnection* status_notifier_bus() {
    if (!state.started) start_watch();
    return state.connection;
}

}  // namespace wx_backend
