// The image view end to end, with the real program on a private X server:
// the viewer preview at actual size, its pixelation dragged with the button
// held (pictures of the screen during the drag compared with the renderer's
// effects of the moved document, through a synchronous patch and through
// the worker), File ▸ Save compared with the flattened document, and a burst
// of Ctrl+wheel notches that zooms by one step.

#include <gtest/gtest.h>

#include <fstream>

#include "app/preview_screens.h"
#include "editor/editor.h"
#include "render/png_io.h"
#include "render/render.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;

// The demonstration document with its pixelation (element 0) moved.
std::unique_ptr<Editor> demo(float dx, float dy) {
    auto ed = Editor::make(share(app::demo_picture()), "Preview", LocalDateTime::now(), std::nullopt);
    ed->load_demo();
    translate(ed->elements[0], dx, dy);
    return ed;
}

struct Box {
    int x0, y0, x1, y1;  // half open
};

// Whether the screen picture shows `want`'s pixels of `box` (picture
// coordinates) with the picture's origin at (ox, oy); stops at the first
// difference, so a search over many origins stays quick.
bool shows(const Image& screen, int ox, int oy, const Image& want, Box box) {
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const int sx = ox + x, sy = oy + y;
            if (sx < 0 || sy < 0 || sx >= int(screen.width) || sy >= int(screen.height)) return false;
            const std::uint8_t* a = screen.row(std::uint32_t(sy)) + std::size_t(sx) * 4;
            const std::uint8_t* b = want.row(std::uint32_t(y)) + std::size_t(x) * 4;
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
        }
    return true;
}

// Pixels of `box` (picture coordinates) that differ between the screen
// picture, whose picture origin is (ox, oy), and `want`.
std::size_t differing(const Image& screen, int ox, int oy, const Image& want, Box box) {
    std::size_t n = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const int sx = ox + x, sy = oy + y;
            if (sx < 0 || sy < 0 || sx >= int(screen.width) || sy >= int(screen.height)) {
                ++n;
                continue;
            }
            const std::uint8_t* a = screen.row(std::uint32_t(sy)) + std::size_t(sx) * 4;
            const std::uint8_t* b = want.row(std::uint32_t(y)) + std::size_t(x) * 4;
            n += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        }
    return n;
}

// Widest run, over the rows of `area` (screen pixels), from the first to the
// last pixel of the panel's gold border colour: the panel's shown width; 0
// when the run touches the area's side (the panel is cut there).
int gold_span(const Image& screen, Box area) {
    int widest = 0;
    bool cut = false;
    for (int y = std::max(area.y0, 0); y < std::min(area.y1, int(screen.height)); ++y) {
        int first = -1, last = -1;
        for (int x = std::max(area.x0, 0); x < std::min(area.x1, int(screen.width)); ++x) {
            const std::uint8_t* p = screen.row(std::uint32_t(y)) + std::size_t(x) * 4;
            if (std::abs(p[0] - 212) < 40 && std::abs(p[1] - 175) < 40 && std::abs(p[2] - 55) < 40) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) widest = std::max(widest, last - first + 1);
        cut = cut || first == std::max(area.x0, 0) || last == std::min(area.x1, int(screen.width)) - 1;
    }
    return cut ? 0 : widest;
}

// Where the view shows the picture for sure, window pixels: right of the
// tool column, under the header, left of the properties and the scroll bar
// (the window opens 1200 × 760 here).
constexpr Box kView{64, 100, 916, 730};

class ViewE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << x.error();
        shots = x.home() / "shots";
        fs::create_directories(x.config_home() / "Orvanta");
        std::ofstream(x.config_home() / "Orvanta" / "settings.json")
            << "{\n  \"output_dir\": \"" << shots.string() << "\",\n  \"format\": \"Png\"\n}\n";
        app = &x.start_orvanta({}, {{"ORVANTA_VIEW", "viewer"}, {"ORVANTA_TIMING", "1"}});
        win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
        ASSERT_TRUE(win) << app->stderr_text();
        ASSERT_TRUE(x.focus(*win));
        // Its first frames (fonts baked, the editor drawn) before any input;
        // on a loaded machine they can take longer than the menu's own wait.
        ASSERT_TRUE(wait_until([&] { return testsupport::main_window_frames(*app) >= 2; }, 90.0)) << app->stderr_text();
    }

    std::optional<Image> screen() const {
        const fs::path png = x.home() / "screen.png";
        if (!x.screenshot_root(png)) return std::nullopt;
        return render_test::read_png(png.string());
    }
    // Input, then two frames of the program for it.
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const std::size_t from = testsupport::main_window_frames(*app);
        return x.run(args, 10.0).status == 0 &&
               wait_until([&] { return testsupport::main_window_frames(*app) >= from + 2; }, 20.0);
    }
    std::string sx(int px) const { return std::to_string(ox + px); }
    std::string sy(int py) const { return std::to_string(oy + py); }

    testsupport::XSession x;
    testsupport::Process* app = nullptr;
    std::optional<std::string> win;
    fs::path shots;
    int ox = 0, oy = 0;  // where the picture's top-left pixel lies on the root window
};

