// The gui layer under a private X server: the program's main window, and the
// real loop run in this process (wake-ups, extra viewports, read-back).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None  // the X constant; the tests name the window manager None
#include <SDL.h>

#include "gui/cursor.h"
#include "gui/gui.h"
#include "i18n/i18n.h"
#include "support/child_case.h"
#include "support/gui_app.h"
#include "support/x_session.h"

#include "support/x_cursor.h"

#include <X11/cursorfont.h>

namespace {

using testsupport::wait_until;

gui::ViewportCommand command(gui::CommandKind kind) {
    gui::ViewportCommand c;
    c.kind = kind;
    return c;
}

gui::ViewportBuilder borderless(const char* title, geom::Vec2 position, geom::Vec2 size) {
    gui::ViewportBuilder b;
    b.title = title;
    b.position = position;
    b.inner_size = size;
    b.decorations = false;
    return b;
}

TEST(MainWindow, PlainStartShowsOneWindowOfItsSize) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    auto& app = x.start_orvanta({});
    const std::string title = "Orvanta v0.4.0 \u2014 " + i18n::tr("app.window_subtitle");
    const auto win = x.wait_window(title, 15.0);
    ASSERT_TRUE(win) << app.stderr_text();
    EXPECT_EQ(x.find_windows(title).size(), 1u);
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 720);
    EXPECT_EQ(g->height, 520);
    EXPECT_GT(g->x, -1000);  // not parked off-screen: no hidden start here
    EXPECT_EQ(x.output({"xprop", "-id", *win, "WM_CLASS"}).find("Orvanta") != std::string::npos, true);
    EXPECT_TRUE(app.running());
}

// The loop runs on this thread; `drive` runs on another and ends it.
class LoopApp : public gui::Application {
public:
    std::atomic<std::uint64_t> frames{0};
    // Called from the driver thread while the loop may be running the hook.
    void set_on_ui(std::function<void()> hook) {
        std::lock_guard lock(m_mutex);
        m_on_ui = std::move(hook);
    }
    void ui() override {
        {
            std::lock_guard lock(m_mutex);
            if (m_on_ui) m_on_ui();
        }
        ++frames;
    }

private:
    std::mutex m_mutex;
    std::function<void()> m_on_ui;  // guarded
};

class Loop : public ::testing::Test {
protected:
    explicit Loop(testsupport::XSession::WindowManager wm = testsupport::XSession::WindowManager::None) : m_x(wm) {}
    void SetUp() override {
        ASSERT_TRUE(m_x.ok()) << m_x.error();
        for (const char* k : {"DISPLAY", "XDG_RUNTIME_DIR", "HOME", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"})
            setenv(k, m_x.env()[k].c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }

    // Runs the loop with `app` until `drive` returns; then closes it.
    int run(LoopApp*& app, const std::function<void()>& drive, bool visible = true) {
        gui::ViewportBuilder main;
        main.title = "loop test";
        main.inner_size = geom::Vec2{320, 200};
        main.visible = visible;
        std::atomic<LoopApp*> made{nullptr};  // app, once the loop made it
        std::thread driver([&] {
            wait_until([&] {
                LoopApp* a = made.load();
                return a && a->frames > 0;
            }, 15.0);
            drive();
            gui::send_viewport_command(gui::kMainViewport, command(gui::CommandKind::Close));
        });
        const int rc = gui::run(main, [&] {
            auto a = std::make_unique<LoopApp>();
            app = a.get();
            made = app;
            return a;
        });
        driver.join();
        return rc;
    }

    testsupport::XSession m_x;
};

// The loop on a desktop with a window manager, which moves the focus between
// the program's windows and other programs' ones.
class LoopOnDesktop : public Loop {
protected:
    LoopOnDesktop() : Loop(testsupport::XSession::WindowManager::Openbox) {}
};

// An idle loop sleeps; a post from another thread (repaint request, empty
// command, wake hook: what the event queue does) runs a frame soon.
TEST_F(Loop, PostFromAnotherThreadWakesTheSleepingLoop) {
    for (bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "shown" : "hidden");
        LoopApp* app = nullptr;
        bool slept = false, woke_repaint = false, woke_command = false, woke_later = false;
        const int rc = run(app, [&] {
            // Settled: a frame or two after start, then nothing.
            std::uint64_t n = 0;
            slept = wait_until([&] {
                n = app->frames;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return app->frames == n;
            }, 10.0);
            gui::request_repaint();
            woke_repaint = wait_until([&] { return app->frames > n; }, 2.0);
            n = app->frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            n = app->frames;
            gui::send_viewport_command(gui::kMainViewport, command(gui::CommandKind::Nothing));
            gui::make_wake_hook()();
            woke_command = wait_until([&] { return app->frames > n; }, 2.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            n = app->frames;
            gui::request_repaint_after(0.05);
            woke_later = wait_until([&] { return app->frames > n; }, 2.0);
        }, visible);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(slept);
        EXPECT_TRUE(woke_repaint);
        EXPECT_TRUE(woke_command);
        EXPECT_TRUE(woke_later);
    }
    // Once the loop is gone the hook does nothing.
    gui::make_wake_hook()();
    gui::request_repaint();
}

// A wake-up from another thread is a message to the loop's newest window,
// which the loop may destroy before the server takes the message. Xlib's
// own answer to the error that comes back ends the process; the same error,
// of a message to a window that is gone, leaves the loop running. In a
// process of its own, which that answer would end.
TEST_F(Loop, AMessageToAWindowThatIsGoneEndsNothing) {
    testsupport::in_own_process([&] {
        LoopApp* app = nullptr;
        bool sent = false, ran_on = false;
        const int rc = run(app, [&] {
            Display* d = XOpenDisplay(nullptr);
            if (!d) return;
            const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            XDestroyWindow(d, gone);
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = gone;
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 8;
            XSendEvent(d, gone, False, NoEventMask, &e);
            XSync(d, False);  // the error is taken here
            XCloseDisplay(d);
            sent = true;
            const std::uint64_t n = app->frames;
            gui::request_repaint();
            ran_on = wait_until([&] { return app->frames > n; }, 10.0);
        });
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(sent);
        EXPECT_TRUE(ran_on);
    });
}

TEST_F(Loop, ExtraViewportOpensAndCloses) {
    LoopApp* app = nullptr;
    std::atomic<bool> show{false};
    std::atomic<bool> existed{false};
    bool opened = false, closed = false;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            if (show) {
                gui::ViewportBuilder b;
                b.title = "extra viewport";
                b.position = geom::Vec2{100, 100};
                b.inner_size = geom::Vec2{200, 150};
                b.decorations = false;
                gui::show_viewport_immediate(7, b, [] {
                    ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, {200, 150}, IM_COL32(0, 200, 0, 255));
                });
                if (gui::viewport_info(7).exists) existed = true;
            }
        });
        show = true;
        gui::request_repaint();
        opened = m_x.wait_window("extra viewport", 10.0).has_value();
        show = false;
        gui::request_repaint();
        closed = wait_until([&] { return m_x.find_windows("extra viewport", false).empty(); }, 10.0);
        // The main window still draws after its sibling went (shared font texture).
        const auto n = app->frames.load();
        gui::request_repaint();
        wait_until([&] { return app->frames > n; }, 2.0);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(existed);
    EXPECT_TRUE(closed);
}

