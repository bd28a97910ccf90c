// A window's StatusNotifierItem: its properties, the host's clicks, and its registration with the
// watcher.
#include <gio/gio.h>
#include <unistd.h>

#include "ui/wx/sni_tray.h"
#include "ui/wx/wx_parts.h"

namespace wx_backend {

namespace {

// Offers a window's tray icon on the session bus as an object that tray hosts read and click. Each
// SniItem opens a connection of its own, exports the item and its menu there, and then takes a bus
// name that it passes to the watcher. update stores new values and signals the change; the host
// then reads them through item_property. Clicks arrive in item_method and are posted to the
// window. The menu goes the other way round: rebuild_menu makes the window open its pop-up menu,
// and take_popup_menu catches the items in place of showing them.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

// GDBus checks calls against this description and answers introspection from it. A property added
// here also needs a branch in item_property, and a method that should do something needs one in
// item_method.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed once and kept for the life of the process. The result is borrowed from the node, so
// callers must not release it; it is null if the XML does not parse.
GDBusInterfaceInfo* item_interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

// A null item gives an empty array, used for the pictures this item does not have. The byte arrays
// are copied into the variant, so the item may replace its pixmaps afterwards.
GVariant* pixmap_array(const SniItem* item) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (item)
        for (const auto& [size, bytes] : item->pixmaps())
            g_variant_builder_add(&pixmaps, "(ii@ay)", size, size,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
    return g_variant_builder_end(&pixmaps);
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer data) {
    // The pointer given at registration, so the objects must be unregistered before the SniItem
    // goes; the destructor does so.
    const auto* item = static_cast<const SniItem*>(data);
    if (g_str_equal(name, "Category")) return g_variant_new_string("ApplicationStatus");
    if (g_str_equal(name, "Id")) return g_variant_new_string("ambrelle");
    if (g_str_equal(name, "Title")) return g_variant_new_string(item->title().c_str());
    if (g_str_equal(name, "Status")) return g_variant_new_string("Active");
    if (g_str_equal(name, "WindowId")) return g_variant_new_int32(0);
    if (g_str_equal(name, "IconPixmap")) return pixmap_array(item);
    if (g_str_equal(name, "OverlayIconPixmap") || g_str_equal(name, "AttentionIconPixmap")) return pixmap_array(nullptr);
    // The fields are icon name, icon pictures, title and text; the tip goes in as the title.
    if (g_str_equal(name, "ToolTip"))
        return g_variant_new("(s@a(iiay)ss)", "", pixmap_array(nullptr), item->tip().c_str(), "");
    if (g_str_equal(name, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
    if (g_str_equal(name, "Menu")) return g_variant_new_object_path(menu_path);
    // The suffix covers IconName, OverlayIconName, AttentionIconName and AttentionMovieName. It
    // would also swallow a new property ending in Name, which needs its own branch above this
    // line.
    if (g_str_has_suffix(name, "Name") || g_str_equal(name, "IconThemePath")) return g_variant_new_string("");
    // GDBus requires the error to be set whenever a getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
    const auto* item = static_cast<const SniItem*>(data);
    // What a left click on the XEmbed icon does; the other clicks are the host's own (the menu).
    if (g_str_equal(method, "Activate") && item->callback()) post_message(item->window(), item->callback(), 0, 513);
    // Every method is answered, even those that do nothing here, or the host would wait for its
    // reply until the call timed out. Because the click is posted, the reply does not wait for the
    // window to handle it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable item_vtable = {item_method, item_property, nullptr, {}};

// The icon's pixels in ARGB, each pixel's bytes in network order, at its own size and twice it
// (hosts scale a picture that is too small; pixels doubled keep its hard edges).
std::vector<std::pair<int, std::vector<unsigned char>>> icon_pixmaps(int number) {
    std::vector<std::pair<int, std::vector<unsigned char>>> pixmaps;
    wxImage image = picture(number).ConvertToImage();
    // An entry carries one size for both width and height, so a picture that is not square gives
    // an empty list.
    if (!image.IsOk() || image.GetWidth() != image.GetHeight()) return pixmaps;
    // GetAlpha needs an alpha channel. InitAlpha makes one from the picture's mask if it has one,
    // and otherwise an opaque one.
    if (!image.HasAlpha()) image.InitAlpha();
    // A 16-pixel icon gives two entries: 16 with 1024 bytes and 32 with 4096.
    for (int scale : {1, 2}) {
        wxImage scaled = scale == 1 ? image : image.Scale(image.GetWidth() * scale, image.GetHeight() * scale, wxIMAGE_QUALITY_NEAREST);
        int size = scaled.GetWidth();
        std::vector<unsigned char> bytes;
        bytes.reserve(static_cast<size_t>(size) * size * 4);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                bytes.insert(bytes.end(), {scaled.GetAlpha(x, y), scaled.GetRed(x, y), scaled.GetGreen(x, y), scaled.GetBlue(x, y)});
        pixmaps.emplace_back(size, std::move(bytes));
    }
    return pixmaps;
}

// Only counts up, so a later item does not reuse the name of an earlier one in this process.
unsigned next_item_number = 1;

}  // namespace

SniItem::SniItem(Window* window) : window_(window) {
    if (!item_interface_info()) return;
    connection_ = open_session_bus();
    if (!connection_) return;
    // Both objects are exported before the name is requested, so a host that finds the name finds
    // them in place. An id of 0 means the export failed.
    item_object_ = g_dbus_connection_register_object(connection_, item_path, item_interface_info(), &item_vtable, this,
                                                     nullptr, nullptr);
    menu_object_ = export_sni_menu(connection_, this);
    // The name the protocol gives an item: the process and a number of its own.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_item_number++);
    GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    if (!owned || !item_object_ || !menu_object_) {
        g_object_unref(connection_);
        // Marks the item as unusable: emit, register_with_watcher and the destructor do nothing
        // without a connection.
        connection_ = nullptr;
        return;
    }
    title_ = window_caption(window);
}

SniItem::~SniItem() {
    if (!connection_) return;
    g_dbus_connection_unregister_object(connection_, item_object_);
    g_dbus_connection_unregister_object(connection_, menu_object_);
    // Closing the connection lets go of the name: the watcher drops the item at once.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

// With no destination the signal goes to every listener. It carries no arguments, so it suits
// NewIcon and NewToolTip but not NewStatus, which has one.
void SniItem::emit(const char* signal) {
    if (connection_) g_dbus_connection_emit_signal(connection_, nullptr, item_path, item_interface, signal, nullptr, nullptr);
}

// The new value is stored before its signal goes out, because the host answers the signal by
// reading the property. Unchanged values send nothing, which spares the host a needless redraw; a
// new callback is taken over silently.
void SniItem::update(int icon, const std::string& tip, unsigned callback) {
    callback_ = callback;
    if (icon != icon_) {
        icon_ = icon;
        pixmaps_ = icon_pixmaps(icon);
        emit("NewIcon");
    }
    if (tip != tip_) {
        tip_ = tip;
        emit("NewToolTip");
    }
}

// Sent over the shared watcher connection, not the item's own, so the bus name goes along to say
// where the item is. The reply is not waited for and a failure is not reported.
void SniItem::register_with_watcher() {
    GDBusConnection* bus = status_notifier_bus();
    if (!connection_ || !bus) return;
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

bool SniItem::take_popup_menu(const MenuItem* items, size_t count) {
    // Outside rebuild_menu the answer is false, which tells the caller that the menu was not
    // taken.
    if (!taking_menu_) return false;
    menu_.clear();
    for (size_t i = 0; i < count; ++i) {
        // The tray menu is flat; deeper items would be a submenu nobody builds.
        if (items[i].depth != items[0].depth) continue;
        // The labels are copied, since the caller's array need not outlive this call. A null text
        // becomes an empty label.
        menu_.push_back({items[i].command, items[i].text ? items[i].text : ""});
    }
    return true;
}

// Returns whether the menu differs from the last one. If the window opens no menu, the list ends
// up empty, which counts as a change when there were entries before.
bool SniItem::rebuild_menu() {
    if (!callback_ || !live_windows.count(window_)) return false;
    std::vector<Entry> before = std::move(menu_);
    // A moved-from vector's contents are unspecified, so it is cleared explicitly.
    menu_.clear();
    taking_menu_ = true;
    // Sent, not posted: the window must open its menu while taking_menu_ is still true.
    send_message(window_, callback_, 0, 516);  // what a right click on the XEmbed icon does
    taking_menu_ = false;
    // The sizes are compared first, so before[i] is in range whenever the loop runs.
    bool changed = menu_.size() != before.size();
    for (size_t i = 0; !changed && i < menu_.size(); ++i)
        changed = menu_[i].command != before[i].command || menu_[i].label != before[i].label;
    if (changed) ++revision_;
    return changed;
}

// Ids are positions counted from 1: id 3 is menu_[2], while 0 or an id past the end gives null.
// The pointer is good only until the next rebuild_menu, after which the same id may mean another
// entry.
const SniItem::Entry* SniItem::menu_entry(int id) const {
    if (id < 1 || static_cast<size_t>(id) > menu_.size()) return nullptr;
    return &menu_[static_cast<size_t>(id) - 1];
}

}  // namespace wx_backend
