// The capture worker through its channel, as the shell drives it: failures
// are reported and free the worker, a finished capture keeps it busy until
// the UI thread is done, and requests while busy are dropped.

#include "platform/x_server.h"

#include "app/app_shared.h"
#include "capture/capture.h"
#include "platform/platform.h"
#include "support/x_session.h"
#include "core/timing.h"

namespace {

struct Worker {
    std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
    std::thread thread;

    Worker() {
        auto [tx, rx] = make_channel<CaptureRequest>();
        shared->capture_sender = std::move(tx);
        thread = std::thread(capture::capture_thread, std::move(rx), shared, platform::capture_session(),
                             app::capture_answers(shared));
    }
    ~Worker() {
        shared->capture_sender.reset();
        thread.join();
    }
    // The next event, waiting at most `ms`.
    std::optional<AppEvent> next_event(int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 10) {
            auto events = shared->take_events();
            if (!events.empty()) {
                EXPECT_EQ(events.size(), 1u);
                return std::move(events[0]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
};

TEST(CaptureWorker, FailureIsReportedAndClearsBusy) {
    setenv("DISPLAY", ":64999", 1);  // no server there
    Worker w;
    w.shared->request(Command::PasteImage);  // not a capture mode: ignored, busy untouched
    w.shared->capture_sender.send(CommandPayload{Command::PasteImage});
    w.shared->request(Command::Region);
    auto e = w.next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, AppEventKind::Command);  // the paste through request() is a command, not a capture
    e = w.next_event();
    ASSERT_TRUE(e);
    ASSERT_EQ(e->kind, AppEventKind::CaptureFailed);
    EXPECT_FALSE(std::get<TextPayload>(e->payload).text.empty());
    // Busy is cleared just after the event is posted.
    EXPECT_TRUE(testsupport::wait_until([&] { return !w.shared->busy.load(); }, 10.0));
    EXPECT_TRUE(w.shared->shown_before_capture.load());  // the window was shown: the job hid it
    EXPECT_FALSE(w.shared->window_shown.load());

    // The next request after a failure is accepted and fails again.
    w.shared->request(Command::AllScreens);
    e = w.next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, AppEventKind::CaptureFailed);
    EXPECT_TRUE(testsupport::wait_until([&] { return !w.shared->busy.load(); }, 10.0));

    // A capture claimed by its sender comes with busy set and still runs;
    // while it is claimed, nobody else can claim one.
    ASSERT_TRUE(w.shared->claim_capture());
    EXPECT_FALSE(w.shared->claim_capture());
    w.shared->request(Command::AllScreens, Claimed::Yes);
    e = w.next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, AppEventKind::CaptureFailed);
    EXPECT_TRUE(testsupport::wait_until([&] { return !w.shared->busy.load(); }, 10.0));
}

TEST(CaptureWorker, DoneKeepsBusyUntilTheUiIsDone) {
    testx::XServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.start_wm());
    testx::Client client;
    xcb_window_t front = client.window("Front", 200, 150, 640, 480, 0x406080);
    ASSERT_TRUE(client.wait_managed(1));
    ASSERT_EQ(testx::run("xdotool windowactivate --sync " + std::to_string(front)), 0);
    Worker w;
    w.shared->window_shown = false;

    w.shared->request(Command::LastRegion);  // no region stored: runs as Region
    auto e = w.next_event();
    ASSERT_TRUE(e);
    ASSERT_EQ(e->kind, AppEventKind::CaptureDone);
    EXPECT_EQ(std::get<CaptureDonePayload>(e->payload).mode, CaptureMode::Region);
    const Snapshot& s = std::get<CaptureDonePayload>(e->payload).snapshot;
    ASSERT_EQ(s.monitors.size(), 1u);
    ASSERT_EQ(s.images.size(), 1u);
    EXPECT_EQ(s.images[0]->width, 1920u);
    EXPECT_EQ(s.bounds, (geom::Rect32{0, 0, 1920, 1080}));
    ASSERT_FALSE(s.windows.empty());
    EXPECT_EQ(s.windows[0].title, "Front");
    EXPECT_FALSE(s.active_window);  // only window and all-screens captures carry it
    EXPECT_FALSE(w.shared->shown_before_capture.load());
    EXPECT_TRUE(w.shared->busy.load());

    w.shared->request(Command::Region);  // still busy: dropped
    EXPECT_FALSE(w.next_event(300));

    w.shared->busy = false;  // what the UI thread does once the capture is dealt with
    w.shared->request(Command::ActiveWindow);
    e = w.next_event();
    ASSERT_TRUE(e);
    ASSERT_EQ(e->kind, AppEventKind::CaptureDone);
    EXPECT_EQ(std::get<CaptureDonePayload>(e->payload).mode, CaptureMode::ActiveWindow);
    const Snapshot& s2 = std::get<CaptureDonePayload>(e->payload).snapshot;
    ASSERT_TRUE(s2.active_window);
    EXPECT_EQ(s2.active_window->title, "Front");
}

TEST(CaptureTiming, TraceLineOnlyWhenAsked) {
    unsetenv("ORVANTA_TIMING");
    testing::internal::CaptureStderr();
    core::timing_mark("snapshot_pushed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("ORVANTA_TIMING", "", 1);  // empty still turns it on
    testing::internal::CaptureStderr();
    core::timing_mark("reveal_sent 1");
    const std::string line = testing::internal::GetCapturedStderr();
    unsetenv("ORVANTA_TIMING");
    EXPECT_TRUE(testing::internal::RE::FullMatch(line, "ORVANTA_TIMING reveal_sent 1 [0-9]+\n")) << line;
}

}  // namespace
