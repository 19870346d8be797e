// The image view run by the real gui layer on a private X server: a picture
// beyond the texture limit (lowered through ORVANTA_MAX_TEXTURE_SIDE) goes up
// scaled and every effect drag takes the whole path; tiny pictures and odd
// effect boxes make their frames without a crash; Ctrl+wheel keeps the
// picture point under the pointer; a fine grid zoomed out shows an even grey;
// a grown window ends with a frame laid out for its area.

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/image_view.h"
#include "gui/gui.h"
#include "support/gui_app.h"
#include "support/x_session.h"

namespace {

// What the view shows; the frame callback may switch it.
struct Shown {
    Editor* ed = nullptr;
    EditorView* view = nullptr;
};

// Calls `frame` before the view in each frame until it answers false.
class ViewApp : public gui::Application {
public:
    ViewApp(Shown& shown, std::function<bool(int)> frame) : m_shown(shown), m_frame(std::move(frame)) {}
    void ui() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
        if (m_going) m_going = m_frame(m_n++);
        if (m_shown.ed && m_shown.view) editor::image_view(*m_shown.ed, *m_shown.view);
        ImGui::End();
        if (!m_going) gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
        gui::request_repaint();
    }

private:
    Shown& m_shown;
    std::function<bool(int)> m_frame;
    int m_n = 0;
    bool m_going = true;
};

void run_view(Shown& shown, std::function<bool(int)> frame, testsupport::XSession* session = nullptr) {
    std::optional<testsupport::XSession> own;
    if (!session) session = &own.emplace(testsupport::XSession::WindowManager::None);
    testsupport::XSession& x = *session;
    ASSERT_TRUE(x.ok()) << x.error();
    testsupport::use_display(x);
    gui::ViewportBuilder main;
    main.title = "view";
    main.inner_size = geom::Vec2{900, 600};
    ASSERT_EQ(gui::run(main, [&] { return std::make_unique<ViewApp>(shown, std::move(frame)); }), 0);
}

// An editor on an opaque black picture of `w` × `h`.
std::unique_ptr<Editor> black_editor(std::uint32_t w, std::uint32_t h, const char* title) {
    Image img(w, h);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    return Editor::make(share(std::move(img)), title, LocalDateTime{}, std::nullopt);
}

Element blur(geom::PointF a, geom::PointF b) {
    Element e;
    e.shape.emplace<shape::Obfuscate>();
    e.style.obfuscation = Obfuscation::Blur;
    e.style.blur_radius = 9;
    e.a = a;
    e.b = b;
    return e;
}

TEST(ImageViewWindow, PictureBeyondTheLimitGoesUpScaledAndDragsTakeTheWholePath) {
    setenv("ORVANTA_MAX_TEXTURE_SIDE", "16384", 1);
    Image img(20000, 1000);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i] = std::uint8_t(i / 4 % 20000 / 80), img.pixels[i + 1] = 90, img.pixels[i + 3] = 255;
    auto ed = Editor::make(share(std::move(img)), "wide", LocalDateTime{}, std::nullopt);
    ed->elements = {blur({100, 100}, {700, 600})};
    EditorView view;
    Shown shown{ed.get(), &view};
    std::vector<std::string> keys;  // texture_key after each frame that changed it
    run_view(shown, [&](int n) {
        if (n > 0 && (keys.empty() || keys.back() != view.texture_key)) keys.push_back(view.texture_key);
        if (n > 0 && view.texture) {
            EXPECT_EQ(view.texture->width(), 16384u);
            EXPECT_EQ(view.texture->height(), 819u);
            EXPECT_EQ(view.patch_key, "") << "a patch at frame " << n;
        }
        // From frame 2 on, a move every frame with the button held.
        if (n >= 2) {
            ed->interaction = Interaction::Moving;
            ed->selection = 0;
            view.canvas.target = 0;
            translate(ed->elements[0], 10, 0);
        }
        return n < 12;
    });
    EXPECT_FALSE(view.filters) << "no worker for a picture the texture does not hold whole";
    ASSERT_TRUE(view.texture);
    EXPECT_GE(keys.size(), 2u) << "the drag re-rendered the whole picture";
}

