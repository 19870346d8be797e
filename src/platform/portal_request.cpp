// One portal request: the bus connection, the owner of the portal's name, the
// Response subscription, the call and the wait.

#include "platform/portal_request.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace portal {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";

// The value 0 to 15 of one hex digit; -1 marks any other character, which makes local_path_of_uri
// refuse the URI.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The environment's address wins if it is valid UTF-8. Otherwise the socket "bus" in the runtime
// directory is used: for user 1000 without XDG_RUNTIME_DIR that is unix:path=/run/user/1000/bus.
std::string session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && g_utf8_validate(env, -1, nullptr)) return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && g_utf8_validate(runtime, -1, nullptr) ? runtime
                                                                       : "/run/user/" + std::to_string(geteuid());
    // Characters such as ',' and ';' separate parts of a D-Bus address, so a directory containing
    // one must be escaped or the address would be read wrongly.
    gchar* escaped = g_dbus_address_escape_value((dir + "/bus").c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

}  // namespace

std::string make_token(core::RandomSource source) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10] = {};
    core::fill_random(bytes, source);
    std::string token = "orvanta_";
    // The remainder is an index from 0 to 61: byte 200 gives 14, the letter 'O'. Letters and
    // digits are allowed in an object path element, which the token becomes in request_path.
    for (unsigned char b : bytes) token += alphabet[b % 62];
    return token;
}

namespace {

// What one request has seen so far; filled by the signal callbacks on the
// request's context. Shared with the subscriptions, which may outlive the
// request by a dispatch.
struct RequestState {
    std::string portal_owner;
    // `predicted` is worked out before the call; `handle` stays empty until the call's reply names
    // the request object.
    std::string predicted, handle;
    struct Answer {
        std::string path;
        // A reference of our own, dropped by ~RequestState.
        GVariant* params;
    };
    // Every Response from the portal's owner is kept, whatever its path, because one may come for
    // a handle that differs from the predicted path. matching() sorts them out.
    std::vector<Answer> answers;
    bool vanished = false;
    bool timed_out = false;

    ~RequestState() {
        for (auto& a : answers) g_variant_unref(a.params);
    }
    // The answer to our own request, or nullptr while there is none. The pointer goes into
    // `answers`, so it holds only until another answer is added.
    const Answer* matching() const {
        for (const auto& a : answers)
            if (a.path == predicted || (!handle.empty() && a.path == handle)) return &a;
        return nullptr;
    }
};

using StateRef = std::shared_ptr<RequestState>;

// Frees the heap copy of the shared pointer that subscribe() made, when GIO lets go of the
// subscription's user data.
void drop_state_ref(gpointer p) { delete static_cast<StateRef*>(p); }

void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* params,
                 gpointer user) {
    auto& state = **static_cast<StateRef*>(user);
    // GIO lends `params` for the length of the callback; the extra reference keeps it for
    // read_answer.
    state.answers.push_back({path, g_variant_ref(params)});
}

void on_name_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                           gpointer user) {
    auto& state = **static_cast<StateRef*>(user);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // With owner ":1.50", a change from ":1.50" to "" sets the flag, while "" to ":1.50", the
    // portal just being started, does not. This relies on portal_owner being filled in before the
    // context is first iterated.
    if (state.portal_owner == old_owner && state.portal_owner != new_owner) state.vanished = true;
}

