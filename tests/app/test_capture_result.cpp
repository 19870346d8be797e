// What the App makes of a finished capture and of a finished selection,
// without a window: the session, the main window's return, busy, notices and
// the last region.

#include <gtest/gtest.h>

#include <functional>

#include "app/app.h"
#include "i18n/i18n.h"
#include "overlay/overlay.h"
#include "support/settings_env.h"

using i18n::tr;
using i18n::tr_args;

namespace {

// The monitors stand side by side: 40 wide from x 0, then 20 wide from x 40, so bounds is their
// union, 60 by 30. Each image has its own monitor's size, and the pointer lies on the first.
Snapshot two_monitors() {
    Snapshot s;
    s.monitors = {{0, 0, 40, 30, 1.0f, true}, {40, 0, 20, 30, 1.0f, false}};
    s.images = {share(Image(40, 30)), share(Image(20, 30))};
    s.bounds = {0, 0, 60, 30};
    s.pointer_x = 5, s.pointer_y = 5;
    return s;
}

// An App with its window ports replaced by lambdas, put in the state a capture leaves behind.
// Members are destroyed in reverse order, so the App goes before the vector its send port writes
// to, and before the temporary home.
struct Harness {
    TempHome home;
    std::vector<gui::ViewportCommand> sent;
    std::unique_ptr<App> app;
    Harness() {
        AppParts parts;
        parts.settings = Settings::make_default();
        parts.settings.output_dir = home.root / "shots";
        parts.settings.open_viewer_after = false;
        // The lambda holds this, so a Harness must stay where it was built; the cases take it by
        // reference.
        parts.ports.send = [this](gui::ViewportCommand c) { sent.push_back(std::move(c)); };
        parts.ports.info = [] { return gui::ViewportInfo{}; };
        // This clock stands still, so no time passes on it between act and check.
        parts.ports.time = [] { return 5.0; };
        app = std::make_unique<App>(std::move(parts));
        app->shared->busy.store(true);  // as the worker leaves it
        // Together with the next line: the window was up before the capture and is hidden now, so
        // its return can be seen as a change.
        app->shared->shown_before_capture.store(true);
        app->shared->window_shown.store(false);
    }
    // Searches the whole record, not just the last command: a hide sent after a show would still
    // give true.
    bool shown_again() const {
        for (auto& c : sent)
            if (c.kind == gui::CommandKind::Visible && c.shown) return true;
        return false;
    }
};

struct Case {
    const char* name;
    std::function<void(Harness&)> act;
    std::function<void(Harness&)> check;
};

// Posts the result and runs one logic() pass on the calling thread, so a check may follow at once
// without waiting.
void done(Harness& h, CaptureMode m, Snapshot s = two_monitors()) {
    h.app->shared->post(AppEvent::capture_done(m, std::move(s)));
    h.app->logic();
}

// Opens a real session through done(), writes the ending into its state, then lets a second
// logic() pass find it. With no outcome and no poison, that pass has nothing to end.
void end_session(Harness& h, std::optional<overlay::SelectionOutcome> outcome, bool poison = false) {
    done(h, CaptureMode::Region);
    ASSERT_NE(h.app->cover_session, nullptr);
    {
        // The lock covers only this block, so the mutex is free again when logic() runs below.
        std::lock_guard lock(h.app->cover_session->mutex());
        auto& st = h.app->cover_session->state_locked();
        st.magnifier = true;
        st.outcome = std::move(outcome);
        if (poison) h.app->cover_session->poison_locked();
    }
    h.app->logic();
}

TEST(AppCaptureResult, EachEndingAgainstState) {
    const std::vector<Case> cases = {
        {"region opens a session; the window stays hidden and busy set",
         [](Harness& h) {
             // Starts away from zero, so the 0 checked afterwards proves a reset.
             h.app->upkeep.warm.wake_count = 9;
             done(h, CaptureMode::Region);
         },
         [](Harness& h) {
             EXPECT_NE(h.app->cover_session, nullptr);
             EXPECT_EQ(h.app->upkeep.warm.wake_count, 0u);
             EXPECT_TRUE(h.app->shared->busy.load());
             EXPECT_FALSE(h.shown_again());
         }},
        {"all screens: window back, busy cleared, no session",
         [](Harness& h) { done(h, CaptureMode::AllScreens); },
         [](Harness& h) {
             EXPECT_EQ(h.app->cover_session, nullptr);
             EXPECT_FALSE(h.app->shared->busy.load());
             EXPECT_TRUE(h.shown_again());
             EXPECT_TRUE(h.app->shared->window_shown.load());
         }},
        {"no monitor: notice, busy cleared",
         [](Harness& h) { done(h, CaptureMode::Region, Snapshot{}); },
         [](Harness& h) {
             EXPECT_EQ(h.app->cover_session, nullptr);
             EXPECT_EQ(h.app->notice, tr("app.no_screen"));
             EXPECT_FALSE(h.app->shared->busy.load());
         }},
        {"last region gone: notice",
         [](Harness& h) {
             // At 500, 500 the region lies wholly outside the 60 by 30 bounds, so no monitor holds
             // any of it.
             h.app->settings.last_region = geom::Rect32{500, 500, 10, 10};
             done(h, CaptureMode::LastRegion);
         },
         [](Harness& h) { EXPECT_EQ(h.app->notice, tr("app.last_region_gone")); }},
        {"failure: notice and window back, busy left to the worker",
         [](Harness& h) {
             h.app->shared->post(AppEvent::text(AppEventKind::CaptureFailed, "no server"));
             h.app->logic();
         },
         [](Harness& h) {
             EXPECT_EQ(h.app->notice, tr_args("app.capture_failed", {"no server"}));
             EXPECT_TRUE(h.shown_again());
             // Harness set busy, and handling the failure event must not clear it, unlike the
             // finished captures above.
             EXPECT_TRUE(h.app->shared->busy.load());
         }},
        {"selected: last region stored, magnifier kept, window back, busy cleared",
         [](Harness& h) { end_session(h, overlay::Selected{Image(3, 2), "t", geom::Rect32{1, 2, 3, 2}}); },
         [](Harness& h) {
             EXPECT_EQ(h.app->cover_session, nullptr);
             EXPECT_TRUE(h.app->upkeep.warm.session_closed);
             // The extra parentheses keep the macro from splitting the braced value at its commas.
             EXPECT_EQ(h.app->settings.last_region, (geom::Rect32{1, 2, 3, 2}));
             EXPECT_TRUE(h.app->settings.zoomer);
             EXPECT_TRUE(h.shown_again());
             EXPECT_FALSE(h.app->shared->busy.load());
         }},
        {"cancelled: last region unchanged",
         [](Harness& h) {
             // A recognisable earlier value, so a cancel that cleared or replaced it would show.
             h.app->settings.last_region = geom::Rect32{7, 7, 7, 7};
             end_session(h, overlay::Cancelled{});
         },
         [](Harness& h) {
             EXPECT_EQ(h.app->cover_session, nullptr);
             EXPECT_EQ(h.app->settings.last_region, (geom::Rect32{7, 7, 7, 7}));
             EXPECT_FALSE(h.app->shared->busy.load());
             EXPECT_FALSE(h.app->notice.has_value());
         }},
        {"a failed cover pass ends like a cancel, with the failure notice",
         [](Harness& h) { end_session(h, std::nullopt, /*poison=*/true); },
         [](Harness& h) {
             EXPECT_EQ(h.app->cover_session, nullptr);
             EXPECT_FALSE(h.app->shared->busy.load());
             EXPECT_EQ(h.app->notice, tr_args("app.capture_failed", {tr("capture.unexpected_failure")}));
         }},
        {"no outcome yet: the session goes on",
         [](Harness& h) { end_session(h, std::nullopt); },
         [](Harness& h) {
             EXPECT_NE(h.app->cover_session, nullptr);
             EXPECT_TRUE(h.app->shared->busy.load());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new App for each case, so no notice, setting or flag carries over to the next.
        Harness h;
        c.act(h);
        c.check(h);
    }
}

}  // namespace
