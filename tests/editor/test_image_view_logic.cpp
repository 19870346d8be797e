// The image view's rules: fit, zoom gesture, preview key, patch rectangle,
// result application and the worker handle's lifetime.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/image_view.h"

namespace {


TEST(ImageViewFit, Table) {
    struct Case {
        geom::Vec2 picture, avail;
        float ppp, zoom;
    } cases[] = {
        {{4000, 3000}, {900, 600}, 1.0f, 0.192f},   // min(876 / 4000, 576 / 3000)
        {{300, 200}, {900, 600}, 1.0f, 1.0f},       // never enlarged
        {{4000, 3000}, {900, 600}, 2.0f, 0.384f},   // physical pixels per picture pixel
        {{1, 1}, {900, 600}, 1.0f, 1.0f},
        // Long pictures go below 5 %: the whole of them in view.
        {{20000, 1000}, {896, 678}, 1.0f, 872 / 20000.0f},  // the 1200 x 760 editor beside its properties
        {{100000, 100}, {900, 600}, 1.0f, 876 / 100000.0f},
        {{1000, 1000}, {30, 30}, 1.0f, 6 / 1000.0f},
        // No room at all: the longer side keeps one pixel.
        {{1000, 500}, {20, 20}, 1.0f, 1 / 1000.0f},
        {{1000, 500}, {20, 20}, 2.0f, 1 / 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.x << "x" << c.picture.y << " ppp " << c.ppp);
        EXPECT_NEAR(editor::fit_zoom(c.picture, c.avail, c.ppp), c.zoom, 1e-6);
    }
}

TEST(ImageViewFit, WindowSizeOfAMonitor) {
    struct {
        std::optional<geom::Vec2> monitor;
        float w, h;
    } sizes[] = {{geom::Vec2{1920, 1080}, 1200, 760}, {geom::Vec2{1000, 700}, 900, 630}, {std::nullopt, 1152, 720}};
    for (auto& s : sizes) {
        const auto v = editor::window_size(s.monitor);
        EXPECT_FLOAT_EQ(v.x, s.w);
        EXPECT_FLOAT_EQ(v.y, s.h);
    }
}

TEST(ImageViewFit, StaysOnUntilTheWindowHasTheEditorSize) {
    // Monitor 1920 x 1080: the editor window is 1200 x 760.
    const geom::Vec2 monitor{1920, 1080};
    EXPECT_TRUE(editor::fit_continues({900, 600}, monitor));  // still the home window's size
    EXPECT_FALSE(editor::fit_continues({1200, 760}, monitor));
    EXPECT_FALSE(editor::fit_continues({1199.2f, 760.9f}, monitor));
    EXPECT_TRUE(editor::fit_continues({1198.5f, 760}, monitor));
    // No monitor known: 1280 x 800 gives 1152 x 720.
    EXPECT_FALSE(editor::fit_continues({1152, 720}, std::nullopt));
}

TEST(ImageViewFit, AFittedViewFitsAgainWhenItsAreaChanges) {
    // Monitor 1920 x 1080: the window has its editor size from the start, so
    // the first frame fits once and fitting ends.
    const geom::Vec2 monitor{1920, 1080};
    const geom::Vec2 picture{4000, 3000};
    auto frame = [&](EditorView& view, float column, geom::Vec2 content = {1200, 760}) {
        const float width = content.x - 64 - column;  // the tool column and the right column
        editor::fit_step(view, {picture, {width, 1000}, 1.0f, content, monitor});
    };
    const float with_properties = (1200 - 64 - 240 - 24) / 4000.0f, with_panel = (1200 - 64 - 320 - 24) / 4000.0f;

    EditorView view;
    frame(view, 240);
    EXPECT_FALSE(view.fit);
    EXPECT_NEAR(view.zoom, with_properties, 1e-6);
    frame(view, 320);  // the AI panel opens
    EXPECT_NEAR(view.zoom, with_panel, 1e-6);
    EXPECT_FALSE(view.fit);
    frame(view, 320);
    EXPECT_NEAR(view.zoom, with_panel, 1e-6);
    frame(view, 240);  // and closes
    EXPECT_NEAR(view.zoom, with_properties, 1e-6);
    // The window resized to its smallest and back.
    frame(view, 240, {900, 600});
    EXPECT_NEAR(view.zoom, (900 - 64 - 240 - 24) / 4000.0f, 1e-6);
    frame(view, 240);
    EXPECT_NEAR(view.zoom, with_properties, 1e-6);

    // A zoom the user chose stays when the panel opens or the window is
    // resized; Fit makes it follow again. (Zooming out from this fit stays
    // at it: ImageViewZoomOut.)
    for (void (*step)(EditorView&) : {editor::zoom_in, editor::zoom_actual_size}) {
        EditorView chosen;
        frame(chosen, 240);
        step(chosen);
        const float zoom = chosen.zoom;
        frame(chosen, 320);
        EXPECT_EQ(chosen.zoom, zoom);
        frame(chosen, 320, {900, 600});
        EXPECT_EQ(chosen.zoom, zoom);
        editor::zoom_fit(chosen);
        frame(chosen, 320);
        EXPECT_NEAR(chosen.zoom, with_panel, 1e-6);
        frame(chosen, 240);
        EXPECT_NEAR(chosen.zoom, with_properties, 1e-6);
    }
}

TEST(ImageViewZoomGesture, Steps) {
    struct Case {
        float zoom, factor;
        double last, now;
        bool over;
        float after;
        bool stepped;
    } cases[] = {
        {0.192f, 1.1f, 0, 1.0, true, 0.25f, true},
        {0.192f, 0.9f, 0, 1.0, true, 0.192f, true},  // nothing smaller: unchanged
        {1.0f, 1.1f, 0, 1.0, true, 2.0f, true},
        {6.0f, 1.1f, 0, 1.0, true, 6.0f, true},
        {0.7f, 0.9f, 0, 1.0, true, 2.0f / 3.0f, true},
        {1.0f, 1.0005f, 0, 1.0, true, 1.0f, false},  // no gesture
        {1.0f, 1.1f, 0.95, 1.0, true, 1.0f, false},   // within 0.1 s of the last step
        {1.0f, 1.1f, 0, 1.0, false, 1.0f, false},     // pointer elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " f " << c.factor);
        EditorView view;
        view.zoom = c.zoom;
        view.fit = true;
        view.zoom_step_time = c.last;
        EXPECT_EQ(editor::zoom_gesture(view, c.factor, c.now, c.over), c.stepped);
        EXPECT_NEAR(view.zoom, c.after, 1e-6);
        EXPECT_EQ(view.fit, !c.stepped);
    }
}

// Zooming out reaches the fit zoom of the view's area when that lies below
// the lowest step; by keys, buttons and the wheel alike.
TEST(ImageViewZoomOut, StopsAtTheLowerOfTheLowestStepAndTheFit) {
    struct Case {
        float zoom, fit_zoom, after;
        bool fitted;  // the view fits again when its area changes
    } cases[] = {
        {0.25f, 0.11f, 0.11f, true},   // a 20000 x 1000 picture
        {0.11f, 0.11f, 0.11f, true},   // at the fit: nothing further, still fitted
        {0.2f, 0.11f, 0.11f, true},
        {0.5f, 0.11f, 0.25f, false},   // the steps first
        {0.25f, 0.4f, 0.25f, false},   // a fit above the lowest step changes nothing
        {0.25f, 0.0f, 0.25f, false},   // not laid out yet
        {0.05f, 0.11f, 0.05f, false},  // already below the fit
        {1.0f, 0.11f, 0.75f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " fit " << c.fit_zoom);
        for (bool wheel : {false, true}) {
            EditorView view;
            view.fit = false, view.fitted = false;
            view.zoom = c.zoom, view.fit_zoom = c.fit_zoom;
            if (wheel) EXPECT_TRUE(editor::zoom_gesture(view, 0.9f, 1.0, true));
            else editor::zoom_out(view);
            EXPECT_NEAR(view.zoom, c.after, 1e-6);
            EXPECT_EQ(view.fitted, c.fitted);
            EXPECT_FALSE(view.fit);
        }
    }
}

TEST(ImageViewZoomOut, TheFitReachedByZoomingOutFollowsTheWindow) {
    const geom::Vec2 monitor{1920, 1080}, picture{20000, 1000};
    EditorView view;
    auto frame = [&](geom::Vec2 content) {
        editor::fit_step(view, {picture, {content.x - 64 - 240, content.y - 82}, 1.0f, content, monitor});
    };
    frame({1200, 760});
    const float fit = (1200 - 64 - 240 - 24) / 20000.0f;
    EXPECT_NEAR(view.zoom, fit, 1e-6);
    editor::zoom_in(view);
    EXPECT_FLOAT_EQ(view.zoom, 0.25f);
    frame({1200, 760});
    editor::zoom_out(view);
    frame({1200, 760});
    EXPECT_NEAR(view.zoom, fit, 1e-6);
    frame({900, 600});
    EXPECT_NEAR(view.zoom, (900 - 64 - 240 - 24) / 20000.0f, 1e-6);
}

TEST(ImageViewZoomGesture, TenNotchesInAQuarterSecondTakeAtMostThreeSteps) {
    EditorView view;
    view.zoom = 0.25f;
    view.zoom_step_time = 0;
    int steps = 0;
    for (int i = 0; i < 10; ++i) steps += editor::zoom_gesture(view, 1.1f, 5.0 + i * 0.025, true);
    EXPECT_LE(steps, 3);
    EXPECT_GE(steps, 2);
}

// Where a picture point shows in the visible area, points.
geom::Vec2 on_screen(geom::Vec2 p, const editor::CanvasLayout& l, float scale, geom::Vec2 scroll) {
    return {l.offset.x + p.x * scale - scroll.x, l.offset.y + p.y * scale - scroll.y};
}

TEST(ImageViewZoomAnchor, ThePointUnderTheAnchorStays) {
    // A 2000 x 1500 picture in a 900 x 600 view at pixels-per-point 1: the
    // pointer's point for Ctrl+wheel, the view's centre for the keys.
    const geom::Vec2 picture{2000, 1500}, visible{900, 600};
    struct Case {
        float zoom;
        bool in;
        geom::Vec2 scroll, anchor;
    } cases[] = {
        {0.5f, true, {0, 0}, {700, 450}},      // near the bottom right corner
        {1.0f, true, {400, 300}, {450, 300}},  // the centre, scrolled
        {1.0f, false, {300, 200}, {700, 500}},
        {0.75f, true, {120, 40}, {30, 560}},
        {2.0f, true, {1500, 1000}, {800, 500}},
        {3.0f, false, {2500, 2000}, {450, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << (c.in ? " in" : " out") << " anchor " << c.anchor.x
                                        << "," << c.anchor.y);
        EditorView view;
        view.fit = false;
        view.zoom = c.zoom;
        const editor::CanvasLayout before = editor::canvas_layout(visible, view.zoom, picture, {});
        const float s0 = view.zoom;
        const geom::Vec2 point{(c.scroll.x + c.anchor.x - before.offset.x) / s0,
                              (c.scroll.y + c.anchor.y - before.offset.y) / s0};
        if (c.in) editor::zoom_in(view);
        else editor::zoom_out(view);
        ASSERT_NE(view.zoom, s0);
        const editor::CanvasLayout after = editor::canvas_layout(visible, view.zoom, picture, {});
        const geom::Vec2 scroll = editor::anchored_scroll(c.scroll, c.anchor, before, s0, after, view.zoom, visible);
        const geom::Vec2 shown = on_screen(point, after, view.zoom, scroll);
        EXPECT_NEAR(shown.x, c.anchor.x, 1.0f);
        EXPECT_NEAR(shown.y, c.anchor.y, 1.0f);
        EXPECT_GE(scroll.x, 0);
        EXPECT_GE(scroll.y, 0);
        EXPECT_LE(scroll.x, after.size.x - visible.x);
        EXPECT_LE(scroll.y, after.size.y - visible.y);
    }
}

TEST(ImageViewZoomAnchor, StaysWithinTheScrollRange) {
    // Zooming out to a picture smaller than the view: nothing to scroll.
    const geom::Vec2 picture{1000, 800}, visible{900, 600};
    const editor::CanvasLayout before = editor::canvas_layout(visible, 1.0f, picture, {});
    const editor::CanvasLayout after = editor::canvas_layout(visible, 0.5f, picture, {});
    const geom::Vec2 s = editor::anchored_scroll({112, 224}, {10, 10}, before, 1.0f, after, 0.5f, visible);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
}

TEST(ImageViewCanvasLayout, EveryElementCanBeScrolledTo) {
    const geom::Vec2 picture{400, 300}, visible{900, 600};
    Element far_right;
    far_right.shape = shape::Rect{};
    far_right.a = {1500, 100}, far_right.b = {1600, 200};
    Element above_left;
    above_left.shape = shape::Ellipse{};
    above_left.a = {-700, -900}, above_left.b = {-650, -850};
    Element stroke;
    stroke.shape = shape::Freehand{{{10, 10}, {200, 2000}}};
    Element bubble;
    bubble.shape = shape::Bubble{"hi", {-1200, 50}};
    bubble.a = {10, 10}, bubble.b = {60, 40};
    struct Case {
        const char* name;
        std::vector<Element> elements;
        float scale;
    } cases[] = {
        {"beyond the right edge", {far_right}, 1.0f},
        {"above and left", {above_left}, 2.0f},
        {"a stroke's points", {stroke}, 0.5f},
        {"a bubble's tail", {bubble}, 1.0f},
        {"all", {far_right, above_left, stroke, bubble}, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const editor::CanvasLayout l = editor::canvas_layout(visible, c.scale, picture, c.elements);
        EXPECT_GE(l.size.x, visible.x);
        EXPECT_GE(l.size.y, visible.y);
        const auto inside = [&](float x, float y) {
            EXPECT_GE(l.offset.x + x * c.scale, 12 - 0.5f);
            EXPECT_GE(l.offset.y + y * c.scale, 12 - 0.5f);
            EXPECT_LE(l.offset.x + x * c.scale, l.size.x - 12 + 0.5f);
            EXPECT_LE(l.offset.y + y * c.scale, l.size.y - 12 + 0.5f);
        };
        inside(0, 0);
        inside(picture.x, picture.y);
        for (const Element& e : c.elements) {
            const std::optional<geom::BoxF> b = editor::selection_bounds(e);
            ASSERT_TRUE(b);
            inside(b->x0, b->y0);
            inside(b->x1, b->y1);
        }
    }
    // Without elements beyond it the picture sits centred, 12 points in
    // where it is larger than the view.
    const editor::CanvasLayout small = editor::canvas_layout(visible, 1.0f, picture, {});
    EXPECT_EQ(small.offset.x, 250);
    EXPECT_EQ(small.offset.y, 150);
    const editor::CanvasLayout big = editor::canvas_layout(visible, 4.0f, picture, {});
    EXPECT_EQ(big.size.x, 1624);
    EXPECT_EQ(big.offset.x, 12);
    EXPECT_EQ(big.offset.y, 12);
}

TEST(ImageViewKey, HoldsPictureLimitAndEffectsOnly) {
    Element blur;
    blur.shape.emplace<shape::Obfuscate>();
    blur.a = {1, 2};
    blur.b = {30, 40};
    Element rect;
    rect.shape.emplace<shape::Rect>();
    const std::string base = editor::preview_key(0x2a, 16384, {blur});
    EXPECT_EQ(base.rfind("0x2a16384", 0), 0u);
    EXPECT_EQ(editor::preview_key(0x2a, 16384, {rect, blur, rect}), base);  // other kinds do not count
    EXPECT_NE(editor::preview_key(0x2b, 16384, {blur}), base);
    EXPECT_NE(editor::preview_key(0x2a, 8192, {blur}), base);
    EXPECT_EQ(editor::preview_key(0x2a, 0, {}).rfind("0x2a1", 0), 0u);  // a limit of 0 counts as 1
    Element moved = blur;
    moved.b.x += 1;
    EXPECT_NE(editor::preview_key(0x2a, 16384, {moved}), base);
}

TEST(ImageViewPatchRect, Table) {
    struct Case {
        geom::PointF a, b;
        std::optional<geom::PixelRect> rect;
    } cases[] = {
        {{10, 20}, {110, 90}, geom::PixelRect{10, 20, 100, 70}},
        {{110, 120}, {10, 20}, geom::PixelRect{10, 20, 100, 80}},  // corners in any order, clamped
        {{-5, 10.5f}, {20.5f, 30.4f}, geom::PixelRect{0, 11, 21, 19}},  // halves away from zero, clamped
        {{150, 10}, {300, 30}, geom::PixelRect{150, 10, 50, 20}},  // clamped to the 200 x 100 picture
        {{50, 50}, {50, 80}, std::nullopt},                       // zero width
        {{250, 10}, {300, 30}, std::nullopt},                     // outside
        {{-3e10f, -3e10f}, {3e10f, 3e10f}, geom::PixelRect{0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        Element e;
        e.shape.emplace<shape::Obfuscate>();
        e.a = c.a;
        e.b = c.b;
        EXPECT_EQ(editor::patch_rect(e, 200, 100), c.rect);
    }
}

TEST(ImageViewPatchRect, DraggingTenPixelsRightUnitesBothBoxes) {
    const geom::PixelRect u = editor::union_rect({10, 10, 100, 100}, {20, 10, 100, 100});
    EXPECT_EQ(u, (geom::PixelRect{10, 10, 110, 100}));
    EXPECT_LE(editor::rect_area(u), editor::kSyncPatchLimit);  // synchronous
    EXPECT_GT(editor::rect_area(editor::union_rect({0, 0, 600, 300}, {10, 0, 600, 300})), editor::kSyncPatchLimit);
    EXPECT_EQ(editor::rect_area({0, 0, -5, 10}), 0);
}

TEST(ImageViewResults, EachFailingConditionDrops) {
    render::FilterResult r;
    r.image_id = 5;
    r.revision = 9;
    r.image_width = 300;
    r.image_height = 200;
    const editor::ResultTarget ok{5, 9, 300, 200, true, geom::Vec2{300, 200}};
    EXPECT_TRUE(editor::result_applies(r, ok));
    struct Case {
        const char* name;
        editor::ResultTarget t;
    } cases[] = {
        {"another picture", {6, 9, 300, 200, true, geom::Vec2{300, 200}}},
        {"another revision (undo during the drag)", {5, 10, 300, 200, true, geom::Vec2{300, 200}}},
        {"another width", {5, 9, 301, 200, true, geom::Vec2{300, 200}}},
        {"another height", {5, 9, 300, 199, true, geom::Vec2{300, 200}}},
        {"interaction ended", {5, 9, 300, 200, false, geom::Vec2{300, 200}}},
        {"no texture", {5, 9, 300, 200, true, std::nullopt}},
        {"texture scaled down", {5, 9, 300, 200, true, geom::Vec2{150, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(editor::result_applies(r, c.t));
    }
}

TEST(ImageViewWorker, ReleaseStopsAndJoins) {
    Image img(64, 64);
    for (auto& b : img.pixels) b = 255;
    const SharedImage picture = share(std::move(img));
    Element blur;
    blur.shape.emplace<shape::Obfuscate>();
    blur.style.obfuscation = Obfuscation::Blur;
    blur.a = {0, 0};
    blur.b = {40, 40};
    for (int jobs = 0; jobs < 3; ++jobs) {
        auto worker = editor::FiltersWorker::start();
        ASSERT_TRUE(worker);
        for (int i = 0; i < jobs; ++i) {
            render::FilterJob job;
            job.elements = {blur};
            job.image = picture;
            job.region = {0, 0, 40, 40};
            job.revision = std::uint64_t(i);
            worker->submit(std::move(job));
        }
        worker.reset();  // returns: the stop is never lost
        EXPECT_EQ(picture.use_count(), 1);
    }
}

}  // namespace
