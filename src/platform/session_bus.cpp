#include "platform/session_bus.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "core/threads.h"

namespace platform {

namespace {

enum class Hold { None, Taking, Held };

// Never destroyed: the taking thread may outlive the exit.
struct Holding {
    std::mutex mutex;
    std::condition_variable cv;
    Hold state = Hold::None;  // guarded by mutex
    bool waited_out = false;  // a caller stopped waiting for the take in flight; guarded by mutex
    GDBusConnection* connection = nullptr;  // our reference while Held; guarded by mutex
    bool stale = false;  // the held connection closed, and no new one was taken yet; guarded by mutex
};
Holding& holding() {
    static Holding* h = new Holding;
    return *h;
}

// Sources of the default main context due now, when no thread runs it (no
// tray): the closed connection's own notice holds it until it is dispatched.
void run_idle_default_context() {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return;  // the tray's loop runs them
    for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
    }
    g_main_context_release(context);
}

}  // namespace

// GLib's own rule for the session bus's address, short of launching one.
bool session_bus_known() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

bool hold_session_bus(std::chrono::milliseconds limit) {
    Holding& h = holding();
    std::unique_lock lock(h.mutex);
    if (h.state == Hold::Held && g_dbus_connection_is_closed(h.connection)) {
        // The bus ended. GLib hands out the closed connection for as long as
        // anyone holds it; once the last reference has gone, the next take
        // gets the bus that is there now.
        g_object_unref(std::exchange(h.connection, nullptr));
        h.state = Hold::None;
        h.stale = true;
    }
    if (h.state == Hold::None && h.stale) {
        lock.unlock();
        run_idle_default_context();
        lock.lock();
    }
    if (h.state == Hold::None) {
        if (!session_bus_known()) return true;
        h.state = Hold::Taking;
        h.waited_out = false;
        // Detached: a bus that never answers keeps it waiting, past the
        // caller that stopped waiting for it.
        const bool started = core::start_detached(core::ThreadRole::SessionBus, [&h] {
            GError* error = nullptr;
            GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (error) g_error_free(error);
            // Still the ended bus's: another part of the process holds it.
            const bool stale = connection && g_dbus_connection_is_closed(connection);
            if (stale) g_clear_object(&connection);
            // Held for good while it is open: it stays the process's shared
            // connection, which every later user gets.
            if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
            {
                std::lock_guard done(h.mutex);
                // A bus that did not answer is tried again by the next call.
                h.connection = connection;
                h.stale = stale;
                h.state = connection ? Hold::Held : Hold::None;
            }
            h.cv.notify_all();
        });
        if (!started) {
            h.state = Hold::None;
            return true;
        }
    }
    // A bus that kept one caller waiting its whole limit keeps no other.
    if (h.state == Hold::Taking && !h.waited_out)
        h.waited_out = !h.cv.wait_for(lock, limit, [&] { return h.state != Hold::Taking; });
    return h.state != Hold::None || !h.stale;
}

}  // namespace platform
