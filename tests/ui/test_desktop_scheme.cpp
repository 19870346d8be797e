// The desktop's colour scheme read from a settings portal served on a
// private session bus (a real dbus-daemon; the portal itself is a small
// stand-in, since no desktop portal runs here).

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/x_session.h"
#include "ui/look.h"

namespace {

// Serves a settings portal on a private bus and checks which colour scheme the reader takes from
// its reply, or that it gives none in time. `start` launches the daemon, learns its address from
// the daemon's output and runs the portal on a thread of its own, returning once that thread has
// finished its set-up. The test thread then calls the reader with the same address, and the reply
// comes from `on_call` on the portal's thread. The destructor takes it all down again, so each
// portal has to go out of scope before the next one starts.
const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method></interface></node>";

// Answers Read with `value` (wrapped twice, as older portals do); value < 0: never answers.
struct FakePortal {
    std::string address;
    // Set by `start` before the thread exists and only read afterwards, so `on_call` needs no lock
    // for it.
    int value = 0;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::unique_ptr<testsupport::Process> daemon;
    std::filesystem::path dir;

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* inv, gpointer self) {
        const int v = static_cast<FakePortal*>(self)->value;
        if (v < 0) {
            g_object_ref(inv);  // keep it unanswered
            return;
        }
        if (std::string(method) != "Read") return;
        // The "(v)" below boxes this variant once more: for 2 the reply is a variant holding a
        // variant holding the uint32 2.
        GVariant* inner = g_variant_new_variant(g_variant_new_uint32(guint32(v)));
        g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", inner));
    }

    bool start(int v) {
        value = v;
        dir = std::filesystem::temp_directory_path() / ("orv-bus-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        daemon = testsupport::start_process(testsupport::private_bus_command(dir / "bus"), testsupport::current_env(),
                                            dir / "out", dir / "err");
        // The output file is opened afresh on each poll until its first line is there; after 5
        // seconds `start` gives up, with the loop and thread not yet made, which the destructor
        // allows for.
        if (!testsupport::wait_until([&] {
                std::ifstream in(dir / "out");
                std::getline(in, address);
                return !address.empty();
            }, 5.0))
            return false;
        ctx = g_main_context_new();
        loop = g_main_loop_new(ctx, FALSE);
        bool ready = false;
        std::mutex m;
        std::condition_variable cv;
        thread = std::thread([&, this] {
            // Must come before the object is registered: GDBus delivers method calls to the
            // context that is the thread's default at registration. Otherwise they would go to the
            // global default context, which no loop runs here.
            g_main_context_push_thread_default(ctx);
            GError* err = nullptr;
            GDBusConnection* c = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
            if (c) {
                GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
                static const GDBusInterfaceVTable vt = {&FakePortal::on_call, nullptr, nullptr, {}};
                // Registered before the name is requested, so whoever finds the name on the bus
                // also finds the object behind it.
                g_dbus_connection_register_object(c, "/org/freedesktop/portal/desktop", info->interfaces[0], &vt,
                                                  this, nullptr, nullptr);
                GVariant* r = g_dbus_connection_call_sync(
                    c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                    2000, nullptr, nullptr);
                if (r) g_variant_unref(r);
                // The registration holds its own reference to the interface description, so the
                // parsed node can go now.
                g_dbus_node_info_unref(info);
            }
            {
                // Notifying under the lock keeps `start` from returning, and so destroying `m` and
                // `cv`, while the notification is still under way. The thread touches none of
                // these locals after this block.
                std::lock_guard l(m);
                ready = true;
                cv.notify_all();
            }
            g_main_loop_run(loop);
            if (c) g_object_unref(c);
            if (err) g_error_free(err);
            g_main_context_pop_thread_default(ctx);
        });
        std::unique_lock l(m);
        cv.wait(l, [&] { return ready; });
        return true;
    }
    ~FakePortal() {
        if (loop) {
            g_main_loop_quit(loop);
            g_main_context_wakeup(ctx);
        }
        // Join first: the thread uses the loop and context until it ends, and drops its connection
        // on the way out, while the daemon still runs.
        if (thread.joinable()) thread.join();
        if (loop) g_main_loop_unref(loop);
        if (ctx) g_main_context_unref(ctx);
        if (daemon) daemon->kill(1.0);
        // The directory is named after the process id alone, so the next portal in this process
        // uses the same path; a leftover "out" could hand it the address of a dead bus.
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

TEST(DesktopScheme, PortalAnswers) {
    using ui::ColorScheme;
    struct Case { int value; std::optional<ColorScheme> want; };
    // 7 lies outside the known values and must give no scheme at all, which is distinct from 0, an
    // explicit "no preference".
    for (Case c : {Case{2, ColorScheme::PreferLight}, Case{1, ColorScheme::PreferDark},
                   Case{0, ColorScheme::NoPreference}, Case{7, std::nullopt}}) {
        FakePortal portal;
        ASSERT_TRUE(portal.start(c.value));
        EXPECT_EQ(ui::read_desktop_color_scheme_at(portal.address, std::chrono::milliseconds(2000)), c.want) << c.value;
    }
}

TEST(DesktopScheme, SilentPortalCostsOnlyTheTimeOut) {
    FakePortal portal;
    ASSERT_TRUE(portal.start(-1));
    // Taken after `start`, so the daemon's launch does not count: the 200 ms time-out has 1300 ms
    // to spare on a slow machine, yet a reader that ignored it for longer would fail.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ui::read_desktop_color_scheme_at(portal.address, std::chrono::milliseconds(200)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    // No bus at all: none, so the look is dark.
    EXPECT_EQ(ui::read_desktop_color_scheme_at("unix:path=/nonexistent/bus", std::chrono::milliseconds(500)),
              std::nullopt);
    EXPECT_EQ(ui::read_desktop_color_scheme_at("", std::chrono::milliseconds(500)), std::nullopt);
}

}  // namespace