// Colours given to the painter are premultiplied and textures take either
// convention; the read-back is straight RGBA, top row first.
TEST_F(Loop, PixelReadBackGivesWhatWasPainted) {
    LoopApp* app = nullptr;
    std::atomic<bool> got{false};
    Image shot;
    std::unique_ptr<gui::Texture> tex;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            if (!tex) {
                const std::uint8_t px[] = {64, 32, 0, 128, 64, 32, 0, 128, 64, 32, 0, 128, 64, 32, 0, 128};
                tex = std::make_unique<gui::Texture>(2, 2, px, gui::Alpha::Premultiplied);
            }
            auto* dl = ImGui::GetBackgroundDrawList();
            dl->AddRectFilled({0, 0}, {320, 10}, IM_COL32(200, 10, 10, 255));        // top strip
            dl->AddRectFilled({0, 10}, {160, 200}, IM_COL32(100, 50, 25, 255));      // opaque
            dl->AddRectFilled({160, 10}, {240, 200}, IM_COL32(64, 32, 0, 128));      // premultiplied half
            dl->AddImage(tex->id(), {240, 10}, {320, 200});
            if (!got && gui::frame_count() > 2)
                gui::request_main_pixels([&](Image img) {
                    shot = std::move(img);
                    got = true;
                });
        });
        gui::request_repaint();
        wait_until([&] {
            gui::request_repaint();
            return got.load();
        }, 10.0);
        app->set_on_ui(nullptr);
    });
    tex.reset();
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(shot.width, 320u);
    ASSERT_EQ(shot.height, 200u);
    auto at = [&](int x, int y) {
        const std::uint8_t* p = shot.row(std::uint32_t(y)) + x * 4;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    auto near = [](std::vector<int> a, std::vector<int> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 2) return false;
        return true;
    };
    EXPECT_TRUE(near(at(5, 2), {200, 10, 10})) << ::testing::PrintToString(at(5, 2));
    EXPECT_TRUE(near(at(50, 100), {100, 50, 25})) << ::testing::PrintToString(at(50, 100));
    EXPECT_TRUE(near(at(200, 100), {64, 32, 0})) << ::testing::PrintToString(at(200, 100));
    EXPECT_TRUE(near(at(280, 100), {64, 32, 0})) << ::testing::PrintToString(at(280, 100));
}


// Frames whose only change is an animation repaint only its pixels over the
// frame on screen: what the window shows after turning an arc (with a still
// part moved in between, and a turn back over where it was) equals a whole
// frame of the same draw data, read back.
TEST_F(Loop, AnimationOnlyFramesShowWhatAWholeFrameWould) {
    LoopApp* app = nullptr;
    std::atomic<int> step{0};
    std::atomic<bool> want_pixels{false}, got{false};
    Image whole;
    std::string shown;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            auto* dl = ImGui::GetBackgroundDrawList();
            const float moved = step >= 3 ? 60.f : 0.f;
            dl->AddRectFilled({0, 0}, {320, 200}, IM_COL32(30, 40, 50, 255));
            dl->AddRectFilled({20 + moved, 20}, {80 + moved, 60}, IM_COL32(200, 120, 10, 255));
            dl->AddText({20, 170}, IM_COL32(230, 230, 230, 255), "still text");
            const int first = dl->VtxBuffer.Size;
            const float at = float(step % 5) * 1.3f;  // the last step turns back to the first's angle
            dl->PathArcTo({200, 100}, 50.f, at, at + 2.f, 24);
            dl->PathStroke(IM_COL32(90, 220, 120, 255), 0, 9.f);
            gui::animated_vertices(dl, first);
            if (want_pixels && !got)
                gui::request_main_pixels([&](Image img) {
                    whole = std::move(img);
                    got = true;
                });
        });
        // Each step, then a frame with nothing changed; the last one's frame
        // is finished before the window is read.
        for (int s = 0; s <= 5; ++s) {
            step = s;
            const std::uint64_t from = app->frames;
            for (std::uint64_t n = 1; n <= (s < 5 ? 2u : 3u); ++n) {
                gui::request_repaint();
                wait_until([&] { return app->frames >= from + n; }, 10.0);
            }
        }
        const auto win = m_x.find_windows("loop test");
        if (!win.empty()) shown = m_x.output({"import", "-window", win[0], "-depth", "8", "rgb:-"});
        want_pixels = true;
        wait_until([&] {
            gui::request_repaint();
            return got.load();
        }, 10.0);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(shown.size(), std::size_t(whole.width) * whole.height * 3);
    int differing = 0;
    for (std::uint32_t y = 0; y < whole.height; ++y)
        for (std::uint32_t x = 0; x < whole.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(whole.row(y)[x * 4 + c]) - int(std::uint8_t(shown[(y * whole.width + x) * 3 + c]))) > 1)
                    ++differing;
    EXPECT_EQ(differing, 0);
}

// The steps of a driven scene: the first that did not happen names the
// failure; a step answers whether it happened.
struct FirstFailure {
    std::string failed;
    bool operator()(const char* what, bool done) {
        if (!done && failed.empty()) failed = what;
        return done;
    }
};

}  // namespace