// Everything a request set up, torn down on every way out.
class RequestScope {
public:
    RequestScope(GDBusConnection* c, GMainContext* ctx) : m_conn(c), m_ctx(ctx) {}
    ~RequestScope() {
        // Paths are left here only when a request was prepared and no answer was taken. The Close
        // calls ask for no reply, since nobody would be there to read it.
        if (m_close_paths.size() && !g_dbus_connection_is_closed(m_conn)) {
            for (const auto& path : m_close_paths)
                g_dbus_connection_call(m_conn, m_close_dest.c_str(), path.c_str(), "org.freedesktop.portal.Request",
                                       "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                                       nullptr, nullptr);
            // The calls above are only queued. Without the flush, a caller that drops the
            // connection right after could lose them.
            g_dbus_connection_flush_sync(m_conn, nullptr, nullptr);
        }
        for (guint id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_conn, id);
        if (m_timer) {
            // The timer's callback holds a plain pointer to the RequestState, so it must be
            // detached before that state goes. The unref then gives back the reference from
            // g_timeout_source_new.
            g_source_destroy(m_timer);
            g_source_unref(m_timer);
        }
        // Let dispatches already queued for the subscriptions run out, so
        // their state is released now and not at a later request.
        for (int i = 0; i < 1000 && g_main_context_iteration(m_ctx, FALSE); ++i) {
        }
    }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    void subscribed(guint id) { m_subscriptions.push_back(id); }
    // Takes over the caller's reference to the source.
    void timer(GSource* source) { m_timer = source; }
    // Asks the portal to drop the request when we leave without its answer.
    void close_on_exit(std::string dest, std::vector<std::string> paths) {
        // Replaces the earlier list and does not add to it, so a second call must name every path
        // again.
        m_close_dest = std::move(dest);
        m_close_paths = std::move(paths);
    }
    // An answered request is finished at the portal; with no paths left the destructor sends no
    // Close.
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
    // Each subscription owns a separate heap copy of the shared pointer, so the state lives until
    // the last drop_state_ref, even if GIO releases it after unsubscribing.
    return g_dbus_connection_signal_subscribe(c, sender, iface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                              new StateRef(state), drop_state_ref);
}

// The unique name now owning the portal's name, starting the portal when the
// bus can activate it.
Result<std::string> portal_owner(GDBusConnection* c, std::int64_t timeout_ms) {
    GError* e = nullptr;
    // GetNameOwner does not start a service; it fails when nobody owns the name, which leads to
    // the activation below.
    GVariant* r = g_dbus_connection_call_sync(c, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner",
                                              g_variant_new("(s)", kName), G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, int(timeout_ms), nullptr, &e);
    if (!r) {
        // The next call needs an empty GError pointer, and this first failure is not reported.
        g_clear_error(&e);
        GVariant* started = g_dbus_connection_call_sync(
            c, kBusName, "/org/freedesktop/DBus", kBusName, "StartServiceByName", g_variant_new("(su)", kName, 0u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, int(timeout_ms), nullptr, &e);
        if (!started) return make_error("", take_message(e));
        g_variant_unref(started);
        // StartServiceByName answers with a number and not with the owner, so the owner is asked
        // for again.
        r = g_dbus_connection_call_sync(c, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner",
                                        g_variant_new("(s)", kName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                        int(timeout_ms), nullptr, &e);
        if (!r) return make_error("", take_message(e));
    }
    const char* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    // `owner` points into the reply, so it is copied before the reply is released.
    std::string out = owner;
    g_variant_unref(r);
    return out;
}

std::string duration_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    // Whole seconds are shown as such: 30000 gives "30 s", 1500 gives "1500 ms".
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

// The request's method call; the handle it returns goes to `state`. A
// refusal carries the bus's error name when the portal gave one.
std::optional<RequestFailure> call_method(GDBusConnection* c, const Call& call, const std::string& token,
                                          std::int64_t timeout_ms, RequestState& state) {
    GError* e = nullptr;
    // The call goes to the unique name and not to the well-known one, so the process called is the
    // one whose Response is subscribed to. The reply brings just the handle; the user's answer
    // comes later as a signal.
    GVariant* reply = g_dbus_connection_call_sync(c, state.portal_owner.c_str(), kPath, call.interface, call.method,
                                                  call.params(token), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, int(timeout_ms), nullptr, &e);
    if (!reply) {
        std::string dbus_error;
        // Only an error sent by the other side has a D-Bus name; a local failure such as a timeout
        // leaves it empty. It must be read before take_message frees the error.
        if (e && g_dbus_error_is_remote_error(e)) {
            gchar* name = g_dbus_error_get_remote_error(e);
            dbus_error = name ? name : "";
            g_free(name);
        }
        return RequestFailure{Failure::Unreachable, take_message(e), std::move(dbus_error)};
    }
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    state.handle = handle;
    g_variant_unref(reply);
    return std::nullopt;
}

// A timer that marks the request timed out at `deadline`, held by `scope`.
void time_out_at(std::chrono::steady_clock::time_point deadline, GMainContext* ctx, RequestState& state,
                 RequestScope& scope) {
    // A deadline already passed becomes 1 ms. A negative count cast to guint would turn into a
    // wait of weeks: -5 becomes 4294967291.
    const auto left = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    GSource* timer = g_timeout_source_new(guint(left));
    // Passes a plain pointer with no reference; that holds because the scope destroys the timer
    // before the request's state is released.
    g_source_set_callback(
        timer, [](gpointer p) { static_cast<RequestState*>(p)->timed_out = true; return G_SOURCE_REMOVE; }, &state,
        nullptr);
    g_source_attach(timer, ctx);
    scope.timer(timer);
}

// Why no answer came: the portal left, the bus closed, or the limit passed.
RequestFailure no_answer(GDBusConnection* c, const RequestState& state, const Call& call) {
    // The order matters: the limit is blamed last, when the other two causes are ruled out. Only
    // then is call.limit read, and it is set, because the timer exists only with a limit.
    if (state.vanished) return RequestFailure{Failure::Lost, "the portal left the bus before answering", {}};
    if (g_dbus_connection_is_closed(c)) return RequestFailure{Failure::Lost, "the session bus connection was closed", {}};
    return RequestFailure{Failure::TimedOut, "no answer within " + duration_text(*call.limit), {}};
}

// The Response signal's code and results.
std::variant<Response, RequestFailure> read_answer(const RequestState::Answer& answer) {
    // g_variant_get needs a value that fits its format string, so the type is checked first.
    if (!g_variant_is_of_type(answer.params, G_VARIANT_TYPE("(ua{sv})")))
        return RequestFailure{Failure::Unreadable, "unreadable answer", {}};
    guint32 code = 0;
    GVariant* results = nullptr;
    // The '@' hands out the dictionary as a new reference, which the Response then owns and
    // releases.
    g_variant_get(answer.params, "(u@a{sv})", &code, &results);
    return Response(code, results);
}

}  // namespace

std::string take_message(GError* e) {
    if (!e) return "unknown failure";
    // Drops the prefix GIO puts before a remote error's text, "GDBus.Error:" and the error name,
    // leaving the sender's own message.
    g_dbus_error_strip_remote_error(e);
    std::string text = e->message ? e->message : "unknown failure";
    g_error_free(e);
    return text;
}

Result<GDBusConnection*> open_session_bus() {
    GError* e = nullptr;
    // The message-bus flag makes GIO say Hello to the bus, which assigns the unique name that
    // request() builds its predicted path from.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        session_bus_address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!c) return make_error("", take_message(e));
    return c;
}

std::string request_path(std::string_view unique_name, std::string_view token) {
    // An object path element may hold neither ':' nor '.', so the leading colon is cut here and
    // the dots are replaced below.
    std::string sender(unique_name.substr(unique_name.empty() || unique_name[0] != ':' ? 0 : 1));
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kPath) + "/request/" + sender + "/" + std::string(token);
}

std::optional<std::string> local_path_of_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size() || uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    // Only this machine's files: an empty host or "localhost".
    if (rest.substr(0, 10) == "localhost/") rest.remove_prefix(9);
    if (rest.empty() || rest[0] != '/') return std::nullopt;

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A '%' with fewer than two characters after it is kept as it is: in "/a%4" the '%' is at
        // 2 and 2 + 2 reaches the size 4. In "/a%41" the size is 5, so it is decoded to 'A'.
        if (rest[i] != '%' || i + 2 >= rest.size()) {
            path += rest[i];
            continue;
        }
        const int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // One byte, not one character: "%C3" gives 12 * 16 + 3 = 195, the first half of a two-byte
        // letter. UTF-8 can therefore be checked only on the finished path.
        path += char(hi * 16 + lo);
        i += 2;
    }
    // An encoded NUL would cut the path short of what was checked.
    if (path.find('\0') != std::string::npos || !g_utf8_validate(path.data(), gssize(path.size()), nullptr))
        return std::nullopt;
    return path;
}

