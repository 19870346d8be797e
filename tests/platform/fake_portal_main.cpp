// A stand-in for the desktop's screenshot and file-chooser portals, for
// tests on a private session bus (the real portal needs a compositor and a
// desktop back-end). It owns org.freedesktop.portal.Desktop and answers
// Screenshot, OpenFile and SaveFile the way its script says.
//
//   orvanta_fake_portal --record FILE [--impostor URI] [--no-file-chooser] ANSWER...
//
// One ANSWER per call, the last one repeating:
//   uri=URI     Response 0 with "uri" = URI (Screenshot) or "uris" = [URI]
//               (FileChooser), on the predicted request path
//   code=N      Response N, no results
//   never       no Response at all
//   exit        return the handle, then leave the bus (exit)
//   other=URI   return another handle path (an older portal) and answer there
// --impostor URI: a second bus connection emits a Response 0 with URI on the
// caller's request path (broadcast and sent to the caller) before the answer.
// --no-file-chooser: the portal has no FileChooser interface.
// --filter NAME: a FileChooser Response 0 names NAME as "current_filter".
// Every call is appended to FILE as one line: sender, parent window, options;
// for the file chooser also the method and the title.
// "READY" is printed on standard output once the name is owned.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

struct Config {
    std::string record;
    std::string impostor_uri;
    std::string filter;
    std::vector<std::string> answers;
    bool file_chooser = true;
    std::size_t calls = 0;
    GDBusConnection* impostor = nullptr;
    GMainLoop* loop = nullptr;
    GDBusNodeInfo* node = nullptr;
};
Config g;

// Which interface a call came in on: the answer's results differ.
enum class Kind { Screenshot, FileChooser };

struct Pending {
    GDBusConnection* conn;
    std::string dest, path;
    guint32 code;
    std::string uri;
    Kind kind;
};

GVariant* response(guint32 code, const std::string& uri, Kind kind) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (code == 0 && kind == Kind::Screenshot)
        g_variant_builder_add(&b, "{sv}", "uri", g_variant_new_string(uri.c_str()));
    if (code == 0 && kind == Kind::FileChooser) {
        const char* uris[] = {uri.c_str(), nullptr};
        g_variant_builder_add(&b, "{sv}", "uris", g_variant_new_strv(uris, -1));
        if (!g.filter.empty()) {
            GVariantBuilder patterns;
            g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
            g_variant_builder_add(&patterns, "(us)", 0u, "*");
            g_variant_builder_add(&b, "{sv}", "current_filter", g_variant_new("(sa(us))", g.filter.c_str(), &patterns));
        }
    }
    return g_variant_new("(ua{sv})", code, &b);
}