namespace {

// A kept viewport: warmed hidden (made and painted, never shown), then shown,
// hidden when a frame leaves it out and shown again, always the same X window,
// each use starting with no frame painted.
TEST_F(Loop, KeptViewportIsWarmedHiddenAndReused) {
    LoopApp* app = nullptr;
    std::atomic<int> phase{0};
    std::atomic<bool> warmed{false};
    std::atomic<int> first_painted{-1};
    std::atomic<int> uses{0};
    gui::ViewportBuilder b = borderless("kept viewport", {50, 60}, {200, 150});
    b.keep = true;
    const auto paint = [] { ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, {200, 150}, IM_COL32(0, 0, 200, 255)); };
    std::vector<std::string> ids;
    const int rc = run(app, [&] {
        int seen_phase = -1;
        app->set_on_ui([&, seen_phase]() mutable {
            const int p = phase;
            if (p == 0 && seen_phase != 0) {
                gui::when_idle([&] {
                    gui::warm_viewport(3, b, paint);
                    warmed = true;
                });
            }
            if (p == 1 || p == 3) {
                if (seen_phase != p) ++uses;
                gui::show_viewport_immediate(3, b, [&, fresh = seen_phase != p] {
                    if (fresh) first_painted = int(gui::viewport_info(3).frames_painted);
                    paint();
                });
            }
            seen_phase = p;
        });
        gui::request_repaint();
        ASSERT_TRUE(wait_until([&] { return warmed.load(); }, 10.0));
        EXPECT_TRUE(m_x.find_windows("kept viewport").empty());  // never shown
        ids = m_x.find_windows("kept viewport", false);
        ASSERT_EQ(ids.size(), 1u);

        for (int p : {1, 2, 3}) {
            first_painted = -1;
            phase = p;
            gui::request_repaint();
            if (p == 2) {
                EXPECT_TRUE(wait_until([&] { return m_x.find_windows("kept viewport").empty(); }, 10.0));
                EXPECT_EQ(m_x.find_windows("kept viewport", false), ids);  // hidden, not destroyed
                continue;
            }
            const auto shown = m_x.wait_window("kept viewport", 10.0);
            ASSERT_TRUE(shown);
            EXPECT_EQ(*shown, ids[0]);
            EXPECT_EQ(first_painted.load(), 0) << "phase " << p;
        }
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(uses.load(), 2);
}

// The client on top of the window manager's stacking order (a decimal id,
// as xdotool prints them); empty when none is listed.
std::string top_client(const testsupport::XSession& x) {
    const std::string list = x.output({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    const auto last = list.rfind("0x");
    return last == std::string::npos ? "" : std::to_string(std::stoul(list.substr(last), nullptr, 16));
}

// A kept window above the other clients is above them at every show: the
// window manager forgets a window's states when it is hidden, so a client
// activated over the shown-again window would come over it.
TEST_F(LoopOnDesktop, AKeptWindowAboveOthersStaysAboveWhenShownAgain) {
    m_x.start({"xmessage", "-geometry", "300x120+40+40", "another client"});
    const auto other = m_x.wait_window("xmessage", 20.0);
    ASSERT_TRUE(other);
    LoopApp* app = nullptr;
    std::atomic<int> phase{0};
    gui::ViewportBuilder b = borderless("kept above", {0, 0}, {400, 300});
    b.keep = true;
    b.always_on_top = true;
    b.skip_taskbar = true;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            if (phase == 1 || phase == 3)
                gui::show_viewport_immediate(4, b, [] {
                    ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, {400, 300}, IM_COL32(0, 0, 200, 255));
                });
        });
        for (int p : {1, 2, 3}) {
            SCOPED_TRACE(p);
            phase = p;
            gui::request_repaint();
            if (p == 2) {
                EXPECT_TRUE(wait_until([&] { return m_x.find_windows("kept above").empty(); }, 10.0));
                continue;
            }
            const auto shown = m_x.wait_window("kept above", 10.0);
            ASSERT_TRUE(shown);
            ASSERT_EQ(m_x.run({"xdotool", "windowactivate", "--sync", *other}).status, 0);
            EXPECT_EQ(top_client(m_x), *shown);
            const std::string states = m_x.output({"xprop", "-id", *shown, "_NET_WM_STATE"});
            EXPECT_NE(states.find("_NET_WM_STATE_ABOVE"), std::string::npos) << states;
            EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;
        }
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
}

// An opaque picture over the whole window stands in for the clear; a large
// texture made after one of its size was dropped (its storage taken again)
// shows its own pixels, not the old ones.
TEST_F(Loop, OpaqueImageCoversTheWindowAndReusedStorageShowsNewPixels) {
    LoopApp* app = nullptr;
    const std::vector<std::vector<int>> colours = {{10, 200, 30}, {220, 40, 90}};
    std::unique_ptr<gui::Texture> tex;
    int tex_colour = -1, asked = -1;  // UI thread
    std::atomic<int> colour{0}, got{0};
    std::vector<Image> shots(2);
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            const int c = colour;
            if (c > 1) return;
            if (tex_colour != c) {
                tex.reset();  // its storage goes back first, for the next texture to take
                std::vector<std::uint8_t> px(std::size_t(1024) * 1024 * 4);
                for (std::size_t i = 0; i < px.size(); i += 4)
                    px[i] = std::uint8_t(colours[c][0]), px[i + 1] = std::uint8_t(colours[c][1]),
                    px[i + 2] = std::uint8_t(colours[c][2]), px[i + 3] = 255;
                tex = std::make_unique<gui::Texture>(1024, 1024, px.data(),
                                                     c == 0 ? gui::Alpha::Straight : gui::Alpha::Premultiplied);
                tex_colour = c;
            }
            gui::add_opaque_image(ImGui::GetBackgroundDrawList(), *tex, {0, 0}, {320, 200});
            if (asked != c && gui::frame_count() > 2) {
                asked = c;
                gui::request_main_pixels([&, c](Image img) {
                    shots[std::size_t(c)] = std::move(img);
                    got = c + 1;
                });
            }
        });
        for (int c = 0; c < 2; ++c) {
            colour = c;
            wait_until([&] {
                gui::request_repaint();
                return got.load() > c;
            }, 10.0);
        }
        colour = 2;
        app->set_on_ui(nullptr);
    });
    tex.reset();
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(got.load(), 2);
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(shots[k].width, 320u);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{319, 199}, std::pair{160, 100}}) {
            const std::uint8_t* p = shots[k].row(std::uint32_t(y)) + x * 4;
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), colours[k]) << "shot " << k << " at " << x << "," << y;
        }
    }
}

