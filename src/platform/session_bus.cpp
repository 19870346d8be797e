#include "platform/session_bus.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>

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
};
Holding& holding() {
    static Holding* h = new Holding;
    return *h;
}

}  // namespace

// GLib's own rule for the session bus's address, short of launching one.
bool session_bus_known() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

void hold_session_bus(std::chrono::milliseconds limit) {
    Holding& h = holding();
    std::unique_lock lock(h.mutex);
    if (h.state == Hold::None) {
        if (!session_bus_known()) return;
        h.state = Hold::Taking;
        h.waited_out = false;
        // Detached: a bus that never answers keeps it waiting, past the
        // caller that stopped waiting for it.
        const bool started = core::start_detached(core::ThreadRole::SessionBus, [&h] {
            GError* error = nullptr;
            // The reference is never given back: while it is held this stays
            // the process's shared connection, which every later user gets,
            // closed or not.
            GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
            if (error) g_error_free(error);
            {
                std::lock_guard done(h.mutex);
                // A bus that did not answer is tried again by the next call.
                h.state = connection ? Hold::Held : Hold::None;
            }
            h.cv.notify_all();
        });
        if (!started) {
            h.state = Hold::None;
            return;
        }
    }
    // A bus that kept one caller waiting its whole limit keeps no other.
    if (h.waited_out) return;
    h.waited_out = !h.cv.wait_for(lock, limit, [&] { return h.state != Hold::Taking; });
}

}  // namespace platform
