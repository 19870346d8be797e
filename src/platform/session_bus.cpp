#include "platform/session_bus.h"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/threads.h"

namespace platform {

namespace {

// GLib's own rule for the session bus's address, short of launching one.
bool session_bus_known() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

struct Taking {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;  // guarded by mutex
};

}  // namespace

void hold_session_bus(std::chrono::milliseconds limit) {
    if (!session_bus_known()) return;
    auto taking = std::make_shared<Taking>();
    // Detached: a bus that never answers keeps it waiting, past the
    // start-up that stopped waiting for it.
    const bool started = core::start_detached(core::ThreadRole::SessionBus, [taking] {
        GError* error = nullptr;
        // The reference is never given back: while it is held this stays the
        // process's shared connection, which every later user gets, closed
        // or not.
        if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error))
            g_dbus_connection_set_exit_on_close(connection, FALSE);
        if (error) g_error_free(error);
        {
            std::lock_guard lock(taking->mutex);
            taking->done = true;
        }
        taking->cv.notify_all();
    });
    if (!started) return;
    std::unique_lock lock(taking->mutex);
    taking->cv.wait_for(lock, limit, [&] { return taking->done; });
}

}  // namespace platform