gboolean emit_response(gpointer p) {
    auto* pd = static_cast<Pending*>(p);
    g_dbus_connection_emit_signal(pd->conn, pd->dest.c_str(), pd->path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", response(pd->code, pd->uri, pd->kind), nullptr);
    g_dbus_connection_flush_sync(pd->conn, nullptr, nullptr);
    delete pd;
    return G_SOURCE_REMOVE;
}

gboolean quit_now(gpointer) {
    std::exit(0);
    return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection* conn, const char* sender, const char* path, const char* iface, const char* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    if (!std::strcmp(iface, "org.freedesktop.portal.Request")) {
        if (FILE* f = std::fopen(g.record.c_str(), "a")) {
            std::fprintf(f, "close %s\n", path);
            std::fclose(f);
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
        return;
    }
    const Kind kind = std::strcmp(iface, "org.freedesktop.portal.Screenshot") ? Kind::FileChooser : Kind::Screenshot;
    const char* parent = "";
    const char* title = "";
    GVariant* opts = nullptr;
    if (kind == Kind::Screenshot) g_variant_get(params, "(&s@a{sv})", &parent, &opts);
    else g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &opts);
    gchar* printed = g_variant_print(opts, TRUE);
    if (FILE* f = std::fopen(g.record.c_str(), "a")) {
        if (kind == Kind::Screenshot) std::fprintf(f, "call sender=%s parent='%s' options=%s\n", sender, parent, printed);
        else std::fprintf(f, "call sender=%s parent='%s' method=%s title='%s' options=%s\n", sender, parent, method, title, printed);
        std::fclose(f);
    }
    g_free(printed);
    const char* token = "t0";
    g_variant_lookup(opts, "handle_token", "&s", &token);
    std::string s = sender + 1;
    for (auto& c : s)
        if (c == '.') c = '_';
    const std::string predicted = "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
    g_variant_unref(opts);

    const std::string& answer = g.answers[std::min(g.calls++, g.answers.size() - 1)];
    std::string handle = predicted;
    if (answer.rfind("other=", 0) == 0) handle = "/org/freedesktop/portal/desktop/request/older/" + std::to_string(g.calls);
    // The request object, so Close reaches it.
    static const GDBusInterfaceVTable request_vt = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, handle.c_str(), g.node->interfaces[1], &request_vt, nullptr, nullptr,
                                      nullptr);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", handle.c_str()));
    g_dbus_connection_flush_sync(conn, nullptr, nullptr);

    if (!g.impostor_uri.empty()) {
        // Both ways another client could try: a broadcast and a signal sent straight to the caller.
        for (const char* dest : {static_cast<const char*>(nullptr), sender})
            g_dbus_connection_emit_signal(g.impostor, dest, predicted.c_str(), "org.freedesktop.portal.Request",
                                          "Response", response(0, g.impostor_uri, kind), nullptr);
        g_dbus_connection_flush_sync(g.impostor, nullptr, nullptr);
    }
    if (answer == "never") return;
    if (answer == "exit") {
        g_timeout_add(10, quit_now, nullptr);
        return;
    }
    guint32 code = 0;
    std::string uri;
    if (answer.rfind("code=", 0) == 0) code = guint32(std::strtoul(answer.c_str() + 5, nullptr, 10));
    else uri = answer.substr(answer.find('=') + 1);
    // A little later, as a real portal answers after its work.
    g_timeout_add(g.impostor_uri.empty() ? 20 : 150, emit_response, new Pending{conn, sender, handle, code, uri, kind});
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**, gpointer) {
    return !std::strcmp(prop, "version") ? g_variant_new_uint32(2) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--record" && i + 1 < argc) g.record = argv[++i];
        else if (a == "--impostor" && i + 1 < argc) g.impostor_uri = argv[++i];
        else if (a == "--filter" && i + 1 < argc) g.filter = argv[++i];
        else if (a == "--no-file-chooser") g.file_chooser = false;
        else g.answers.push_back(a);
    }
    if (g.record.empty() || g.answers.empty()) {
        std::fprintf(stderr, "usage: orvanta_fake_portal --record FILE [--impostor URI] [--no-file-chooser] ANSWER...\n");
        return 2;
    }
    GError* e = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!c) {
        std::fprintf(stderr, "fake portal: no bus: %s\n", e->message);
        return 1;
    }
    if (!g.impostor_uri.empty()) {
        g.impostor = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        if (!g.impostor) {
            std::fprintf(stderr, "fake portal: impostor: %s\n", e->message);
            return 1;
        }
    }
    g.node = g_dbus_node_info_new_for_xml(kXml, &e);
    GDBusNodeInfo* node = g.node;
    static const GDBusInterfaceVTable vt = {on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(c, "/org/freedesktop/portal/desktop", node->interfaces[0], &vt, nullptr, nullptr,
                                      nullptr);
    if (g.file_chooser)
        g_dbus_connection_register_object(c, "/org/freedesktop/portal/desktop", node->interfaces[2], &vt, nullptr,
                                          nullptr, nullptr);
    g.loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        c, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer) {
            std::printf("READY\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const char*, gpointer) { std::exit(1); }, nullptr, nullptr);
    g_main_loop_run(g.loop);
    return 0;
}
