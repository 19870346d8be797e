// The cover windows under a private Xvfb with openbox, driven with real input
// through xdotool. The program's own frame loop runs in this process; the
// Snapshot is made here (a known pattern per monitor), so the picture of an
// outcome can be checked pixel for pixel against the part asked for.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "capture/compose.h"
#include "gui/gui.h"
#include "overlay/overlay.h"
#include "render/png_io.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

using testsupport::wait_until;
using testsupport::XSession;

// Drives the cover windows the way a user would and compares each outcome with the Snapshot it
// came from. A test starts the frame loop on a second thread, queues a Snapshot, waits for the
// cover's window, sends input and then waits for the session's end. The two threads meet in
// CoverApp::Shared: the mutex guards the queues, and the atomics carry progress. Input is paced by
// the count of passes rather than by sleeping, so a slow machine delays a test without changing
// what the cover sees.
SharedImage pattern(std::uint32_t w, std::uint32_t h, std::uint8_t tag) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            // Red and green hold the low bytes of x and y, blue their high parts plus the tag.
            // With tag 0, (1500, 900) gives 220, 132 and 5 * 16 + 3 = 83, so a part shifted by
            // even one pixel compares unequal.
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(tag + (x >> 8) * 16 + (y >> 8)), p[3] = 255;
        }
    return share(std::move(img));
}

// Monitor, image and bounds share one size and start at 0,0, so the pointer positions sent by the
// tests can be compared directly with a selected rectangle.
Snapshot one_monitor() {
    Snapshot s;
    s.monitors = {{0, 0, 1920, 1080, 1.0f, true}};
    s.images = {pattern(1920, 1080, 0)};
    s.bounds = {0, 0, 1920, 1080};
    s.pointer_x = 1500, s.pointer_y = 900;
    return s;
}

// Runs covers for the sessions the test opens, in a hidden main window.
class CoverApp : public gui::Application {
public:
    // Belongs to the fixture and is only referenced by CoverApp, so it must outlive the loop
    // thread.
    struct Shared {
        std::mutex mutex;
        std::vector<std::pair<Snapshot, CoverMode>> to_open;  // guarded
        std::vector<overlay::SessionEnd> ends;                 // guarded
        // Read and written under the mutex as well; it has to be set before open(), because
        // logic() takes it while opening the session.
        std::function<void()> pass_hook;                       // for the next session opened
        std::atomic<bool> running{false};  // the app is made and its loop runs
        std::atomic<bool> session_open{false};
        std::atomic<std::uint32_t> passes{0};  // passes run by the open session
    };
    // Needs a current ImGui context for GetIO(), which is why the app is made by the factory given
    // to gui::run and not by the test.
    explicit CoverApp(Shared& s) : m_shared(s) {
        m_defs = ui::register_fonts();
        ui::bake_fonts(ImGui::GetIO().Fonts, m_defs, 1.0f);
        gui::fonts_changed();
    }
    // Collects a finished session before opening the next, so one call can do both. It opens at
    // most one session per call and would replace one still running; tests wait for the end first.
    void logic() override {
        m_shared.running = true;
        if (auto end = overlay::take_outcome(m_session)) {
            // Once this is empty, ui() no longer calls show_covers for the finished session.
            m_session.reset();
            // This lock ends with the block. The one below takes the same non-recursive mutex and
            // would deadlock if this were still held.
            std::lock_guard lock(m_shared.mutex);
            m_shared.ends.push_back(std::move(*end));
            m_shared.session_open = false;
        }
        std::lock_guard lock(m_shared.mutex);
        if (!m_shared.to_open.empty()) {
            // The pair is moved into a local first, so erasing the queue entry leaves snap and
            // mode valid.
            auto [snap, mode] = std::move(m_shared.to_open.front());
            m_shared.to_open.erase(m_shared.to_open.begin());
            m_session = overlay::open_session(std::move(snap), mode, false, {});
            if (m_shared.pass_hook) {
                // Lock order is Shared first, then the session. ui() takes the session's mutex
                // alone, so the two cannot block each other.
                std::lock_guard l2(m_session->mutex());
                // The exchange empties the shared hook, so a later session runs without it.
                m_session->state_locked().pass_hook = std::exchange(m_shared.pass_hook, {});
            }
            // Until this point the count still belongs to the previous session. Tests therefore
            // wait for the cover's window before they call wait_input_ready().
            m_shared.passes = 0;
            m_shared.session_open = true;
        }
    }
    void ui() override {
        if (m_session) {
            overlay::show_covers(m_session);
            std::lock_guard lock(m_session->mutex());
            // Copied into an atomic so that the test thread can follow progress without reaching
            // the session or its mutex.
            m_shared.passes = m_session->state_locked().passes;
        }
        gui::request_repaint_after(0.02);  // keep logic polling for the test's requests
    }

private:
    Shared& m_shared;
    ui::FontDefinitions m_defs;
    overlay::SharedCover m_session;
};

class CoverWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << x.error();
        testsupport::use_display(x);
    }
    // Also runs after a failed assertion. Joining here keeps the loop from using shared after its
    // destruction, and a std::thread destroyed while joinable would end the whole process. The
    // check covers tests that never got as far as start().
    void TearDown() override {
        if (loop.joinable()) {
            gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
            loop.join();
        }
    }
    // A fatal assertion in here returns only from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start() {
        loop = std::thread([this] {
            gui::ViewportBuilder main;
            main.title = "cover test";
            main.inner_size = geom::Vec2{320, 240};
            main.visible = false;
            gui::run(main, [this] { return std::make_unique<CoverApp>(shared); });
        });
        // Start-up bakes every font of the program, which takes tens of
        // seconds on a loaded machine; the waits for a cover count from here.
        ASSERT_TRUE(wait_until([&] { return shared.running.load(); }, 120));
    }
    // Returns before the session exists; logic() opens it in a later pass, and the repaint request
    // wakes the loop for that.
    void open(Snapshot s, CoverMode mode) {
        std::lock_guard lock(shared.mutex);
        shared.to_open.emplace_back(std::move(s), mode);
        gui::request_repaint();
    }
    // Waits for the n-th end since the test began, counted from 1, and returns empty on timeout.
    // The end is moved out but its entry stays, so the count remains right, and each n can be
    // fetched only once.
    std::optional<overlay::SessionEnd> wait_end(std::size_t n, double timeout = 30) {
        std::optional<overlay::SessionEnd> out;
        wait_until(
            [&] {
                std::lock_guard lock(shared.mutex);
                if (shared.ends.size() < n) return false;
                out = std::move(shared.ends[n - 1]);
                return true;
            },
            timeout);
        return out;
    }
    // Waits until the cover has run its first passes, in which it ignores clicks.
    void wait_input_ready() { ASSERT_TRUE(wait_until([&] { return shared.passes >= 6; }, 30)); }
    // Press, move in steps and release, each handled in a pass of its own.
    void drag(int x0, int y0, int x1, int y1) {
        wait_input_ready();
        ASSERT_TRUE(x.drag(x0, y0, x1, y1, [&] {
            // A pass may already be under way when the count is read; the second increase comes
            // from one that began afterwards.
            const std::uint32_t from = shared.passes;
            return wait_until([&] { return shared.passes >= from + 2; }, 30);
        }));
    }

    // Declared first and so destroyed last, after everything that may still use the display.
    XSession x;
    CoverApp::Shared shared;
    std::thread loop;
};

// Composes the same rectangle from the Snapshot and compares every byte, alpha included. The sizes
// are asserted first, and a failure there leaves only this helper, not the test.
void expect_same_part(const Image& got, const Snapshot& s, geom::Rect32 r) {
    auto want = capture::compose_region(s, r, false);
    ASSERT_TRUE(want);
    ASSERT_EQ(got.width, want->width);
    ASSERT_EQ(got.height, want->height);
    EXPECT_TRUE(got.pixels == want->pixels);
}

}  // namespace

TEST_F(CoverWindows, RegionDragAndEnterGivesExactlyThatPart) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The pattern depends only on position and tag, so this copy has the same pixels as the one
    // handed to the cover.
    const Snapshot snap = one_monitor();
    open(one_monitor(), CoverMode::Region);
    auto win = x.wait_window("Orvanta zone 0", 30);
    ASSERT_TRUE(win);
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, 0);
    EXPECT_EQ(g->y, 0);
    EXPECT_EQ(g->width, 1920);
    EXPECT_EQ(g->height, 1080);
    drag(100, 100, 399, 299);
    ASSERT_TRUE(x.key(*win, "Return"));
    auto end = wait_end(1);
    ASSERT_TRUE(end);
    auto* sel = std::get_if<overlay::Selected>(&end->outcome);
    ASSERT_TRUE(sel);
    // Both end pixels belong to the selection: 399 - 100 + 1 = 300 wide and 299 - 100 + 1 = 200
    // high.
    EXPECT_EQ(sel->rect, (geom::Rect32{100, 100, 300, 200}));
    EXPECT_EQ(sel->choice, EditorChoice::FromSettings);
    EXPECT_EQ(sel->title, "Region");
    expect_same_part(sel->image, snap, sel->rect);
    EXPECT_FALSE(end->failed);
}

