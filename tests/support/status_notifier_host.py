#!/usr/bin/python3
"""A StatusNotifierWatcher and host on the session bus of DBUS_SESSION_BUS_ADDRESS, for tests.

Owns org.kde.StatusNotifierWatcher with a host registered, reports on stdout what items do and
answers commands read from stdin, one a line, each with one line:
  ready                      (printed once the watcher's name is owned)
  registered SERVICE         (an item registered; printed when it happens)
  gone SERVICE               (a registered item left the bus)
  props        -> props JSON (the item's properties)
  activate     -> ok | error TEXT
  menu         -> menu JSON  (AboutToShow(0), then GetLayout(0): [[id, label or "", type], ...])
  click LABEL  -> ok | error TEXT (Event "clicked" on the item of the last menu with that label)
"""
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

bus = Gio.DBusConnection.new_for_address_sync(
    os.environ["DBUS_SESSION_BUS_ADDRESS"],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
items = []  # (service, path) in the order they came
last_menu = []


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def item_address(service, sender):
    if service.startswith("/"):
        return sender, service
    return service, "/StatusNotifierItem"


def on_watcher_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        address = item_address(parameters.unpack()[0], sender)
        if address not in items:
            items.append(address)
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (address[0],)))
        say("registered " + address[0])
    invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [service for service, _ in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_owner_changed(connection, sender, path, interface, signal, parameters):
    name, old, new = parameters.unpack()
    if new:
        return
    for address in list(items):
        if address[0] in (name, old):
            items.remove(address)
            say("gone " + address[0])


def call(interface, method, parameters, path=None):
    service, item_path = items[-1]
    return bus.call_sync(service, path or item_path, interface, method, parameters, None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def properties():
    reply = call("org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))
    values = reply.unpack()[0]
    values["IconPixmap"] = [[width, height, len(data)] for width, height, data in values.get("IconPixmap", [])]
    title, icon, text, body = values.get("ToolTip", ("", [], "", ""))
    values["ToolTip"] = [title, len(icon), text, body]
    for name in ("OverlayIconPixmap", "AttentionIconPixmap"):
        values.pop(name, None)
    return values


def menu_path():
    return properties()["Menu"]


layout_updates = []


def on_layout_updated(connection, sender, path, interface, signal, parameters):
    layout_updates.append(parameters.unpack()[0])


def read_menu():
    """Reads the menu as hosts built on libdbusmenu do: AboutToShow, and when it says the menu
    changed, the new layout once LayoutUpdated told of it."""
    path = menu_path()
    del layout_updates[:]
    changed = call("com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)), path).unpack()[0]
    context = GLib.MainContext.default()
    waited = 0
    while changed and not layout_updates and waited < 200:
        if not context.iteration(False):
            GLib.usleep(10000)
            waited += 1
    if changed and not layout_updates:
        raise GLib.Error("AboutToShow said the menu changed, and no LayoutUpdated came")
    reply = call("com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])), path)
    _, (_, _, children) = reply.unpack()
    entries = []
    for child_id, props, _ in children:
        entries.append([child_id, props.get("label", ""), props.get("type", "standard")])
    return entries


def answer(command):
    global last_menu
    word, _, rest = command.partition(" ")
    try:
        if word == "props":
            return "props " + json.dumps(properties())
        if word == "activate":
            call("org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)))
            return "ok"
        if word == "menu":
            last_menu = read_menu()
            return "menu " + json.dumps(last_menu)
        if word == "click":
            for child_id, label, _ in last_menu:
                if label == rest:
                    call("com.canonical.dbusmenu", "Event",
                         GLib.Variant("(isvu)", (child_id, "clicked", GLib.Variant("i", 0), 0)), menu_path())
                    return "ok"
            return "error no item " + rest
    except GLib.Error as error:
        return "error " + error.message
    except IndexError:
        return "error no item registered"
    return "error unknown command " + word


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    say(answer(line.strip()))
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_watcher_call, on_watcher_property, None)
bus.signal_subscribe(None, "com.canonical.dbusmenu", "LayoutUpdated", None, None, Gio.DBusSignalFlags.NONE,
                     on_layout_updated)
bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                     None, Gio.DBusSignalFlags.NONE, on_owner_changed)
for name in ("org.kde.StatusNotifierWatcher", "org.kde.StatusNotifierHost-%d" % os.getpid()):
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    if owned != 1:
        say("error could not own " + name)
        sys.exit(1)
bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", None)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
say("ready")
loop.run()
