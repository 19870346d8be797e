// End to end: after a hidden start the first show puts the main window in
// the middle of the primary monitor, also when that monitor is not the
// top-left one (two RandR monitors on a private Xvfb, the primary on the right).

#include <gtest/gtest.h>

#include <fstream>

#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::XSession;

TEST(FirstShow, LandsOnThePrimaryMonitorOnTheRight) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_EQ(x.run({"xrandr", "--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"}).status, 0);
    ASSERT_EQ(x.run({"xrandr", "--setmonitor", "*RIGHT", "960/254x1080/286+960+0", "none"}).status, 0);
    const fs::path dir = x.config_home() / "Orvanta";
    fs::create_directories(dir);
    std::ofstream(dir / "settings.json") << "{\n  \"start_hidden\": true,\n  \"autostart_initialized\": true\n}\n";

    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const std::string title = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";
    // Started: the instance is reachable. Without a tray the program shows
    // its window itself after the tray's grace time, which a loaded machine
    // can reach before the instance is: either show is the first one.
    ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(dir / "instance.port"); }, 20.0)) << app.stderr_text();
    // A second start asks for the window.
    auto& second = x.start_orvanta({});
    ASSERT_EQ(second.wait(20.0), 0) << second.stderr_text();
    std::optional<testsupport::Geometry> g;
    ASSERT_TRUE(testsupport::wait_until([&] {
        const auto shown = x.find_windows(title, true);
        if (shown.empty()) return false;
        g = x.geometry(shown.front());
        return g && g->x >= 0 && g->y >= 0;
    }, 20.0)) << app.stderr_text() << (g ? std::to_string(g->x) + "," + std::to_string(g->y) : "");
    const int centre_x = g->x + g->width / 2, centre_y = g->y + g->height / 2;
    EXPECT_GE(g->x, 960) << g->x << "," << g->y;                       // wholly on the right monitor
    EXPECT_NEAR(centre_x, 960 + 480, 40) << g->x << "," << g->y;     // centred there (the frame moves it a little)
    EXPECT_NEAR(centre_y, 540, 40) << g->x << "," << g->y;
}

}  // namespace