// A selection of the whole monitor leaves no room above or below it: its
// size labels are drawn inside along its top, where they can be read.
TEST_F(CoverWindows, AWholeMonitorSelectionShowsItsSize) {
    ASSERT_NO_FATAL_FAILURE(start());
    open(one_monitor(), CoverMode::Region);
    auto win = x.wait_window("Orvanta zone 0", 30);
    ASSERT_TRUE(win);
    drag(0, 0, 1919, 1079);
    const std::uint32_t from = shared.passes;
    // The screenshot reads the real screen, so a few more passes go by for the finished selection
    // to be drawn.
    ASSERT_TRUE(wait_until([&] { return shared.passes >= from + 3; }, 30));
    const auto png = x.home() / "cover.png";
    ASSERT_TRUE(x.screenshot_root(png));
    const auto shot = render_test::read_png(png.string());
    ASSERT_TRUE(shot) << "the screen could not be read back";
    // The pattern has no green above 60 in this corner; the labels' gold has.
    int gold = 0;
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t px = 0; px < 300; ++px) {
            const std::uint8_t* p = shot->row(y) + px * 4;
            // Adds 1 for a pixel within 15 of the gold in all three channels. The bytes promote to
            // int, so a negative difference reaches abs() intact.
            gold += std::abs(p[0] - 0xd4) < 16 && std::abs(p[1] - 0xaf) < 16 && std::abs(p[2] - 0x37) < 16;
        }
    EXPECT_GT(gold, 200) << "no size label in the selection's top-left corner";
    ASSERT_TRUE(x.key(*win, "Escape"));
    ASSERT_TRUE(wait_end(1));
}


// selection released is the locked one the cover showed, not the pointer.
TEST_F(CoverWindows, AShiftLockedDragKeepsTheLockedSelection) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Snapshot snap = one_monitor();
    open(one_monitor(), CoverMode::Region);
    auto win = x.wait_window("Orvanta zone 0", 30);
    ASSERT_TRUE(win);
    wait_input_ready();
    // Runs one xdotool command and waits two passes, so that the cover handles each step
    // separately and not merged with the next.
    auto step = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), "xdotool");
        const std::uint32_t from = shared.passes;
        return x.run(argv).status == 0 && wait_until([&] { return shared.passes >= from + 2; }, 30);
    };
    ASSERT_TRUE(step({"mousemove", "--sync", "100", "100", "mousedown", "1"}));
    ASSERT_TRUE(step({"mousemove", "--sync", "150", "160"}));
    ASSERT_TRUE(step({"keydown", "shift"}));
    ASSERT_TRUE(step({"mousemove", "--sync", "399", "200"}));  // moved along x first: y held at 200
    ASSERT_TRUE(step({"mousemove", "--sync", "550", "450"}));
    ASSERT_TRUE(step({"mouseup", "1"}));
    // Shift is let go only after Return, so it is held through the button's release and the
    // confirmation.
    ASSERT_EQ(x.run({"xdotool", "key", "Return", "keyup", "shift"}).status, 0);
    auto end = wait_end(1);
    ASSERT_TRUE(end);
    auto* sel = std::get_if<overlay::Selected>(&end->outcome);
    ASSERT_TRUE(sel);
    // x runs from 100 to 550, 451 pixels, while y stays at the held 200, giving 101. Following the
    // pointer down to 450 would have made it 351 high.
    EXPECT_EQ(sel->rect, (geom::Rect32{100, 100, 451, 101}));
    expect_same_part(sel->image, snap, sel->rect);
}

TEST_F(CoverWindows, EscapeCancelsAndLeavesNoCoverWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    open(one_monitor(), CoverMode::Region);
    auto win = x.wait_window("Orvanta zone 0", 30);
    ASSERT_TRUE(win);
    ASSERT_TRUE(x.key(*win, "Escape"));
    auto end = wait_end(1);
    ASSERT_TRUE(end);
    EXPECT_TRUE(std::holds_alternative<overlay::Cancelled>(end->outcome));
    // The end is published before the window is gone, so its removal is polled for.
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 20));
}

