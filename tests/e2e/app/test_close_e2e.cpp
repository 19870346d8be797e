// The window manager's close of the real program's home window where no tray
// runs (a private session bus without services, no tray on the display):
// nothing could bring a hidden window back, so the close ends the program
// through its exit steps.

#include <gtest/gtest.h>

#include "instance/instance.h"
#include "support/x_session.h"

namespace close_e2e {

using testsupport::CloseBy;
using testsupport::wait_until;
using testsupport::XSession;

TEST(CloseE2E, WithoutATrayTheWindowManagersCloseEndsTheProgram) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const auto bus = testsupport::start_session_bus(x);
    ASSERT_TRUE(bus) << "no session bus";
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}, {"DBUS_SESSION_BUS_ADDRESS", *bus}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const auto port_file = x.config_home() / "Orvanta" / "instance.port";
    ASSERT_TRUE(wait_until([&] { return InstanceClient::read_port_file(port_file).has_value(); }, 30.0))
        << app.stderr_text();
    const auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 30.0);
    ASSERT_TRUE(win) << app.stderr_text();
    ASSERT_TRUE(testsupport::request_close(x.display(), *win, CloseBy::WindowManager));
    const auto status = app.wait(30.0);
    ASSERT_TRUE(status) << "still running after the close\n" << app.stderr_text();
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(std::filesystem::exists(port_file)) << "the exit steps did not run";
}

}  // namespace close_e2e
