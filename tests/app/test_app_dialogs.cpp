// The App's real dialog ports where no dialog can be shown (no session bus,
// no display for GTK): Save As and command 8 end at once with their notices,
// nothing is saved and the UI thread is never held. Through the fake portal:
// a dialog dismissed by Escape ends as quietly as its Cancel button.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/app.h"
#include "i18n/i18n.h"
#include "support/settings_env.h"
#include "platform/portal_env.h"

namespace {

// An App without windows whose file dialogs are the desktop's, saving into
// home/shots.
AppParts with_desktop_dialogs(const TempHome& home) {
    AppParts parts;
    parts.settings = Settings::make_default();
    parts.settings.output_dir = home.root / "shots";
    parts.ports.send = [](gui::ViewportCommand) {};
    parts.ports.info = [] { return gui::ViewportInfo{}; };
    parts.ports.time = [] { return 1.0; };
    const AppPorts desktop = AppPorts::gui_ports();
    parts.ports.open_dialog = desktop.open_dialog;
    parts.ports.save_dialog = desktop.save_dialog;
    return parts;
}

TEST(AppDialogs, WithoutBusAndDisplayTheNoticesSayWhy) {
    TempHome home;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root / "no-bus").string()).c_str(), 1);

    App app(with_desktop_dialogs(home));
    app.replace_screen_with_editor(Editor::make(share(Image(8, 8)), "doc", LocalDateTime::now(), std::nullopt));

    const std::string why = "no file dialog can be shown (no session bus (";
    const auto start = std::chrono::steady_clock::now();
    app.editors.save(SaveMode::SaveAs);
    ASSERT_TRUE(app.notice.has_value());
    EXPECT_EQ(app.notice->rfind(i18n::tr_args("app.save_failed", {why}), 0), 0u) << *app.notice;
    EXPECT_NE(app.notice->find("; GTK cannot open a display)"), std::string::npos) << *app.notice;
    EXPECT_EQ(app.editors.shown()->saves_pending, 0u);

    app.notice.reset();
    app.run_command(Command::OpenFile);
    ASSERT_TRUE(app.notice.has_value());
    EXPECT_EQ(app.notice->rfind(i18n::tr_args("app.open.failed", {why}), 0), 0u) << *app.notice;
    EXPECT_FALSE(app.open_requests.reading);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    app.clipboard_link->close_and_join();
}

// Escape in the portal's dialog answers response 2, its Cancel button 1:
// neither saves, exports or opens anything, and neither sets a notice.
TEST(AppDialogs, APortalDialogEndedByEscapeIsACancel) {
    TempHome home;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    portaltest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    for (const char* answer : {"code=1", "code=2"}) {
        SCOPED_TRACE(answer);
        portaltest::FakePortal portal(bus, {answer});
        ASSERT_TRUE(portal.ok());
        App app(with_desktop_dialogs(home));
        app.replace_screen_with_editor(Editor::make(share(Image(8, 8)), "doc", LocalDateTime::now(), std::nullopt));

        app.editors.apply_action(EditorAction::of(EditorActionKind::SaveAs));
        app.editors.apply_action(EditorAction::of(EditorActionKind::ExportPdf));
        EditorAction answer_file = EditorAction::of(EditorActionKind::SaveAnswer);
        answer_file.text = "the answer";
        answer_file.extension = "txt";
        app.editors.apply_action(answer_file);
        const Editor* ed = app.editors.shown();
        ASSERT_NE(ed, nullptr);
        EXPECT_EQ(ed->saves_pending, 0u);
        EXPECT_EQ(ed->notice, "");
        app.run_command(Command::OpenFile);
        EXPECT_FALSE(app.notice.has_value()) << *app.notice;
        EXPECT_FALSE(app.open_requests.reading);
        EXPECT_EQ(portal.record().size(), 4u);
        EXPECT_FALSE(std::filesystem::exists(home.root / "shots"));
        app.clipboard_link->close_and_join();
    }
}

}  // namespace
