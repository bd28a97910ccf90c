// An item's menu as com.canonical.dbusmenu: a flat list under the root (number 0), its items
// numbered from 1 in the program's order. The menu is built anew from the program's state when a
// host is about to show it, and whenever a host reads it.
#include <gio/gio.h>

#include "ui/wx/sni_tray.h"

namespace wx_backend {

namespace {

// The object path serves both export_sni_menu and the signal in emit_menu_changed; the two must
// agree, since hosts listen for the signal on the object they read the menu from.
constexpr const char* menu_path = "/MenuBar";
// Must equal the interface name inside menu_xml: the methods are registered from the XML, but the
// signal goes out under this constant.
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// GIO checks incoming calls against this description, argument types included, before menu_method
// runs. That is why the handlers unpack their parameters unchecked; a signature changed here has
// to change in the matching g_variant_get string too.
constexpr const char* menu_xml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

// The XML is parsed on the first call and the result kept for the life of the process, a null from
// a failed parse included. The interface belongs to the node, so callers must not release it.
GDBusInterfaceInfo* menu_interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(menu_xml, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

// dbusmenu reads an underscore as the mark of the access key: the program's texts carry none.
std::string menu_label(const std::string& text) {
    // Each underscore is doubled, so "save_all" goes out as "save__all" and shows with one.
    // Working byte by byte is fine for UTF-8, where the byte of '_' never occurs inside a longer
    // character.
    std::string label;
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// No list and an empty list both mean that every property is wanted, as dbusmenu has it.
bool wanted(const gchar* const* names, const char* name) {
    return !names || !names[0] || g_strv_contains(names, name);
}

// The properties of item `id` (0: the root), limited to `names` when it names any.
GVariant* entry_properties(const SniItem* item, int id, const gchar* const* names) {
    // The result is a floating reference, which the container it is put into takes over; a caller
    // that only looks into it must sink and release it, as GetProperty does. An id that is neither
    // 0 nor in the menu gives an empty dictionary.
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const SniItem::Entry* entry = item->menu_entry(id)) {
        // Command 0 marks a separator, which carries its type alone; its label is never sent.
        if (entry->command == 0) {
            if (wanted(names, "type")) g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
        } else {
            if (wanted(names, "label"))
                g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(menu_label(entry->label).c_str()));
            if (wanted(names, "enabled")) g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            if (wanted(names, "visible")) g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
    }
    return g_variant_builder_end(&properties);
}

// Builds the (id, properties, children) triple of one node. Only the root has children, so the
// recursion ends after one level whatever the depth: -1 (no limit) reaches the items as -2 and
// stops there because their id is not 0. Depth 1 gives the same tree, and depth 0 the root alone.
GVariant* layout_node(const SniItem* item, int id, int depth, const gchar* const* names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0)
        for (size_t i = 0; i < item->menu().size(); ++i)
            g_variant_builder_add(&children, "v", layout_node(item, static_cast<int>(i) + 1, depth - 1, names));
    return g_variant_new("(i@a{sv}@av)", id, entry_properties(item, id, names), g_variant_builder_end(&children));
}

// The root has no Entry, so menu_entry alone would call it unknown.
bool known(const SniItem* item, int id) { return id == 0 || item->menu_entry(id) != nullptr; }

// A click on an item is the program's menu command, as a choice in its own pop-up menu would be.
bool handle_event(SniItem* item, int id, const char* event) {
    // False means only that the number is unknown, which the callers turn into an error. A click
    // on a separator or an event of another kind is accepted and does nothing.
    if (!known(item, id)) return false;
    if (g_str_equal(event, "clicked")) {
        const SniItem::Entry* entry = item->menu_entry(id);
        if (entry && entry->command != 0)
            post_message(item->window(), WM_COMMAND, command_wparam(entry->command, Notification::clicked), 0);
    } else if (g_str_equal(event, "opened") && id == 0 && item->rebuild_menu()) {
        // A host that opens the menu without asking first hears of the new one.
        item->emit_menu_changed();
    }
    return true;
}

// Serves every method of the interface for the SniItem passed as user data. Returning a value or
// an error uses up the invocation, so each path must answer exactly once; the error paths return
// at once for that reason.
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* item = static_cast<SniItem*>(data);
    if (g_str_equal(method, "GetLayout")) {
        gint parent = 0, depth = -1;
        const gchar** names = nullptr;
        // With ^a&s only the array is newly allocated; its strings still lie in `parameters`. So
        // it is released with g_free, not g_strfreev, and only after layout_node has read the
        // names.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
        // The rebuild comes before the number is checked and the revision read, so that the layout
        // and the revision sent belong to the same menu. Asking for a single item leaves the menu
        // and its numbering as they are.
        if (parent == 0) item->rebuild_menu();
        if (!known(item, parent)) {
            g_free(names);
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No item %d", parent);
            return;
        }
        GVariant* layout = layout_node(item, parent, depth, names);
        g_free(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", item->menu_revision(), layout));
    } else if (g_str_equal(method, "GetGroupProperties")) {
        GVariantIter* ids = nullptr;
        const gchar** names = nullptr;
        g_variant_get(parameters, "(ai^a&s)", &ids, &names);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gint id = 0;
        bool any = false;
        // Unknown numbers are left out of the answer. They still set `any`, so a request for
        // missing items alone gets an empty list and not the whole menu.
        while (g_variant_iter_next(ids, "i", &id)) {
            any = true;
            if (known(item, id)) g_variant_builder_add(&result, "(i@a{sv})", id, entry_properties(item, id, names));
        }
        // No numbers asks for every item.
        if (!any)
            for (int every = 0; every <= static_cast<int>(item->menu().size()); ++every)
                g_variant_builder_add(&result, "(i@a{sv})", every, entry_properties(item, every, names));
        g_variant_iter_free(ids);
        g_free(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
    } else if (g_str_equal(method, "GetProperty")) {
        gint id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        // A list of one name makes entry_properties build just that property; an unknown item and
        // an unknown property both end as a failed lookup.
        const gchar* names[] = {name, nullptr};
        GVariant* properties = entry_properties(item, id, names);
        GVariant* value = g_variant_lookup_value(properties, name, nullptr);
        // Sinking the floating reference and dropping it frees the dictionary; `value` holds a
        // reference of its own, released once the reply has taken its own.
        g_variant_unref(g_variant_ref_sink(properties));
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s", name);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (g_str_equal(method, "Event")) {
        gint id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!handle_event(item, id, event)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No item %d", id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_str_equal(method, "EventGroup")) {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint id = 0;
        const gchar* event = nullptr;
        // One unknown number does not stop the rest: with three items, clicks on 1 and 9 run the
        // command of 1 and return [9] as errors.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr))
            if (!handle_event(item, id, event)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    } else if (g_str_equal(method, "AboutToShow")) {
        gint id = 0;
        g_variant_get(parameters, "(i)", &id);
        // Only the root has a menu to open, so for any other number the rebuild is skipped and the
        // answer is false.
        bool changed = id == 0 && item->rebuild_menu();
        // Hosts fetch the new layout when told of it.
        if (changed) item->emit_menu_changed();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", changed));
    } else if (g_str_equal(method, "AboutToShowGroup")) {
        // The root is the only submenu, so the whole group comes down to one rebuild, and
        // `updates` holds either 0 or nothing.
        bool changed = item->rebuild_menu();
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        if (changed) {
            g_variant_builder_add(&updates, "i", 0);
            item->emit_menu_changed();
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
    }
}

// GIO takes over the returned floating value. A null return must come with the error set.
GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer) {
    if (g_str_equal(name, "Version")) return g_variant_new_uint32(3);
    if (g_str_equal(name, "TextDirection")) return g_variant_new_string("ltr");
    if (g_str_equal(name, "Status")) return g_variant_new_string("normal");
    if (g_str_equal(name, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
}

// The empty third slot is the property setter: menu_xml declares every property read-only.
const GDBusInterfaceVTable menu_vtable = {menu_method, menu_property, nullptr, {}};

}  // namespace

// The registration keeps `item` as a bare pointer with no destroy callback, so it has to be
// removed before the item is destroyed.
unsigned export_sni_menu(GDBusConnection* connection, SniItem* item) {
    if (!menu_interface_info()) return 0;
    return g_dbus_connection_register_object(connection, menu_path, menu_interface_info(), &menu_vtable, item, nullptr,
                                             nullptr);
}

// Parent 0 tells hosts that the layout changed from the root down. The revision is read at this
// moment, so call this after rebuild_menu, as the handlers above do.
void SniItem::emit_menu_changed() {
    if (connection_)
        g_dbus_connection_emit_signal(connection_, nullptr, menu_path, menu_interface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
}

}  // namespace wx_backend