TEST_F(CoverWindows, WindowPickGivesTheWindowsRectangle) {
    ASSERT_NO_FATAL_FAILURE(start());
    Snapshot s = one_monitor();
    // The click at 400,300 lies inside both rectangles; Notes, listed first, is the one expected.
    s.windows = {{"Notes", 11, 300, 200, 500, 400}, {"Desktop", 12, 0, 0, 1920, 1080}};
    // Taken before s is moved into open(), as the comparison needs the Snapshot afterwards.
    const Snapshot copy = s;
    open(std::move(s), CoverMode::Window);
    ASSERT_TRUE(x.wait_window("Orvanta zone 0", 30));
    wait_input_ready();
    ASSERT_TRUE(x.click(400, 300));
    auto end = wait_end(1);
    ASSERT_TRUE(end);
    auto* sel = std::get_if<overlay::Selected>(&end->outcome);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->rect, (geom::Rect32{300, 200, 500, 400}));
    EXPECT_EQ(sel->title, "Notes");
    expect_same_part(sel->image, copy, sel->rect);
}

TEST_F(CoverWindows, SelectionAcrossTwoMonitorsIsComposedFromBoth) {
    // The screen is split before start(), so the program finds both monitors when its loop begins.
    ASSERT_EQ(x.run({"xrandr", "--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"}).status, 0);
    ASSERT_EQ(x.run({"xrandr", "--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    Snapshot s;
    s.monitors = {{0, 0, 960, 1080, 1.0f, true}, {960, 0, 960, 1080, 1.0f, false}};
    s.images = {pattern(960, 1080, 1), pattern(960, 1080, 2)};
    s.bounds = {0, 0, 1920, 1080};
    s.pointer_x = 1500, s.pointer_y = 900;
    const Snapshot copy = s;
    open(std::move(s), CoverMode::Region);
    auto left = x.wait_window("Orvanta zone 0", 30);
    auto right = x.wait_window("Orvanta zone 1", 30);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(x.geometry(*right)->x, 960);
    EXPECT_EQ(x.geometry(*right)->width, 960);
    // Crosses the border at x 960: 60 columns come from the left monitor (900 to 959) and 60 from
    // the right (960 to 1019).
    drag(900, 100, 1019, 199);
    ASSERT_TRUE(x.key(*left, "Return"));
    auto end = wait_end(1);
    ASSERT_TRUE(end);
    auto* sel = std::get_if<overlay::Selected>(&end->outcome);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->rect, (geom::Rect32{900, 100, 120, 100}));
    expect_same_part(sel->image, copy, sel->rect);
    // Left half from monitor 0 (tag 1), right half from monitor 1 (tag 2).
    EXPECT_EQ(sel->image.pixels[2], 1 + (900 >> 8) * 16);
    // Column 60 is screen x 960, which is x 0 in the right monitor's own image, so blue is its
    // bare tag.
    EXPECT_EQ(sel->image.row(0)[60 * 4 + 2], 2);
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 1").empty(); }, 20));
}

TEST_F(CoverWindows, FailedPassEndsTheSessionAndTheNextOneRuns) {
    ASSERT_NO_FATAL_FAILURE(start());
    {
        // The block frees the mutex before open(), which locks it again.
        std::lock_guard lock(shared.mutex);
        int passes = 0;
        // The lambda carries its own counter, and mutable lets it count across calls; the fifth
        // pass throws.
        shared.pass_hook = [passes]() mutable {
            if (++passes == 5) throw std::runtime_error("injected failure");
        };
    }
    open(one_monitor(), CoverMode::Region);
    // No wait for the window here: the cover lasts only a few passes and could be gone before it
    // is seen.
    auto end = wait_end(1);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->failed);
    EXPECT_TRUE(std::holds_alternative<overlay::Cancelled>(end->outcome));
    // The next cover has the same title, so the old window must be gone or wait_window could find
    // that one.
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 20));
    // The frame loop goes on: a new session opens and answers.
    open(one_monitor(), CoverMode::Region);
    auto win = x.wait_window("Orvanta zone 0", 30);
    ASSERT_TRUE(win);
    ASSERT_TRUE(x.key(*win, "Escape"));
    // The failed session's end still counts as the first.
    auto second = wait_end(2);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->failed);
}
