#!/usr/bin/python3
# A Secret Service on the session bus that misbehaves on purpose, for the
# keyring tests (GDBus through python3-gi).
#   refuse-delete  items as given or stored (CreateItem); Delete fails
#   refuse-store   items as given; CreateItem fails, Delete works
#   silent-search  SearchItems never replies
#   slow-search    SearchItems replies after 2 s
#   stuck-prompt   every item is locked; the unlock prompt never completes,
#                  not even after Dismiss
# Prints "ready" once the name is owned.
import sys
from gi.repository import Gio, GLib

MODE = sys.argv[1]
XML = """
<node>
 <interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
   <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/>
   <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
  <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
   <arg type="a{o(oayays)}" direction="out"/></method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <property name="Collections" type="ao" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Item">
  <method name="Delete"><arg type="o" direction="out"/></method>
  <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/></method>
  <property name="Locked" type="b" access="read"/>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Collection">
  <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
   <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
  <property name="Locked" type="b" access="read"/>
  <property name="Items" type="ao" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Prompt">
  <method name="Prompt"><arg type="s" direction="in"/></method>
  <method name="Dismiss"/>
  <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
 </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)
ITEMS = {}  # path -> (attributes, secret)
for i, arg in enumerate(sys.argv[2:]):
    service, user, secret = arg.split(":", 2)
    ITEMS["/org/freedesktop/secrets/collection/login/%d" % (i + 1)] = ({"service": service, "username": user}, secret)
held = []  # invocations never answered


def service_call(conn, sender, path, iface, method, params, inv):
    if method == "OpenSession":
        # Only the plain algorithm; the client falls back to it.
        if params.unpack()[0] != "plain":
            inv.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain only")
            return
        inv.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), "/org/freedesktop/secrets/session/1")))
    elif method == "SearchItems":
        if MODE == "silent-search":
            held.append(inv)
            return
        attrs = params.unpack()[0]
        found = [p for p, (a, _) in ITEMS.items() if all(a.get(k) == v for k, v in attrs.items())]
        if MODE == "stuck-prompt":
            inv.return_value(GLib.Variant("(aoao)", ([], found)))
        elif MODE == "slow-search":
            held.append(inv)
            GLib.timeout_add(2000, lambda: inv.return_value(GLib.Variant("(aoao)", (found, []))))
        else:
            inv.return_value(GLib.Variant("(aoao)", (found, [])))
    elif method == "Unlock":
        inv.return_value(GLib.Variant("(aoo)", ([], "/org/freedesktop/secrets/prompt/1")))
    elif method == "GetSecrets":
        items, session = params.unpack()
        out = {p: (session, b"", ITEMS[p][1].encode(), "text/plain") for p in items if p in ITEMS}
        inv.return_value(GLib.Variant("(a{o(oayays)})", (out,)))
    elif method == "ReadAlias":
        inv.return_value(GLib.Variant("(o)", ("/org/freedesktop/secrets/collection/login",)))
    else:
        inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def service_prop(conn, sender, path, iface, name):
    return GLib.Variant("ao", ["/org/freedesktop/secrets/collection/login"])


def item_call(conn, sender, path, iface, method, params, inv):
    if method == "Delete":
        if MODE == "refuse-store":
            ITEMS.pop(path, None)
            inv.return_value(GLib.Variant("(o)", ("/",)))
            return
        inv.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "deleting is refused here")
    elif method == "GetSecret":
        inv.return_value(GLib.Variant("((oayays))", (("/org/freedesktop/secrets/session/1", b"",
                                                       ITEMS[path][1].encode(), "text/plain"),)))
    else:
        inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def item_prop(conn, sender, path, iface, name):
    attrs, _ = ITEMS[path]
    if name == "Locked":
        return GLib.Variant("b", MODE == "stuck-prompt")
    if name == "Attributes":
        return GLib.Variant("a{ss}", attrs)
    return GLib.Variant("s", "item")


def collection_call(conn, sender, path, iface, method, params, inv):
    if MODE == "refuse-store":
        inv.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "storing is refused here")
        return
    props, secret, replace = params.unpack()
    attrs = props.get("org.freedesktop.Secret.Item.Attributes", {})
    for p, (a, _) in list(ITEMS.items()):
        if replace and a.get("service") == attrs.get("service") and a.get("username") == attrs.get("username"):
            ITEMS[p] = (a, bytes(secret[2]).decode())
            inv.return_value(GLib.Variant("(oo)", (p, "/")))
            return
    p = "/org/freedesktop/secrets/collection/login/%d" % (len(ITEMS) + 1)
    ITEMS[p] = ({"service": attrs.get("service"), "username": attrs.get("username")}, bytes(secret[2]).decode())
    conn.register_object(p, NODE.interfaces[1], item_call, item_prop, None)
    inv.return_value(GLib.Variant("(oo)", (p, "/")))


def collection_prop(conn, sender, path, iface, name):
    if name == "Items":
        return GLib.Variant("ao", list(ITEMS))
    if name == "Label":
        return GLib.Variant("s", "Login")
    if name in ("Created", "Modified"):
        return GLib.Variant("t", 0)
    return GLib.Variant("b", False)


def prompt_call(conn, sender, path, iface, method, params, inv):
    inv.return_value(None)  # Prompt and Dismiss: accepted, Completed never sent


def on_bus(conn, name):
    conn.register_object("/org/freedesktop/secrets", NODE.interfaces[0], service_call, service_prop, None)
    for p in ITEMS:
        conn.register_object(p, NODE.interfaces[1], item_call, item_prop, None)
    for c in ("/org/freedesktop/secrets/collection/login", "/org/freedesktop/secrets/aliases/default"):
        conn.register_object(c, NODE.interfaces[2], collection_call, collection_prop, None)
    conn.register_object("/org/freedesktop/secrets/prompt/1", NODE.interfaces[3], prompt_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()
