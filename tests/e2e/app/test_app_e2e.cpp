// End to end inside this process: the App with the real capture worker on a
// private Xvfb, and the App with the real delivery worker writing real files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "capture/capture.h"
#include "deliver/deliver.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

std::size_t queued(AppShared& s) {
    std::lock_guard lock(s.events_mutex);
    return s.events.size();
}

AppPorts quiet_ports(std::vector<gui::ViewportCommand>& sent) {
    AppPorts p;
    p.send = [&sent](gui::ViewportCommand c) { sent.push_back(std::move(c)); };
    p.info = [] { return gui::ViewportInfo{}; };
    p.time = [] { return 1.0; };
    return p;
}

// A failed capture, a second request at once, a third during the second
// one's selection: the UI must not clear the flag that the worker set for the
// second job, or the third would grab the screen with the covers on it.
TEST(CaptureBusyE2E, FailureThenSecondRequestThenThirdDuringItsSelection) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_CONFIG_HOME", x.config_home().c_str(), 1);
    setenv("DISPLAY", ":65000", 1);  // no server: the first job cannot connect

    auto shared = std::make_shared<AppShared>();
    auto [tx, rx] = make_channel<CaptureRequest>();
    shared->capture_sender = tx;
    tx.reset();
    shared->window_shown.store(false);
    std::thread worker([rx = std::move(rx), shared]() mutable { capture::capture_thread(std::move(rx), shared, platform::capture_session(), app::capture_answers(shared)); });

    std::vector<gui::ViewportCommand> sent;
    AppParts parts;
    parts.shared = shared;
    parts.settings = Settings::make_default();
    parts.settings.output_dir = x.home() / "shots";
    parts.ports = quiet_ports(sent);
    App app(std::move(parts));

    const auto region = Command::Region;
    shared->request(region);
    ASSERT_TRUE(wait_until([&] { return queued(*shared) == 1 && !shared->busy.load(); }, 10.0));
    setenv("DISPLAY", x.display().c_str(), 1);
    shared->request(region);
    ASSERT_TRUE(wait_until([&] { return queued(*shared) == 2; }, 20.0));

    app.logic();  // CaptureFailed, then CaptureDone of the second job
    ASSERT_TRUE(app.notice.has_value());
    EXPECT_EQ(app.notice->rfind("Capture failed: ", 0), 0u) << *app.notice;
    ASSERT_NE(app.cover_session, nullptr);
    EXPECT_TRUE(shared->busy.load());

    shared->request(region);  // during the selection: dropped by the worker
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(queued(*shared), 0u);
    EXPECT_TRUE(shared->busy.load());

    {
        std::lock_guard lock(app.cover_session->mutex());
        app.cover_session->state_locked().outcome = overlay::Cancelled{};
    }
    app.logic();
    EXPECT_EQ(app.cover_session, nullptr);
    EXPECT_FALSE(shared->busy.load());
    shared->request(region);  // taken again once the selection ended
    EXPECT_TRUE(wait_until([&] { return queued(*shared) == 1; }, 20.0));

    shared->capture_sender.reset();
    worker.join();
}

// Two saves in flight when quit is asked for: on_exit waits for both, and
// the one that ended last is remembered in settings.json.
TEST(AppExitE2E, QuitWithTwoSavesInFlightCompletesBothFiles) {
    TempHome settings_home;
    XSession x(XSession::WindowManager::None);  // only for its temporary home and PIL
    ASSERT_TRUE(x.ok()) << x.error();
    auto shared = std::make_shared<AppShared>();
    auto link = std::make_shared<deliver::DeliverLink>();
    ASSERT_TRUE(deliver::start_worker(*link, app::delivery_answers(shared)));

    std::vector<gui::ViewportCommand> sent;
    AppParts parts;
    parts.shared = shared;
    parts.deliver_link = link;
    parts.settings = Settings::make_default();
    parts.settings.output_dir = x.home() / "shots";
    parts.settings.copy_to_clipboard = false;
    parts.settings.open_viewer_after = false;
    parts.ports = quiet_ports(sent);
    App app(std::move(parts));

    // Noise compresses badly, so each file takes a while to write.
    std::uint32_t seed = 1;
    for (const char* title : {"first", "second"}) {
        Image img(1920, 1080);
        for (auto& b : img.pixels) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        app.after_capture(share(std::move(img)), title, LocalDateTime::now(), EditorChoice::DontOpen);
    }
    app.run_command(Command::Quit);
    EXPECT_TRUE(app.quitting);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().kind, gui::CommandKind::Close);
    app.on_exit();

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(x.home() / "shots")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        EXPECT_EQ(f.extension(), ".png");
        EXPECT_EQ(x.output({"/usr/bin/python3", "-c",
                            "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                            "print(im.size[0], im.size[1])",
                            f.string()},
                           30.0),
                  "1920 1080");
    }
    const auto remembered = Settings::load().last_saved;
    ASSERT_TRUE(remembered.has_value());
    EXPECT_TRUE(*remembered == files[0] || *remembered == files[1]) << remembered->string();
    EXPECT_EQ(app.settings.last_saved, remembered);
    EXPECT_TRUE(app.has_last_capture);
}

}  // namespace