// Giving the spares back keeps one of each size asked for, whose storage the
// next texture of that size takes, and frees the others.
TEST_F(Loop, GivingSparesBackKeepsOneOfEachSizeAsked) {
    LoopApp* app = nullptr;
    std::atomic<bool> done{false};
    bool kept_reused = false, others_freed = false;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            if (done) return;
            auto name = [](const gui::Texture& t) { return unsigned(reinterpret_cast<std::uintptr_t>(t.id())); };
            std::vector<unsigned> screen_sized;
            unsigned other = 0;
            {
                gui::Texture a(1024, 1024, nullptr, gui::Alpha::Straight), b(1024, 1024, nullptr, gui::Alpha::Straight),
                    c(2048, 1024, nullptr, gui::Alpha::Straight);
                screen_sized = {name(a), name(b)};
                other = name(c);
            }
            const geom::Vec2 keep[] = {{1024, 1024}};
            gui::release_spare_textures(keep);
            const gui::Texture again(1024, 1024, nullptr, gui::Alpha::Straight);
            const unsigned reused = name(again);
            const unsigned dropped = reused == screen_sized[0] ? screen_sized[1] : screen_sized[0];
            kept_reused = reused == screen_sized[0] || reused == screen_sized[1];
            others_freed = !glIsTexture(dropped) && !glIsTexture(other);
            done = true;
        });
        wait_until([&] {
            gui::request_repaint();
            return done.load();
        }, 10.0);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(done.load());
    EXPECT_TRUE(kept_reused);
    EXPECT_TRUE(others_freed);
}

// Whether this process has the GL driver loaded.
bool gl_driver_loaded() {
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f))
        found = std::strstr(line, "_dri.so") || std::strstr(line, "libLLVM") || std::strstr(line, "libgallium");
    std::fclose(f);
    return found;
}

// The root's pixel at (x, y) as 0xRRGGBB, read by a client of its own.
std::uint32_t root_pixel(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0xFFFFFFFF;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    const std::uint32_t px = img ? std::uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFF : 0xFFFFFFFF;
    if (img) XDestroyImage(img);
    XCloseDisplay(d);
    return px;
}

// A software viewport paints its in-memory texture and translucent shapes
// itself, and while the main window has never been shown the process holds
// no GL driver; the first show gives the main window GL, and a texture made
// before then reaches the screen. A GL driver once loaded stays for the
// process's life, so the case runs in a process of its own, which has none.
TEST_F(Loop, SoftwareViewportsPaintWithoutGlUntilTheMainWindowShows) {
    if (!testsupport::run_case_in_child()) return;
    LoopApp* app = nullptr;
    std::atomic<int> phase{0};
    std::atomic<bool> gl_before{true}, gl_after{false};
    auto picture = std::make_shared<Image>(160, 120);
    for (std::uint32_t y = 0; y < 120; ++y)
        for (std::uint32_t x = 0; x < 160; ++x) {
            std::uint8_t* p = picture->row(y) + x * 4;
            p[0] = x < 80 ? 220 : 10, p[1] = x < 80 ? 30 : 200, p[2] = 40, p[3] = 255;
        }
    std::unique_ptr<gui::Texture> early;  // UI thread
    gui::ViewportBuilder b = borderless("soft viewport", {40, 30}, {160, 120});
    b.software = true;
    const gui::Texture* shown = nullptr;
    gui::Texture tex;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            if (!tex) tex = gui::Texture::in_memory(picture, gui::Filter::Nearest);
            if (!early) {
                std::vector<std::uint8_t> blue(std::size_t(320) * 200 * 4);
                for (std::size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 230, blue[i + 3] = 255;
                early = std::make_unique<gui::Texture>(320, 200, blue.data(), gui::Alpha::Straight);
            }
            ImGui::GetBackgroundDrawList()->AddImage(early->id(), {0, 0}, {320, 200});
            if (phase == 0) {
                shown = &tex;
                gui::show_viewport_immediate(5, b, [&] {
                    ImDrawList* dl = ImGui::GetBackgroundDrawList();
                    dl->AddImage(shown->id(), {0, 0}, {160, 120});
                    // Premultiplied half-transparent white over the right half's top.
                    dl->AddRectFilled({80, 0}, {160, 40}, IM_COL32(128, 128, 128, 128));
                });
            }
        });
        ASSERT_TRUE(wait_until([&] {
            gui::request_repaint();
            return !m_x.find_windows("soft viewport").empty() && root_pixel(40 + 20, 30 + 60) == 0xDC1E28;
        }, 10.0)) << std::hex << root_pixel(60, 90);
        EXPECT_EQ(root_pixel(40 + 120, 30 + 80), 0x0AC828u);  // right half, under no rect
        const std::uint32_t veiled = root_pixel(40 + 120, 30 + 20);
        EXPECT_NEAR(int(veiled >> 16), (10 + 255) / 2, 2);
        EXPECT_NEAR(int((veiled >> 8) & 0xFF), (200 + 255) / 2, 2);
        gl_before = gl_driver_loaded();
        phase = 1;
        gui::ViewportCommand show = command(gui::CommandKind::Visible);
        show.shown = true;
        gui::send_viewport_command(gui::kMainViewport, show);
        EXPECT_TRUE(wait_until([&] {
            gui::request_repaint();
            const auto w = m_x.find_windows("loop test");
            if (w.empty()) return false;
            const auto g = m_x.geometry(w[0]);
            return g && root_pixel(g->x + 10, g->y + 10) == 0x0000E6;
        }, 15.0));
        gl_after = gl_driver_loaded();
        app->set_on_ui(nullptr);
    }, false);
    tex = gui::Texture();
    early.reset();
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(gl_before.load());
    EXPECT_TRUE(gl_after.load());
    testsupport::end_child_case();
}

}  // namespace