TEST(ImageViewWindow, CtrlWheelKeepsThePictureUnderThePointer) {
    // Real Ctrl+wheel notches through xdotool over a spot away from the
    // picture's corner; the picture point under the pointer stays put.
    auto ed = black_editor(2000, 1500, "big");
    EditorView view;
    view.fit = false;
    view.zoom = 1.0f;
    Shown shown{ed.get(), &view};
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    struct Seen {
        float zoom;
        geom::PointF under;  // the picture point under the pointer
    };
    std::vector<Seen> seen;
    int sent = -1;
    run_view(shown, [&](int n) {
        const ImVec2 at = ImGui::GetCursorScreenPos(), mouse = ImGui::GetMousePos();
        if (n > 0 && view.shown_scale > 0 && ImGui::IsMousePosValid(&mouse)) {
            const float s = view.shown_scale;
            seen.push_back({view.zoom, {(view.shown_scroll.x + mouse.x - at.x - view.shown_layout.offset.x) / s,
                                        (view.shown_scroll.y + mouse.y - at.y - view.shown_layout.offset.y) / s}});
        }
        if (n == 3) {
            EXPECT_EQ(x.run({"xdotool", "mousemove", "600", "420"}).status, 0);
        }
        if (n == 8) {
            EXPECT_EQ(x.run({"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"}).status, 0);
            sent = n;
        }
        if (n == 40) {
            EXPECT_EQ(x.run({"xdotool", "keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"}).status, 0);
        }
        return n < 80;
    }, &x);
    ASSERT_GE(sent, 0);
    ASSERT_FALSE(seen.empty());
    // The last frame before the first step is the reference.
    std::size_t first = 0;
    while (first < seen.size() && seen[first].zoom == 1.0f) ++first;
    ASSERT_TRUE(first > 0 && first < seen.size()) << "Ctrl+wheel did not zoom";
    const geom::PointF ref = seen[first - 1].under;
    std::vector<float> zooms{1.0f};
    for (std::size_t i = first; i < seen.size(); ++i) {
        const Seen& v = seen[i];
        if (zooms.back() != v.zoom) zooms.push_back(v.zoom);
        SCOPED_TRACE(testing::Message() << "frame " << i << " zoom " << v.zoom);
        EXPECT_NEAR(v.under.x, ref.x, 2.0f);
        EXPECT_NEAR(v.under.y, ref.y, 2.0f);
    }
    ASSERT_GE(zooms.size(), 3u) << "Ctrl+wheel did not zoom in and out";
    EXPECT_EQ(zooms[1], 2.0f);
}

// The window grown once, as the editor's grows from the home window's size,
// and no frame asked for but what its events bring: the last frame must be
// laid out for the area the scroll area had in it. The picture does not fit
// the small window, so scroll bars stand; the first frame after the growth
// lays out for the old area, the next for the area inside those bars, which
// then go. A third frame, which only the view itself can ask for, centres
// the picture; without it the picture stood 7 points off until the next
// event.
TEST(ImageViewWindow, AGrownWindowEndsWithALayoutForItsArea) {
    auto ed = black_editor(600, 400, "grown");
    EditorView view;
    view.fit = false;
    view.zoom = 1.0f;
    struct Seen {
        std::mutex mutex;
        int frames = 0;
        std::chrono::steady_clock::time_point last;
        editor::CanvasLayout laid_out, for_area;  // the last frame's, and the one for its area
    } seen;
    class GrowApp : public gui::Application {
    public:
        GrowApp(Editor& ed, EditorView& view, Seen& seen) : m_ed(ed), m_view(view), m_seen(seen) {}
        void ui() override {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
            editor::image_view(m_ed, m_view);
            ImGui::End();
            std::lock_guard lock(m_seen.mutex);
            if (++m_seen.frames == 2)
                gui::send_viewport_command(gui::kMainViewport,
                                           gui::ViewportCommand::at(gui::CommandKind::InnerSize, {1200, 760}));
            m_seen.last = std::chrono::steady_clock::now();
            m_seen.laid_out = m_view.shown_layout;
            const geom::Vec2 picture{float(m_ed.image->width), float(m_ed.image->height)};
            m_seen.for_area = editor::canvas_layout(m_view.visible.value_or(geom::Vec2{}), m_view.shown_scale, picture,
                                                    m_ed.elements);
        }

    private:
        Editor& m_ed;
        EditorView& m_view;
        Seen& m_seen;
    };
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    testsupport::use_display(x);
    // Closes the window once no frame came for a second after the growth.
    std::thread closer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(seen.mutex);
            if (seen.frames > 2 && std::chrono::steady_clock::now() - seen.last > std::chrono::seconds(1)) break;
        }
        gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    });
    gui::ViewportBuilder main;
    main.title = "view";
    main.inner_size = geom::Vec2{500, 400};
    const int status = gui::run(main, [&] { return std::make_unique<GrowApp>(*ed, view, seen); });
    closer.join();
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(view.visible);
    ASSERT_GT(view.visible->x, 1100.0f) << "the window did not grow";
    const auto text = [](const editor::CanvasLayout& l) {
        return testing::PrintToString(std::vector<float>{l.offset.x, l.offset.y, l.size.x, l.size.y});
    };
    EXPECT_EQ(text(seen.laid_out), text(seen.for_area)) << "offset and size of the last frame's canvas";
}

// Mean grey of each column and of each row of `box` in a frame.
struct Profile {
    std::vector<double> columns, rows;
};
Profile profile(const Image& frame, int x0, int y0, int x1, int y1) {
    Profile p{std::vector<double>(std::size_t(x1 - x0)), std::vector<double>(std::size_t(y1 - y0))};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* px = frame.row(std::uint32_t(y)) + std::size_t(x) * 4;
            const double v = (px[0] + px[1] + px[2]) / 3.0;
            p.columns[std::size_t(x - x0)] += v / (y1 - y0);
            p.rows[std::size_t(y - y0)] += v / (x1 - x0);
        }
    return p;
}

