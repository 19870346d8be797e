#pragma once
// One request to the desktop portal, shared by the portal clients of this
// module (the screenshot back-end, the file chooser). GIO types: include it
// from platform sources only.
//
// A request listens before it calls: the Response subscription names the
// portal's unique bus name as sender (so no other client can answer for it)
// and no fixed path (older portals answer on the handle they return, not on
// the predicted one). The wait ends at the answer, when the portal leaves the
// bus or the connection closes, or at the optional time limit; every way out
// unsubscribes, and a request left without its answer is closed at the portal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gio/gio.h>

#include "core/random.h"
#include "core/result.h"

namespace portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The message of `e`, which it frees; "unknown failure" for none.
std::string take_message(GError* e);

// A new connection of our own to the session bus (never GIO's shared one,
// never an autolaunched bus), made on the thread-default context. Error
// detail: why it failed.
Result<GDBusConnection*> open_session_bus();

// The request object the portal creates for `token` on the connection whose
// unique name is `unique_name` (":1.42" -> ".../request/1_42/<token>").
std::string request_path(std::string_view unique_name, std::string_view token);

// A fresh handle token, "orvanta_" and ten letters or digits, unpredictable
// also when `source` (getrandom; replaced in tests) fails.
std::string make_token(core::RandomSource source = ::getrandom);

// The local path a "file://" URI names: an empty host or "localhost",
// percent-decoded, absolute, valid UTF-8 and without NUL; none otherwise.
std::optional<std::string> local_path_of_uri(std::string_view uri);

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

struct Call {
    const char* interface = nullptr;  // e.g. "org.freedesktop.portal.Screenshot"
    const char* method = nullptr;
    // The call's parameters (floating is fine); `token` is the handle_token
    // its options must carry.
    std::function<GVariant*(const std::string& token)> params;
    // How long the answer may take; none: as long as the portal is there
    // (a dialog the user keeps open is no fault).
    std::optional<std::chrono::milliseconds> limit;
    // How long the method call itself (and finding the portal) may take.
    std::chrono::milliseconds call_limit{25000};
};

enum class Failure : std::uint8_t {
    Unreachable = 0,  // no portal owner, or the call failed: the portal showed nothing
    Lost = 1,         // after the call: the portal left the bus or the connection closed
    TimedOut = 2,     // no answer within the limit
    Unreadable = 3,   // an answer of the wrong type
};

struct RequestFailure {
    Failure kind;
    std::string detail;
    // For Unreachable after the method call: the D-Bus error, e.g.
    // "org.freedesktop.DBus.Error.UnknownMethod"; empty otherwise.
    std::string dbus_error;
};

// The portal's answer: its response code and its results (a{sv}, owned).
class Response {
public:
    Response(std::uint32_t code, GVariant* results) : m_code(code), m_results(results) {}
    ~Response() {
        if (m_results) g_variant_unref(m_results);
    }
    Response(Response&& o) noexcept : m_code(o.m_code), m_results(o.m_results) { o.m_results = nullptr; }
    Response& operator=(Response&&) = delete;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    std::uint32_t code() const { return m_code; }
    GVariant* results() const { return m_results; }

private:
    std::uint32_t m_code;
    GVariant* m_results;
};

// Blocking: one request on `c`, dispatched on `ctx` (which the caller has
// made the thread default while `c` was made and now).
std::variant<Response, RequestFailure> request(GDBusConnection* c, GMainContext* ctx, const Call& call);

// "the request was cancelled (response 1)" and the like.
std::string response_text(std::uint32_t code);

}  // namespace portal