namespace {

// A thread that hides the window and then grabs the screen must be able to
// wait for the UI thread to act, also while that thread is busy in a frame.
TEST_F(Loop, WaitForAppliedCommandsOutlastsABusyFrame) {
    LoopApp* app = nullptr;
    bool short_wait = true, long_wait = false, hidden_after = false;
    const int rc = run(app, [&] {
        std::atomic<bool> in_frame{false};
        app->set_on_ui([&, once = true]() mutable {
            if (!once) return;
            once = false;
            in_frame = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        });
        gui::request_repaint();
        wait_until([&] { return in_frame.load(); }, 5.0);
        gui::ViewportCommand hide = command(gui::CommandKind::Visible);
        hide.shown = false;
        const auto number = gui::send_viewport_command(gui::kMainViewport, hide);
        short_wait = gui::wait_commands_applied(number, 0.1);
        long_wait = gui::wait_commands_applied(number, 10.0);
        hidden_after = m_x.find_windows("loop test", true).empty();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(short_wait);
    EXPECT_TRUE(long_wait);
    EXPECT_TRUE(hidden_after);
    // With no loop nothing would ever apply it: no wait.
    EXPECT_TRUE(gui::wait_commands_applied(~std::uint64_t(0), 5.0));
}

// Keys pressed and released before one frame (a slow frame, or xdotool with
// no delay) still reach a text field, once per tap.
TEST_F(Loop, QuickKeyTapsReachATextField) {
    LoopApp* app = nullptr;
    std::array<char, 64> text{"abcd"};
    std::atomic<int> taps{0};
    std::atomic<std::uint64_t> focused_at{0};
    const int rc = run(app, [&] {
        app->set_on_ui([&, frame = 0]() mutable {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration);
            if (frame++ < 2) ImGui::SetKeyboardFocusHere();
            ImGui::InputTextMultiline("##t", text.data(), text.size());
            if (ImGui::IsItemActive() && !focused_at) focused_at = app->frames.load() + 1;
            ImGui::End();
            // Pushed now, so the next pump takes every event at once.
            // End, then Backspace `taps` times.
            for (int n = taps.exchange(0), k = 0; n > 0 && k <= n; ++k) {
                SDL_Event e{};
                e.key.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
                e.key.keysym.scancode = k == 0 ? SDL_SCANCODE_END : SDL_SCANCODE_BACKSPACE;
                e.key.keysym.sym = k == 0 ? SDLK_END : SDLK_BACKSPACE;
                e.type = SDL_KEYDOWN;
                e.key.state = SDL_PRESSED;
                SDL_PushEvent(&e);
                e.type = SDL_KEYUP;
                e.key.state = SDL_RELEASED;
                SDL_PushEvent(&e);
            }
        });
        gui::request_repaint();
        wait_until([&] { return focused_at.load() != 0; }, 5.0);
        taps = 2;
        gui::request_repaint();
        wait_until([&] { return std::string(text.data()) == "ab"; }, 5.0);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(text.data()), "ab");
}

// A click opens a field that asks for the focus (the toolkit gives it a frame
// later) and holds the keys until it has it; letters, a non-ASCII letter, a
// quick Backspace and Escape come right behind the click, all in one pump.
// The field gets every letter and the Backspace in order, and the frame's
// own input shows Escape only once the field has had the keys before it.
TEST_F(Loop, KeysTypedWhileAFieldTakesTheFocusArriveInOrder) {
    LoopApp* app = nullptr;
    std::string text, at_escape;
    std::atomic<bool> pushed{false}, done{false};
    const int rc = run(app, [&] {
        app->set_on_ui([&, open = false, wait = 0, push = true]() mutable {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 180));
            ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration);
            const gui::FrameInput& in = gui::frame_input();
            for (const gui::KeyEvent& k : in.keys)
                if (open && k.key == gui::Key::Escape && k.down) {
                    at_escape = text;
                    open = false;
                    done = true;
                }
            if (open) {
                if (wait == 1) ImGui::SetKeyboardFocusHere();
                ImGui::InputTextMultiline("##t", &text);
                if (wait > 0) {
                    if (ImGui::IsItemActive() || wait >= 4) wait = 0;
                    else ++wait, gui::hold_keys();
                }
            }
            for (const gui::PointerEvent& p : in.pointer)
                if (p.kind == gui::PointerKind::Release && !open) open = true, wait = 1, gui::hold_keys();
            ImGui::End();
            if (!std::exchange(push, false)) return;
            // Pushed now, so the next pump takes every event at once.
            const Uint32 window = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            auto button = [&](Uint32 type) { testsupport::push_left_button(type == SDL_MOUSEBUTTONDOWN, 150, 170); };
            auto key = [&](SDL_Scancode code, SDL_Keycode sym, const char* typed) {
                SDL_Event e{};
                e.key.windowID = window;
                e.key.keysym.scancode = code;
                e.key.keysym.sym = sym;
                e.type = SDL_KEYDOWN;
                e.key.state = SDL_PRESSED;
                SDL_PushEvent(&e);
                if (typed) {
                    SDL_Event t{};
                    t.type = SDL_TEXTINPUT;
                    t.text.windowID = window;
                    std::snprintf(t.text.text, sizeof t.text.text, "%s", typed);
                    SDL_PushEvent(&t);
                }
                e.type = SDL_KEYUP;
                e.key.state = SDL_RELEASED;
                SDL_PushEvent(&e);
            };
            button(SDL_MOUSEBUTTONDOWN);
            button(SDL_MOUSEBUTTONUP);
            key(SDL_SCANCODE_H, SDLK_h, "h");
            key(SDL_SCANCODE_E, SDLK_e, "\u00e9");
            key(SDL_SCANCODE_RETURN, SDLK_RETURN, nullptr);
            key(SDL_SCANCODE_Z, SDLK_z, "\u4e2d");
            key(SDL_SCANCODE_X, SDLK_x, "x");
            key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, nullptr);
            key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, nullptr);
            pushed = true;
        });
        gui::request_repaint();
        wait_until([&] { return done.load(); }, 10.0);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(pushed);
    EXPECT_EQ(at_escape, "h\u00e9\n\u4e2d");
}