std::string response_text(std::uint32_t code) {
    // Code 0 is the portal's success and has no text of its own; it would come out as unknown.
    switch (code) {
    case 1: return "the request was cancelled (response 1)";
    case 2: return "the portal ended the request (response 2)";
    default: return "unknown response " + std::to_string(code);
    }
}

// Runs in a fixed order: watch the owner, find it, subscribe to Response, call, then iterate the
// context until something ends the wait. Early returns rely on RequestScope for the cleanup.
std::variant<Response, RequestFailure> request(GDBusConnection* c, GMainContext* ctx, const Call& call) {
    using clock = std::chrono::steady_clock;
    const auto call_deadline = clock::now() + call.call_limit;
    // Counted from the start, so finding the portal and making the call use up part of the
    // answer's limit.
    const auto deadline = call.limit ? clock::now() + *call.limit : clock::time_point::max();
    // The time left for a blocking call, by the nearer deadline: with limits of 25000 and 10000 ms
    // and 4000 ms spent, it gives 6000. It stays at 1 or more because GDBus reads -1 as its
    // default timeout.
    const auto call_ms = [&] {
        const auto end = std::min(call_deadline, deadline);
        return std::max<std::int64_t>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count());
    };

    // Declared before the scope, so it is destroyed after it; the timer and the teardown still
    // need the state.
    auto state = std::make_shared<RequestState>();
    RequestScope scope(c, ctx);

    // Watch the owner before asking for it, so a portal leaving at any point
    // after is seen.
    scope.subscribed(subscribe(c, kBusName, kBusName, "NameOwnerChanged", "/org/freedesktop/DBus", kName,
                               on_name_owner_changed, state));
    auto owner = portal_owner(c, call_ms());
    if (!owner) return RequestFailure{Failure::Unreachable, owner.error().detail, {}};
    // Signals queued during the blocking calls are not dispatched until the loop below, so
    // on_name_owner_changed finds this already set.
    state->portal_owner = *owner;

    const std::string token = make_token();
    state->predicted = request_path(g_dbus_connection_get_unique_name(c), token);
    scope.subscribed(subscribe(c, state->portal_owner.c_str(), "org.freedesktop.portal.Request", "Response", nullptr,
                               nullptr, on_response, state));

    // Set before the call, because a call that times out here may still have opened a dialog at
    // the portal, which must then be closed.
    scope.close_on_exit(state->portal_owner, {state->predicted});
    if (auto refused = call_method(c, call, token, call_ms(), *state)) return std::move(*refused);
    // A portal that ignored the token returns another handle; both paths are then closed, as
    // either could be the real request.
    if (state->handle != state->predicted) scope.close_on_exit(state->portal_owner, {state->predicted, state->handle});

    if (call.limit) time_out_at(deadline, ctx, *state, scope);
    // The blocking iteration is woken by a Response, an owner change, the timer or the
    // connection's closed signal, which all arrive on `ctx`. An answer that came during the call
    // is queued and is picked up here.
    while (!state->matching() && !state->vanished && !state->timed_out && !g_dbus_connection_is_closed(c))
        g_main_context_iteration(ctx, TRUE);

    // Looked up before the other outcomes, so an answer still counts when the portal left or the
    // time ran out just after it.
    const RequestState::Answer* answer = state->matching();
    if (!answer) return no_answer(c, *state, call);
    // Comes before the answer is read: even one of the wrong type ends the request, so no Close is
    // sent.
    scope.answered();
    return read_answer(*answer);
}

}  // namespace portal