double spread(const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

TEST(ImageViewWindow, AGridZoomedOutShowsAnEvenGreyAndPatchesReachIt) {
    // 8000 x 6000, white with black lines 3 px wide every 8 px both ways,
    // at 11 %: eight periods of the grid to each screen pixel, so the
    // picture is one grey there; one sample a screen pixel would catch the
    // lines for a few columns, miss them for the next few (moiré).
    Image img(8000, 6000);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t v = (x % 8 < 3 || y % 8 < 3) ? 0 : 255;
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v, row[x * 4 + 3] = 255;
        }
    }
    auto ed = Editor::make(share(std::move(img)), "grid", LocalDateTime{}, std::nullopt);
    EditorView view;
    view.fit = false;
    view.zoom = 0.11f;
    Shown shown{ed.get(), &view};
    std::vector<Image> frames;
    // A black square written over part of the picture, as an effect's patch is.
    constexpr std::uint32_t kPatchAt = 2000, kPatch = 800;
    const std::vector<std::uint8_t> black(std::size_t(kPatch) * kPatch * 4, 0);
    run_view(shown, [&](int n) {
        if (n == 4) gui::request_main_pixels([&](Image i) { frames.push_back(std::move(i)); });
        if (n == 6 && view.texture) {
            std::vector<std::uint8_t> px = black;
            for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
            view.texture->update(kPatchAt, kPatchAt, kPatch, kPatch, px.data(), gui::Alpha::Straight);
        }
        if (n == 8) gui::request_main_pixels([&](Image i) { frames.push_back(std::move(i)); });
        return n < 10;
    });
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_TRUE(view.texture);
    EXPECT_TRUE(view.texture->mipmapped());
    // The picture covers the window from about (20, 20) at this zoom and
    // the patch lands on (240, 240) … (328, 328). Each column and each row
    // shows the grid's grey (61 % lines: 100).
    const Image& before = frames[0];
    ASSERT_GE(before.width, 900u);
    ASSERT_GE(before.height, 600u);
    const Profile even = profile(before, 40, 40, 860, 560);
    EXPECT_LT(spread(even.columns), 6.0) << "the columns are uneven";
    EXPECT_LT(spread(even.rows), 6.0) << "the rows are uneven";
    EXPECT_NEAR(even.columns[400], 255 * (5.0 / 8) * (5.0 / 8), 6.0);
    // After the patch its part is black and the rest stays as it was.
    const Profile patched = profile(frames[1], 256, 256, 312, 312);
    EXPECT_LT(*std::max_element(patched.columns.begin(), patched.columns.end()), 8.0)
        << "the reduced copies missed the patch";
    const Profile rest = profile(frames[1], 400, 40, 860, 560);
    EXPECT_LT(spread(rest.columns), 6.0);
    EXPECT_LT(spread(rest.rows), 6.0);
}

TEST(ImageViewWindow, TinyPicturesAndOddBoxesMakeTheirFrames) {
    struct Case {
        std::uint32_t w, h;
        geom::PointF a, b;
    } cases[] = {
        {1, 1, {0, 0}, {1, 1}},
        {1, 1, {0.2f, 0.2f}, {0.4f, 0.4f}},     // rounds to nothing
        {40, 30, {35, 25}, {-10, -8}},          // corners in the other order, over the edge
        {40, 30, {60, 50}, {90, 70}},           // outside the picture
        {40, 30, {10, 10}, {10, 20}},           // zero width
    };
    constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
    constexpr int kFrames = 10;
    std::vector<std::unique_ptr<Editor>> eds;
    std::vector<EditorView> views(kCases);
    for (const Case& c : cases) {
        eds.push_back(black_editor(c.w, c.h, "tiny"));
        eds.back()->elements = {blur(c.a, c.b)};
    }
    Shown shown;
    run_view(shown, [&](int n) {
        const std::size_t i = std::size_t(n / kFrames);
        if (i >= kCases) return false;
        const int k = n % kFrames;
        Editor& ed = *eds[i];
        shown = {&ed, &views[i]};
        if (k >= 1) {
            ed.interaction = k < 8 ? Interaction::Moving : Interaction::Idle;
            views[i].canvas.target = 0;
            translate(ed.elements[0], k % 2 ? 1.5f : -1.0f, 0.5f);
        }
        return true;
    });
    for (std::size_t i = 0; i < kCases; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " box " << c.a.x << "," << c.a.y);
        ASSERT_TRUE(views[i].texture);
        EXPECT_EQ(views[i].texture->width(), c.w);
        EXPECT_EQ(views[i].texture->height(), c.h);
        // The last frames, not busy, showed the whole state.
        EXPECT_EQ(views[i].texture_key, editor::preview_key(picture_id(eds[i]->image), gui::max_texture_side(),
                                                            eds[i]->elements));
    }
}

}  // namespace