// Typed text carries the modifiers of the key press it came right after,
// however the pumps split the keys over frames: a plain letter, Ctrl+Minus
// (whose "-" the windowing layer still gives), AltGr (the right Alt) with Q,
// the left Alt with F; text after a release, as an input method gives its
// own, carries none; a letter given to a key taken for a modifier is not
// typed "with" that modifier.
TEST_F(Loop, TypedTextCarriesTheModifiersOfItsKeyPress) {
    LoopApp* app = nullptr;
    std::vector<gui::TypedText> typed;
    std::atomic<bool> done{false};
    const int rc = run(app, [&] {
        app->set_on_ui([&, push = true]() mutable {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 180));
            ImGui::Begin("keys", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::End();
            for (const gui::TypedText& t : gui::frame_input().typed) typed.push_back(t);
            if (typed.size() >= 6) done = true;
            if (!std::exchange(push, false)) return;
            const Uint32 window = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            auto key = [&](Uint32 type, SDL_Scancode code, SDL_Keycode sym, Uint16 mod) {
                SDL_Event e{};
                e.type = type;
                e.key.windowID = window;
                e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                e.key.keysym.scancode = code;
                e.key.keysym.sym = sym;
                e.key.keysym.mod = mod;
                SDL_PushEvent(&e);
            };
            auto text = [&](const char* t) {
                SDL_Event e{};
                e.type = SDL_TEXTINPUT;
                e.text.windowID = window;
                std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
                SDL_PushEvent(&e);
            };
            auto tap = [&](SDL_Scancode code, SDL_Keycode sym, Uint16 mod, const char* t) {
                key(SDL_KEYDOWN, code, sym, mod);
                text(t);
                key(SDL_KEYUP, code, sym, mod);
            };
            tap(SDL_SCANCODE_A, SDLK_a, KMOD_NONE, "a");
            key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
            tap(SDL_SCANCODE_MINUS, SDLK_MINUS, KMOD_LCTRL, "-");
            key(SDL_KEYUP, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_NONE);
            key(SDL_KEYDOWN, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT);
            tap(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT, "@");
            key(SDL_KEYUP, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_NONE);
            key(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT);
            tap(SDL_SCANCODE_F, SDLK_f, KMOD_LALT, "f");
            key(SDL_KEYUP, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_NONE);
            text("\u306f");
            // A key the windowing layer takes for the left Alt, given a letter.
            tap(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, "\ud55c");
        });
        gui::request_repaint();
        wait_until([&] { return done.load(); }, 10.0);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(typed.size(), 6u);
    const char* texts[] = {"a", "-", "@", "f", "\u306f", "\ud55c"};
    for (std::size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(typed[i].text, texts[i]) << i;
    ASSERT_TRUE(typed[0].key_mods && typed[1].key_mods && typed[2].key_mods && typed[3].key_mods);
    EXPECT_FALSE(typed[0].key_mods->ctrl || typed[0].key_mods->alt);
    EXPECT_TRUE(typed[1].key_mods->ctrl);
    EXPECT_TRUE(typed[2].key_mods->alt);
    EXPECT_FALSE(typed[2].key_mods->left_alt) << "AltGr counted as the left Alt";
    EXPECT_TRUE(typed[3].key_mods->alt && typed[3].key_mods->left_alt);
    EXPECT_FALSE(typed[4].key_mods) << "text after a release counted as a key's";
    ASSERT_TRUE(typed[5].key_mods);
    EXPECT_FALSE(typed[5].key_mods->alt) << "a modifier key's own letter counted as typed with it";
}

// A window with one button at (200, 140), 100 x 40, counting its clicks;
// whether the pointer is over it.
bool press_me_window(std::atomic<int>& clicks) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 200));
    ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(200, 140));
    if (ImGui::Button("press me", ImVec2(100, 40))) ++clicks;
    const bool hovered = ImGui::IsItemHovered();
    ImGui::End();
    return hovered;
}

// A real click that waits in the input queue behind a held key: the
// windowing layer already knows the button is down and the pointer moved,
// but the toolkit must see the press only with its own move, on the button,
// or the press lands where the pointer was and the button never fires.
TEST_F(Loop, AClickHeldBehindAKeyLandsWhereItHappened) {
    LoopApp* app = nullptr;
    std::atomic<bool> hold{false}, push_key{false};
    std::atomic<int> clicks{0};
    bool ok = false;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            press_me_window(clicks);
            if (hold) gui::hold_keys(), gui::request_repaint();
            if (push_key.exchange(false)) {
                SDL_Event e{};
                e.type = SDL_KEYDOWN;
                e.key.state = SDL_PRESSED;
                e.key.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
                e.key.keysym.scancode = SDL_SCANCODE_F5;
                e.key.keysym.sym = SDLK_F5;
                SDL_PushEvent(&e);
                e.type = SDL_KEYUP;
                e.key.state = SDL_RELEASED;
                SDL_PushEvent(&e);
            }
        });
        const auto win = m_x.wait_window("loop test", 10.0);
        if (!win) return;
        auto frames_after = [&](std::uint64_t n) {
            const std::uint64_t from = app->frames;
            return wait_until([&] { gui::request_repaint(); return app->frames >= from + n; }, 10.0);
        };
        // The pointer rests away from the button; then a key waits in the
        // queue, and the move onto the button and the press come behind it.
        ok = m_x.run({"xdotool", "mousemove", "--sync", "--window", *win, "20", "20"}).status == 0 && frames_after(3);
        hold = true;
        push_key = true;
        ok = ok && frames_after(2);
        ok = ok && m_x.run({"xdotool", "mousemove", "--sync", "--window", *win, "250", "160", "mousedown", "1"}).status == 0;
        ok = ok && frames_after(4);
        hold = false;
        ok = ok && frames_after(3) && m_x.run({"xdotool", "mouseup", "1"}).status == 0 && frames_after(3);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(clicks.load(), 1);
}

// A field being typed in keeps the keys when another program's window takes
// the focus and the keyboard (as a keyring's unlock prompt does) and goes on
// Escape: the window manager gives the focus back, and what is typed then,
// without a click, arrives.
TEST_F(LoopOnDesktop, AnActiveFieldTakesKeysAgainAfterAnotherWindowHadTheFocus) {
    // A prompt of another client: it holds the keyboard while shown.
    static const char* const kPrompt =
        "import gi\n"
        "gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0')\n"
        "from gi.repository import Gtk, Gdk\n"
        "w = Gtk.Window(title='other prompt')\n"
        "w.set_default_size(300, 120)\n"
        "w.add(Gtk.Entry())\n"
        "seat = Gdk.Display.get_default().get_default_seat()\n"
        "w.connect('map-event', lambda *a: seat.grab(w.get_window(), Gdk.SeatCapabilities.KEYBOARD, False, None, None, None))\n"
        "w.connect('key-press-event', lambda _, e: e.keyval == Gdk.KEY_Escape and Gtk.main_quit())\n"
        "w.show_all()\n"
        "Gtk.main()\n";
    LoopApp* app = nullptr;
    std::mutex mutex;
    std::string text;  // guarded
    std::atomic<bool> active{false};
    const auto typed = [&] {
        std::lock_guard lock(mutex);
        return text;
    };
    FirstFailure step;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(320, 200));
            ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration);
            {
                std::lock_guard lock(mutex);
                ImGui::SetNextItemWidth(300);
                ImGui::InputText("##t", &text);
            }
            active = ImGui::IsItemActive();
            ImGui::End();
        });
        const auto frame_after = [&](const std::vector<std::string>& xdotool) {
            const std::uint64_t from = app->frames;
            return m_x.run(xdotool).status == 0 && wait_until([&] { return app->frames > from; }, 10.0);
        };
        const auto win = m_x.wait_window("loop test", 10.0);
        const auto g = win ? m_x.geometry(*win) : std::nullopt;
        if (!step("the window", g.has_value()) || !step("focus", m_x.focus(*win))) return;
        // A press and a release in frames of their own (the toolkit reads the button once a frame).
        const bool clicked =
            frame_after({"xdotool", "mousemove", "--sync", std::to_string(g->x + 150), std::to_string(g->y + 15)}) &&
            frame_after({"xdotool", "mousedown", "1"}) && frame_after({"xdotool", "mouseup", "1"});
        if (!step("the click", clicked) || !step("the active field", wait_until([&] { return active.load(); }, 10.0)))
            return;
        if (!step("typing before", m_x.type(*win, "ab") && wait_until([&] { return typed() == "ab"; }, 10.0))) return;
        m_x.start({"/usr/bin/python3", "-c", kPrompt});
        const auto prompt = m_x.wait_window("other prompt", 30.0);
        if (!step("the prompt", prompt && m_x.focus(*prompt))) return;
        if (!step("the prompt's focus", m_x.output({"xdotool", "getwindowfocus"}) == *prompt)) return;
        m_x.run({"xdotool", "key", "Escape"});
        if (!step("the prompt gone", wait_until([&] { return m_x.find_windows("other prompt").empty(); }, 10.0)))
            return;
        if (!step("the focus back",
                  wait_until([&] { return m_x.output({"xdotool", "getwindowfocus"}) == *win; }, 10.0)))
            return;
        // No click and no focus request: straight on typing.
        step("typing after", m_x.run({"xdotool", "type", "--delay", "20", "cd"}).status == 0 &&
                                 wait_until([&] { return typed() == "abcd"; }, 10.0));
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(step.failed, "");
    EXPECT_EQ(typed(), "abcd");
}

