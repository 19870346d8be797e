// The App's real dialog ports where no dialog can be shown (no session bus,
// no display for GTK): Save As and command 8 end at once with their notices,
// nothing is saved and the UI thread is never held.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/app.h"
#include "i18n/i18n.h"
#include "support/settings_env.h"

namespace {

TEST(AppDialogs, WithoutBusAndDisplayTheNoticesSayWhy) {
    TempHome home;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root / "no-bus").string()).c_str(), 1);

    std::vector<gui::ViewportCommand> sent;
    AppParts parts;
    parts.settings = Settings::make_default();
    parts.settings.output_dir = home.root / "shots";
    parts.ports.send = [&sent](gui::ViewportCommand c) { sent.push_back(std::move(c)); };
    parts.ports.info = [] { return gui::ViewportInfo{}; };
    parts.ports.time = [] { return 1.0; };
    const AppPorts desktop = AppPorts::gui_ports();
    parts.ports.open_dialog = desktop.open_dialog;
    parts.ports.save_dialog = desktop.save_dialog;
    App app(std::move(parts));
    app.screen = Screen::of(Editor::make(share(Image(8, 8)), "doc", LocalDateTime::now(), std::nullopt));

    const std::string why = "no file dialog can be shown (no session bus (";
    const auto start = std::chrono::steady_clock::now();
    app.save_capture(SaveMode::SaveAs);
    ASSERT_TRUE(app.notice.has_value());
    EXPECT_EQ(app.notice->rfind(i18n::tr_args("app.save_failed", {why}), 0), 0u) << *app.notice;
    EXPECT_NE(app.notice->find("; GTK cannot open a display)"), std::string::npos) << *app.notice;
    EXPECT_EQ(app.shown_editor()->saves_pending, 0u);

    app.notice.reset();
    app.run_command(Command::OpenFile);
    ASSERT_TRUE(app.notice.has_value());
    EXPECT_EQ(app.notice->rfind(i18n::tr_args("app.open.failed", {why}), 0), 0u) << *app.notice;
    EXPECT_FALSE(app.open_requests.reading);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    app.clipboard_link->close_and_join();
}

}  // namespace
