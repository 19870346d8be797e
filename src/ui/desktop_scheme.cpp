// The desktop's light/dark preference from the settings portal. The read
// runs on its own thread with a private main context, so a bus that never
// answers costs the caller the time-out and nothing more.

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/threads.h"
#include "ui/desktop_scheme.h"

namespace ui {
namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<ColorScheme> answer;
};

// The portal wraps the value in one or two variants depending on its version.
std::optional<ColorScheme> scheme_from_reply(GVariant* reply) {
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<ColorScheme> out;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        const guint32 n = g_variant_get_uint32(v);
        if (n <= 2) out = static_cast<ColorScheme>(n);
    }
    if (v) g_variant_unref(v);
    return out;
}

std::optional<ColorScheme> read_blocking(const std::string& address, int timeout_ms) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    std::optional<ColorScheme> out;
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (conn) {
        GVariant* reply = g_dbus_connection_call_sync(
            conn, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &err);
        if (reply) {
            out = scheme_from_reply(reply);
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(conn, nullptr, nullptr);
        g_object_unref(conn);
    }
    if (err) g_error_free(err);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return out;
}

}  // namespace

std::optional<ColorScheme> read_desktop_color_scheme_at(const std::string& address, std::chrono::milliseconds timeout) {
    if (address.empty()) return std::nullopt;
    auto pending = std::make_shared<Pending>();
    const int timeout_ms = int(std::max<long long>(timeout.count(), 1));
    // Detached: a bus that does not answer in time is left to the thread,
    // which holds what it writes to (`pending`) itself.
    if (!core::start_detached(core::ThreadRole::ColorScheme, [pending, address, timeout_ms] {
            auto answer = read_blocking(address, timeout_ms);
            std::lock_guard lock(pending->mutex);
            pending->answer = answer;
            pending->done = true;
            pending->done_cv.notify_all();
        }))
        return std::nullopt;
    std::unique_lock lock(pending->mutex);
    if (!pending->done_cv.wait_for(lock, timeout, [&] { return pending->done; })) return std::nullopt;
    return pending->answer;
}

std::optional<ColorScheme> read_desktop_color_scheme(std::chrono::milliseconds timeout) {
    // Only an explicit session bus: GIO would otherwise try to launch one.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return read_desktop_color_scheme_at(address, timeout);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            const std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return read_desktop_color_scheme_at(address, timeout);
        }
    }
    return std::nullopt;
}

bool desktop_prefers_dark(std::chrono::milliseconds timeout) {
    return read_desktop_color_scheme(timeout) != ColorScheme::PreferLight;
}

}  // namespace ui