// Pointer events that all reach the loop in one pump, pushed during a frame:
// the toolkit's button at (200, 140)-(300, 180) counts each click where it
// happened, and a frame follows the one the click fires in by itself (what
// the click changed must be drawn, with nobody asking for a repaint).
TEST_F(Loop, PointerEventsOfOnePumpClickWhereTheyHappenedAndSettle) {
    enum class P { Move, Down, Up };
    struct Step {
        P what;
        int x = 250, y = 160;
    };
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        int clicks;
    } cases[] = {
        {"moved onto the button and clicked", {{P::Move}, {P::Down}, {P::Up}}, 1},
        {"clicked, then the pointer leaves the button", {{P::Move}, {P::Down}, {P::Up}, {P::Move, 20, 20}}, 1},
        {"two quick clicks", {{P::Move}, {P::Down}, {P::Up}, {P::Down}, {P::Up}}, 2},
        {"pressed on the button, released off it", {{P::Move}, {P::Down}, {P::Move, 20, 20}, {P::Up, 20, 20}}, 0},
        {"pressed off the button, released on it", {{P::Move, 20, 20}, {P::Down, 20, 20}, {P::Move}, {P::Up}}, 0},
    };
    LoopApp* app = nullptr;
    const int rc = run(app, [&] {
        const auto win = m_x.wait_window("loop test", 10.0);
        ASSERT_TRUE(win);
        // The real pointer rests inside the window, away from the button.
        ASSERT_EQ(m_x.run({"xdotool", "mousemove", "--sync", "--window", *win, "20", "20"}).status, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::atomic<int> clicks{0}, buttons_seen{0};
            std::atomic<std::uint64_t> last_change{0};  // the last frame a button event or a click came in
            std::atomic<bool> push{true};
            const int buttons = int(std::count_if(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.what != P::Move; }));
            app->set_on_ui([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(320, 200));
                ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::SetCursorScreenPos(ImVec2(200, 140));
                if (ImGui::Button("press me", ImVec2(100, 40))) ++clicks, last_change = app->frames.load();
                ImGui::End();
                for (const gui::PointerEvent& p : gui::frame_input().pointer)
                    if (p.kind == gui::PointerKind::Press || p.kind == gui::PointerKind::Release)
                        ++buttons_seen, last_change = app->frames.load();
                if (!push.exchange(false)) return;
                const Uint32 window = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
                for (const Step& st : c.steps) {
                    SDL_Event e{};
                    if (st.what == P::Move) {
                        e.type = SDL_MOUSEMOTION;
                        e.motion.windowID = window;
                        e.motion.x = st.x, e.motion.y = st.y;
                    } else {
                        e.type = st.what == P::Down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                        e.button.windowID = window;
                        e.button.button = SDL_BUTTON_LEFT;
                        e.button.state = st.what == P::Down ? SDL_PRESSED : SDL_RELEASED;
                        e.button.clicks = 1;
                        e.button.x = st.x, e.button.y = st.y;
                    }
                    SDL_PushEvent(&e);
                }
            });
            gui::request_repaint();
            // No repaint asked for from here on: the loop runs the frames itself.
            EXPECT_TRUE(wait_until([&] {
                return buttons_seen == buttons && clicks == c.clicks && app->frames >= last_change + 2;
            }, 5.0)) << clicks << " clicks, " << buttons_seen << " button events seen";
            EXPECT_EQ(clicks.load(), c.clicks);
            app->set_on_ui(nullptr);
        }
    });
    EXPECT_EQ(rc, 0);
}

