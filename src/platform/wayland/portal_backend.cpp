// The portal back-end: one kept session-bus connection on the capture
// thread's own GMainContext, and one Screenshot request per capture.
//
// A request listens before it calls: the Response subscription names the
// portal's unique bus name as sender (so no other client can answer for it)
// and no fixed path (older portals answer on the handle they return, not on
// the predicted one). The wait ends at the answer, when the portal leaves the
// bus, or at the time limit; every way out unsubscribes.

#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <gio/gio.h>

#include "platform/wayland/portal.h"

namespace wayland {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kBusName = "org.freedesktop.DBus";

Error unreachable(std::string detail) { return make_error("capture.portal.unreachable", std::move(detail)); }
Error refused(std::string detail) { return make_error("capture.portal.refused", std::move(detail)); }

std::string take_message(GError* e) {
    if (!e) return "unknown failure";
    g_dbus_error_strip_remote_error(e);
    std::string text = e->message ? e->message : "unknown failure";
    g_error_free(e);
    return text;
}

std::string session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && g_utf8_validate(env, -1, nullptr)) return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && g_utf8_validate(runtime, -1, nullptr) ? runtime
                                                                       : "/run/user/" + std::to_string(geteuid());
    gchar* escaped = g_dbus_address_escape_value((dir + "/bus").c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

std::string make_token() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    std::string token = "orvanta_";
    for (unsigned char b : bytes) token += alphabet[b % 62];
    return token;
}

// What one request has seen so far; filled by the signal callbacks on the
// capture thread's context. Shared with the subscriptions, which may outlive
// the request by a dispatch.
struct RequestState {
    std::string portal_owner;
    std::string predicted, handle;
    struct Answer {
        std::string path;
        GVariant* params;
    };
    std::vector<Answer> answers;
    bool vanished = false;
    bool timed_out = false;

    ~RequestState() {
        for (auto& a : answers) g_variant_unref(a.params);
    }
    const Answer* matching() const {
        for (const auto& a : answers)
            if (a.path == predicted || (!handle.empty() && a.path == handle)) return &a;
        return nullptr;
    }
};

using StateRef = std::shared_ptr<RequestState>;

void drop_state_ref(gpointer p) { delete static_cast<StateRef*>(p); }

void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* params,
                 gpointer user) {
    auto& state = **static_cast<StateRef*>(user);
    state.answers.push_back({path, g_variant_ref(params)});
}

void on_name_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                           gpointer user) {
    auto& state = **static_cast<StateRef*>(user);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (state.portal_owner == old_owner && state.portal_owner != new_owner) state.vanished = true;
}

// Makes `ctx` the thread's default for the scope, so subscriptions and the
// connection's own signals dispatch there.
class ContextScope {
public:
    explicit ContextScope(GMainContext* ctx) : m_ctx(ctx) { g_main_context_push_thread_default(ctx); }
    ~ContextScope() { g_main_context_pop_thread_default(m_ctx); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* m_ctx;
};

// Everything a request set up, torn down on every way out.
class RequestScope {
public:
    RequestScope(GDBusConnection* c, GMainContext* ctx) : m_conn(c), m_ctx(ctx) {}
    ~RequestScope() {
        if (m_close_paths.size() && !g_dbus_connection_is_closed(m_conn)) {
            for (const auto& path : m_close_paths)
                g_dbus_connection_call(m_conn, m_close_dest.c_str(), path.c_str(), "org.freedesktop.portal.Request",
                                       "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                                       nullptr, nullptr);
            g_dbus_connection_flush_sync(m_conn, nullptr, nullptr);
        }
        for (guint id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_conn, id);
        if (m_timer) {
            g_source_destroy(m_timer);
            g_source_unref(m_timer);
        }
        // Let dispatches already queued for the subscriptions run out, so
        // their state is released now and not at a later capture.
        for (int i = 0; i < 1000 && g_main_context_iteration(m_ctx, FALSE); ++i) {
        }
    }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    void subscribed(guint id) { m_subscriptions.push_back(id); }
    void timer(GSource* source) { m_timer = source; }
    // Asks the portal to drop the request when we leave without its answer.
    void close_on_exit(std::string dest, std::vector<std::string> paths) {
        m_close_dest = std::move(dest);
        m_close_paths = std::move(paths);
    }
    void answered() { m_close_paths.clear(); }

private:
    GDBusConnection* m_conn;
    GMainContext* m_ctx;
    std::vector<guint> m_subscriptions;
    GSource* m_timer = nullptr;
    std::string m_close_dest;
    std::vector<std::string> m_close_paths;
};

guint subscribe(GDBusConnection* c, const char* sender, const char* iface, const char* member, const char* path,
                const char* arg0, GDBusSignalCallback callback, const StateRef& state) {
    return g_dbus_connection_signal_subscribe(c, sender, iface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                              new StateRef(state), drop_state_ref);
}

// The unique name now owning the portal's name, starting the portal when the
// bus can activate it.
Result<std::string> portal_owner(GDBusConnection* c, std::int64_t timeout_ms) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner",
                                              g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, int(timeout_ms), nullptr, &e);
    if (!r) {
        g_clear_error(&e);
        GVariant* started = g_dbus_connection_call_sync(
            c, kBusName, "/org/freedesktop/DBus", kBusName, "StartServiceByName", g_variant_new("(su)", kPortalName, 0u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, int(timeout_ms), nullptr, &e);
        if (!started) return unreachable(take_message(e));
        g_variant_unref(started);
        r = g_dbus_connection_call_sync(c, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner",
                                        g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                                        G_DBUS_CALL_FLAGS_NONE, int(timeout_ms), nullptr, &e);
        if (!r) return unreachable(take_message(e));
    }
    const char* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(r);
    return out;
}

std::string response_text(guint32 code) {
    switch (code) {
    case 1: return "the request was cancelled (response 1)";
    case 2: return "the portal ended the request (response 2)";
    default: return "unknown response " + std::to_string(code);
    }
}

class PortalBackend final : public platform::CaptureBackend {
public:
    explicit PortalBackend(PortalOptions options) : m_options(options), m_ctx(g_main_context_new()) {}
    ~PortalBackend() override {
        if (m_conn) {
            ContextScope scope(m_ctx);
            g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
            g_object_unref(m_conn);
            while (g_main_context_iteration(m_ctx, FALSE)) {
            }
        }
        g_main_context_unref(m_ctx);
    }

