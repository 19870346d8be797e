// The image view run by the real gui layer on a private X server: a picture
// beyond the texture limit (lowered through ORVANTA_MAX_TEXTURE_SIDE) goes up
// scaled and every effect drag takes the whole path; tiny pictures and odd
// effect boxes make their frames without a crash.

#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdlib>
#include <functional>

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
        if (m_shown.ed && m_shown.view) editor::image_view(*m_shown.ed, *m_shown.view, 0);  // no right column here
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

void run_view(Shown& shown, std::function<bool(int)> frame) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    testsupport::use_display(x);
    gui::ViewportBuilder main;
    main.title = "view";
    main.inner_size = gui::Vec2{900, 600};
    ASSERT_EQ(gui::run(main, [&] { return std::make_unique<ViewApp>(shown, std::move(frame)); }), 0);
}

Element blur(PointF a, PointF b) {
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

TEST(ImageViewWindow, TinyPicturesAndOddBoxesMakeTheirFrames) {
    struct Case {
        std::uint32_t w, h;
        PointF a, b;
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
        Image img(c.w, c.h);
        for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
        eds.push_back(Editor::make(share(std::move(img)), "tiny", LocalDateTime{}, std::nullopt));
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
