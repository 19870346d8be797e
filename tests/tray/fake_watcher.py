#!/usr/bin/python3
# A StatusNotifier watcher for the tray tests: owns the watcher's name on
# the session bus, says "ready" once it does and "registered" for each item
# that registers. No desktop shell here provides one.
from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""
items = []


def call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        items.append(params.unpack()[0])
        print("registered", flush=True)
    invocation.return_value(None)


def get_property(conn, sender, path, iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
conn.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, get_property, None)
Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher", 0, lambda c, n: print("ready", flush=True), None)
GLib.MainLoop().run()