    std::vector<MonitorInfo> list_monitors() override {
        MonitorInfo m;
        m.width = m_size ? std::int32_t(m_size->first) : 1;
        m.height = m_size ? std::int32_t(m_size->second) : 1;
        m.primary = true;
        return {m};
    }

    Result<std::vector<MonitorImage>> grab_monitors(const std::vector<MonitorInfo>& monitors) override {
        ContextScope scope(m_ctx);
        auto picture = request_screenshot();
        if (!picture) return picture.error();
        m_size = std::make_pair((*picture)->width, (*picture)->height);
        return split_monitors(*picture, monitors);
    }

    platform::TopWindows list_top_windows() override { return {}; }
    std::optional<PointerPicture> pointer_picture() override { return std::nullopt; }

private:
    Result<GDBusConnection*> connection() {
        if (m_conn && g_dbus_connection_is_closed(m_conn)) {
            // The bus went away since the last capture: start over on a new one.
            g_object_unref(m_conn);
            m_conn = nullptr;
        }
        if (!m_conn) {
            GError* e = nullptr;
            m_conn = g_dbus_connection_new_for_address_sync(
                session_bus_address().c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &e);
            if (!m_conn) return unreachable(take_message(e));
        }
        return m_conn;
    }

    Result<SharedImage> request_screenshot() {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + m_options.limit;
        const auto left_ms = [&] {
            return std::max<std::int64_t>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
        };

        auto conn = connection();
        if (!conn) return conn.error();
        GDBusConnection* c = *conn;
        auto state = std::make_shared<RequestState>();
        RequestScope request(c, m_ctx);

        // Watch the owner before asking for it, so a portal leaving at any
        // point after is seen.
        request.subscribed(subscribe(c, kBusName, kBusName, "NameOwnerChanged", "/org/freedesktop/DBus", kPortalName,
                                     on_name_owner_changed, state));
        auto owner = portal_owner(c, left_ms());
        if (!owner) return owner.error();
        state->portal_owner = *owner;

        const std::string token = make_token();
        state->predicted = request_path(g_dbus_connection_get_unique_name(c), token);
        request.subscribed(subscribe(c, state->portal_owner.c_str(), "org.freedesktop.portal.Request", "Response",
                                     nullptr, nullptr, on_response, state));

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        request.close_on_exit(state->portal_owner, {state->predicted});
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            c, state->portal_owner.c_str(), kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
            g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            int(left_ms()), nullptr, &e);
        if (!reply) return unreachable(take_message(e));
        const char* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        state->handle = handle;
        g_variant_unref(reply);
        if (state->handle != state->predicted) request.close_on_exit(state->portal_owner, {state->predicted, state->handle});

        GSource* timer = g_timeout_source_new(guint(left_ms()));
        g_source_set_callback(
            timer, [](gpointer p) { static_cast<RequestState*>(p)->timed_out = true; return G_SOURCE_REMOVE; },
            state.get(), nullptr);
        g_source_attach(timer, m_ctx);
        request.timer(timer);

        while (!state->matching() && !state->vanished && !state->timed_out && !g_dbus_connection_is_closed(c))
            g_main_context_iteration(m_ctx, TRUE);

        const RequestState::Answer* answer = state->matching();
        if (!answer) {
            if (state->vanished) return unreachable("the portal left the bus before answering");
            if (g_dbus_connection_is_closed(c)) return unreachable("the session bus connection was closed");
            const auto ms = m_options.limit.count();
            return unreachable("no answer within " +
                               (ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s"));
        }
        request.answered();
        if (!g_variant_is_of_type(answer->params, G_VARIANT_TYPE("(ua{sv})"))) return refused("unreadable answer");
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(answer->params, "(u@a{sv})", &code, &results);
        if (code != 0) {
            g_variant_unref(results);
            return refused(response_text(code));
        }
        const char* uri = nullptr;
        std::optional<std::string> uri_text;
        if (g_variant_lookup(results, "uri", "&s", &uri)) uri_text = uri;
        g_variant_unref(results);
        if (!uri_text) return refused("the answer holds no picture address");
        return take_capture_file(*uri_text);
    }

    PortalOptions m_options;
    GMainContext* m_ctx;
    GDBusConnection* m_conn = nullptr;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_size;
};

}  // namespace

std::unique_ptr<platform::CaptureBackend> open_portal_backend(PortalOptions options) {
    return std::make_unique<PortalBackend>(options);
}

}  // namespace wayland