TEST_F(ViewE2E, DraggedPixelationShowsTheRenderersPixelsAndZoomBurstTakesOneStep) {
    const int view_menu = testsupport::kEditorMenuX[3];
    ASSERT_TRUE(testsupport::choose_menu_entry(x, *app, *win, view_menu, testsupport::editor_menu_entry_y(2)))
        << app->stderr_text();  // View ▸ Actual size

    // Find the picture at scale 1, wherever the zoom about the view's centre
    // put it, by a probe around the panel's lower-left corner and the text
    // marker's top edge, where no shape is drawn.
    const SharedImage start = render::apply_effects(demo(0, 0)->image, demo(0, 0)->elements);
    const Box probe{300, 500, 345, 560};
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    const Box view{g->x + kView.x0, g->y + kView.y0, g->x + kView.x1, g->y + kView.y1};
    ASSERT_TRUE(wait_until([&] {
        const auto s = screen();
        if (!s) return false;
        for (int y = view.y0 - probe.y0; y < view.y1 - probe.y1; ++y)
            for (int xx = view.x0 - probe.x0; xx < view.x1 - probe.x1; ++xx)
                if (shows(*s, xx, y, *start, probe)) {
                    ox = xx, oy = y;
                    return true;
                }
        return false;
    }, 30.0)) << "the picture at actual size was not found";
    // The part of the picture the view shows, picture pixels.
    const Box shown{view.x0 - ox, view.y0 - oy, view.x1 - ox, view.y1 - oy};

    // Press inside the pixelation (704…1216 × 72…252), where the view shows
    // it at scale 1, and drag it with the
    // button held: a small first step (a whole upload), a small second one
    // (a synchronous patch of the union), then one to (−300, +40), whose union
    // is above 150 000 pixels (the worker's patch).
    ASSERT_TRUE(xdo({"mousemove", "--sync", sx(780), sy(160)}));
    ASSERT_TRUE(xdo({"mousedown", "1"}));
    struct Step {
        int dx, dy;
    };
    for (const Step st : {Step{-13, 3}, Step{-47, 9}, Step{-300, 40}}) {
        SCOPED_TRACE(testing::Message() << "moved by " << st.dx << ", " << st.dy);
        ASSERT_TRUE(xdo({"mousemove", sx(780 + st.dx), sy(160 + st.dy)}));
        const auto moved = demo(float(st.dx), float(st.dy));
        const SharedImage want = render::apply_effects(moved->image, moved->elements);
        // Inside the moved box, 12 pixels clear of its selection frame, right
        // of the rectangle's outline and within the part of the view shown.
        const Box inside{std::max({704 + st.dx + 12, 600, shown.x0}), std::max(72 + st.dy + 12, shown.y0),
                         std::min(1216 + st.dx - 12, shown.x1), std::min(252 + st.dy - 12, shown.y1)};
        ASSERT_GT(differing(*want, 0, 0, *start, inside), 200u) << "the step changes nothing to compare";
        std::size_t last = SIZE_MAX;
        EXPECT_TRUE(wait_until([&] {
            const auto s = screen();
            return s && (last = differing(*s, ox, oy, *want, inside)) == 0;
        }, 20.0)) << last << " pixels differ";
    }
    ASSERT_TRUE(xdo({"mouseup", "1"}));

    // File ▸ Save writes the flattened moved document.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, *app, *win, testsupport::kEditorMenuX[0],
                                               testsupport::editor_menu_entry_y(0)));
    std::optional<Image> saved;
    ASSERT_TRUE(wait_until([&] {
        const auto files = testsupport::files_with_extension(shots, ".png");
        return files.size() == 1 && (saved = render_test::read_png(files[0].string()));
    }, 30.0)) << app->stderr_text();
    const SharedImage flat = render::flatten(demo(-300, 40)->render_doc(ui::text_fonts()));
    ASSERT_EQ(saved->width, flat->width);
    ASSERT_EQ(saved->height, flat->height);
    EXPECT_TRUE(saved->pixels == flat->pixels);

    // Five Ctrl+wheel notches in one burst over the panel's centre, which
    // stays under the pointer, so the panel stays whole in the view: one
    // step each way (1 → 0.75 → 1), read from the gold panel's shown width,
    // 640 at 1 and 480 at 0.75. Counted within the view (the chosen tool in
    // the tool column is gold too).
    const auto span = [&] {
        const auto s = screen();
        return s ? gold_span(*s, view) : 0;
    };
    ASSERT_EQ(span(), 640);
    ASSERT_TRUE(xdo({"mousemove", "--sync", sx(640), sy(360)}));
    int nudge = 640;
    for (const auto& [button, width] : {std::pair{"5", 480}, std::pair{"4", 640}}) {
        SCOPED_TRACE(testing::Message() << "wheel button " << button);
        const int before = span();
        ASSERT_TRUE(xdo({"keydown", "ctrl", "click", "--repeat", "5", "--delay", "0", button, "keyup", "ctrl"}));
        // A read of 0 is a panel cut by the view's side, no step taken yet.
        int seen = before;
        ASSERT_TRUE(wait_until([&] { return (seen = span()) != before && seen != 0; }, 20.0))
            << "the panel's width stays " << seen << " (0: cut by the view's side, more than one step)";
        // Any later step would come within the frames the burst caused.
        ASSERT_TRUE(xdo({"mousemove", sx(++nudge), sy(360)}));
        EXPECT_NEAR(span(), width, 2);
    }
    app->kill();
}

}  // namespace