// The frame's zoom input: Ctrl+wheel notches and the pinch, with the time the
// last of them was made.
TEST(FrameZoom, FactorAndTimeOfTheFramesZoomInput) {
    const auto wheel = [](float y, bool ctrl, double time) {
        gui::PointerEvent p;
        p.kind = gui::PointerKind::Wheel;
        p.wheel = {0, y};
        p.mods.ctrl = ctrl;
        p.time = time;
        return p;
    };
    gui::PointerEvent move;
    move.time = 9.0;
    const struct Case {
        const char* name;
        std::vector<gui::PointerEvent> pointer;
        float pinch;
        double pinch_time;
        float factor;
        double time;
    } cases[] = {
        {"nothing", {move}, 1.0f, 0, 1.0f, 0},
        {"a wheel without Ctrl", {wheel(1, false, 3.0)}, 1.0f, 0, 1.0f, 0},
        {"a burst read late", {wheel(1, true, 2.0), wheel(1, true, 2.01), move}, 1.0f, 0, 1.21f, 2.01},
        {"up and down", {wheel(1, true, 2.0), wheel(-1, true, 2.5)}, 1.0f, 0, 1.0f, 2.5},
        {"a pinch", {move}, 1.2f, 4.0, 1.2f, 4.0},
        {"a pinch before a notch", {wheel(-1, true, 5.0)}, 1.2f, 4.0, 1.2f / 1.1f, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::FrameInput in;
        in.pointer = c.pointer;
        in.pinch = c.pinch;
        in.pinch_time = c.pinch_time;
        EXPECT_NEAR(gui::zoom_factor(in), c.factor, 1e-5);
        EXPECT_EQ(gui::zoom_time(in), c.time);
    }
}

// A burst of Ctrl+wheel notches made while a frame is slow (as on a loaded
// machine) is read by a frame long after; the notches keep the time they were
// made, so a zoom that steps once per interval still sees one burst.
TEST_F(Loop, WheelNotchesReadLateKeepTheTimeTheyWereMade) {
    constexpr double kSlow = 0.5;  // the slow frame's time after the burst was made
    LoopApp* app = nullptr;
    std::atomic<bool> hold{false}, holding{false}, sent{false};
    std::atomic<int> notches{0};
    std::atomic<double> sent_at{0}, latest{0}, zoom_time{0};
    FirstFailure step;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            const gui::FrameInput& in = gui::frame_input();
            for (const gui::PointerEvent& p : in.pointer)
                if (p.kind == gui::PointerKind::Wheel && p.mods.ctrl)
                    ++notches, latest = std::max(latest.load(), p.time);
            if (gui::zoom_factor(in) != 1.0f) zoom_time = gui::zoom_time(in);
            if (!hold.exchange(false)) return;
            holding = true;
            wait_until([&] { return sent.load(); }, 20.0);
            sent_at = double(SDL_GetTicks64()) / 1000.0;
            std::this_thread::sleep_for(std::chrono::duration<double>(kSlow));
        });
        const auto win = m_x.wait_window("loop test", 10.0);
        if (!step("the window", win.has_value()) ||
            !step("the pointer in", m_x.run({"xdotool", "mousemove", "--sync", "--window", *win, "100", "100"}).status == 0))
            return;
        // Another client's made-up key with a time far ahead of the server's
        // says nothing of when the notches are made.
        if (Display* other = XOpenDisplay(m_x.display().c_str())) {
            XEvent forged{};
            forged.xkey.type = KeyPress;
            forged.xkey.display = other;
            forged.xkey.window = std::stoul(*win);
            forged.xkey.time = CurrentTime + 0x7fffffffUL;
            forged.xkey.keycode = 38;
            XSendEvent(other, forged.xkey.window, False, KeyPressMask, &forged);
            XSync(other, False);
            XCloseDisplay(other);
        }
        hold = true;
        gui::request_repaint();
        if (!step("the slow frame", wait_until([&] { return holding.load(); }, 10.0))) return;
        // The server has taken every notch in when xdotool is gone.
        const bool burst =
            m_x.run({"xdotool", "keydown", "ctrl", "click", "--repeat", "5", "--delay", "0", "4", "keyup", "ctrl"})
                .status == 0;
        sent = true;
        if (step("the burst", burst)) step("the notches", wait_until([&] { return notches >= 5; }, 20.0));
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(step.failed, "");
    EXPECT_EQ(notches.load(), 5);
    // Read no earlier than kSlow after `sent_at`, made before it.
    EXPECT_LT(latest.load(), sent_at.load() + kSlow / 2);
    EXPECT_GT(latest.load(), sent_at.load() - 10.0);
    EXPECT_EQ(zoom_time.load(), latest.load());
}

// Another client holds the pointer (as a password prompt does) while it is
// moved onto the button, and lets it go: the pointer comes back with no
// motion, yet the toolkit sees it over the button, and a click where it
// rests lands there.
TEST_F(Loop, AClickWhereThePointerRestsAfterAnotherClientsGrabLandsThere) {
    LoopApp* app = nullptr;
    std::atomic<int> clicks{0};
    std::atomic<bool> hovered{false};
    FirstFailure step;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            hovered = press_me_window(clicks);
        });
        const auto settled = [&] {
            const std::uint64_t from = app->frames;
            return wait_until([&] { gui::request_repaint(); return app->frames >= from + 3; }, 10.0);
        };
        const auto win = m_x.wait_window("loop test", 10.0);
        if (!step("the window", win.has_value())) return;
        if (!step("the pointer away", m_x.run({"xdotool", "mousemove", "--sync", "--window", *win, "20", "20"}).status == 0 &&
                                          settled() && !hovered))
            return;
        Display* other = XOpenDisplay(m_x.display().c_str());
        if (!step("the other client", other != nullptr)) return;
        const bool grabbed = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask | ButtonReleaseMask,
                                          GrabModeAsync, GrabModeAsync, 0L, 0L, CurrentTime) == GrabSuccess;
        XSync(other, False);
        if (step("the grab", grabbed) &&
            step("the move", m_x.run({"xdotool", "mousemove", "--sync", "--window", *win, "250", "160"}).status == 0)) {
            settled();
            XUngrabPointer(other, CurrentTime);
            XSync(other, False);
            step("the hover after the grab", wait_until([&] { gui::request_repaint(); return hovered.load(); }, 5.0));
            step("the click", m_x.run({"xdotool", "click", "1"}).status == 0 &&
                                  wait_until([&] { gui::request_repaint(); return clicks > 0; }, 5.0));
        }
        XCloseDisplay(other);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(step.failed, "");
    EXPECT_EQ(clicks.load(), 1);
}

// A screen's frame cursor wins over what the toolkit asked for; frames that
// set none show the toolkit's shape again.
TEST_F(Loop, FrameCursorWinsOverTheToolkits) {
    // The windowing layer's crosshair is the font's thin cross. The window
    // is centred on the screen (no window manager): the pointer goes there.
    const std::vector<std::uint32_t> crosshair = testsupport::font_cursor_image(m_x.display(), XC_tcross, 960, 540);
    ASSERT_FALSE(crosshair.empty());
    LoopApp* app = nullptr;
    std::atomic<bool> want{false};
    bool shown = false, back = false;
    const int rc = run(app, [&] {
        app->set_on_ui([&] {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);  // a widget's wish, overruled
            if (want) gui::set_frame_cursor(gui::Cursor::Crosshair);
        });
        want = true;
        shown = wait_until([&] {
            gui::request_repaint();
            return testsupport::pointer_image(m_x.display()) == crosshair;
        }, 5.0);
        want = false;
        back = wait_until([&] {
            gui::request_repaint();
            const auto now = testsupport::pointer_image(m_x.display());
            return !now.empty() && now != crosshair;
        }, 5.0);
        app->set_on_ui(nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(back);
}

}  // namespace
