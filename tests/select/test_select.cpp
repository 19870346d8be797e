// The cover's selection rules as tables of (state, input) → state.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "select/select.h"

using namespace selection;

namespace {

// Checks the rules for choosing and framing part of a screen: how a press, a move and a release
// change a Drag, which window or monitor lies under a point, and where the toolbar, size labels
// and lens go. Results of one call feed the next where the order matters: press, drag_selection
// and release run in turn, and the toolbar is laid out before the labels and the lens that must
// avoid it. Rect32 holds a corner with width and height, while Box holds two corners, so the same
// four numbers mean different areas. Expected values are exact, so changing a margin or a rounding
// shows up here.
constexpr geom::Rect32 kBounds{0, 0, 1920, 1080};

// Puts the kind first so that table rows read well; Drag itself is initialised with the press
// point before the kind, so the order here must not be copied into a plain Drag initialiser.
Drag make(DragKind k, std::int32_t sx, std::int32_t sy, geom::Rect32 start, geom::Rect32 rect) { return {sx, sy, k, start, rect}; }

}  // namespace

// A move or a handle follows the cursor's offset from the press point, not the cursor itself:
// pressed at (150, 150) and now at (160, 130), the corner (100, 100) goes to (110, 80). A move
// keeps the size and limits the corner, here to 1920 - 300 = 1620 and 1080 - 200 = 880. A handle
// keeps the opposite corner: crossing it swaps the edges, and meeting it still leaves one pixel.
TEST(Drag, DragSelectionTable) {
    const geom::Rect32 r{100, 100, 300, 200};
    struct Case {
        const char* name;
        Drag in;
        Point to;
        geom::Rect32 bounds;
        geom::Rect32 want;
    } cases[] = {
        {"settled ignores the cursor", make(DragKind::Settled, 0, 0, r, r), {900, 900}, kBounds, r},
        {"nothing selected ignores the cursor", make(DragKind::None, 0, 0, r, r), {5, 5}, kBounds, r},
        {"drawing keeps rect", make(DragKind::Drawing, 0, 0, r, r), {5, 5}, kBounds, r},
        {"move by offset", make(DragKind::Moving, 150, 150, r, r), {160, 130}, kBounds, {110, 80, 300, 200}},
        {"move clamped left/top", make(DragKind::Moving, 150, 150, r, r), {0, 0}, kBounds, {0, 0, 300, 200}},
        {"move clamped right/bottom", make(DragKind::Moving, 150, 150, r, r), {5000, 5000}, kBounds, {1620, 880, 300, 200}},
        {"move wider than bounds takes the lower end", make(DragKind::Moving, 0, 0, {10, 10, 50, 50}, {10, 10, 50, 50}),
         {3, 3}, {0, 0, 40, 40}, {0, 0, 50, 50}},
        {"bottom-right grows", make(DragKind::BottomRight, 400, 300, r, r), {450, 320}, kBounds, {100, 100, 350, 220}},
        {"top-left shrinks", make(DragKind::TopLeft, 100, 100, r, r), {150, 120}, kBounds, {150, 120, 250, 180}},
        {"top-right crossing the left edge flips", make(DragKind::TopRight, 400, 100, r, r), {50, 100}, kBounds,
         {50, 100, 50, 200}},
        {"bottom-left onto the opposite corner gives width 1", make(DragKind::BottomLeft, 100, 300, r, r), {400, 100},
         kBounds, {400, 100, 1, 1}},
        {"handle clamped to the bounds' far edge", make(DragKind::BottomRight, 400, 300, r, r), {9000, 9000}, kBounds,
         {100, 100, 1820, 980}},
        {"handle clamped to the bounds' origin", make(DragKind::TopLeft, 100, 100, r, r), {-500, -500}, kBounds,
         {0, 0, 400, 300}},
    };
    for (const Case& c : cases) EXPECT_EQ(drag_selection(c.in, c.to.x, c.to.y, c.bounds).rect, c.want) << c.name;
}

// A drawn rectangle includes both end pixels, so (100, 100) to (399, 299) is 300 by 200. One that
// is a single pixel wide or high counts as a click and ends as None. A press 7 pixels off a corner
// on both axes still takes its handle, and 9 pixels off does not.
TEST(Drag, PressReleaseTransitions) {
    const geom::Rect32 r{100, 100, 300, 200};
    struct Case {
        const char* name;
        Drag in;
        Point press_at;  // {INT32_MIN,...} = no press
        Point release_at;
        DragKind after_press;
        DragKind after_release;
        geom::Rect32 rect_after;
    } cases[] = {
        {"press with nothing selected draws", make(DragKind::None, 0, 0, {}, {}), {100, 100}, {399, 299},
         DragKind::Drawing, DragKind::Settled, {100, 100, 300, 200}},
        {"drawing backwards normalises", make(DragKind::None, 0, 0, {}, {}), {399, 299}, {100, 100}, DragKind::Drawing,
         DragKind::Settled, {100, 100, 300, 200}},
        {"plain click selects nothing", make(DragKind::None, 0, 0, {}, {}), {50, 50}, {50, 50}, DragKind::Drawing,
         DragKind::None, {}},
        {"one pixel high selects nothing", make(DragKind::None, 0, 0, {}, {}), {50, 50}, {80, 50}, DragKind::Drawing,
         DragKind::None, {}},
        {"press inside moves", make(DragKind::Settled, 0, 0, r, r), {200, 200}, {210, 205}, DragKind::Moving,
         DragKind::Settled, {110, 105, 300, 200}},
        {"press outside starts anew", make(DragKind::Settled, 0, 0, r, r), {600, 600}, {700, 700}, DragKind::Drawing,
         DragKind::Settled, {600, 600, 101, 101}},
        {"press near the top-left corner", make(DragKind::Settled, 0, 0, r, r), {93, 107}, {80, 90},
         DragKind::TopLeft, DragKind::Settled, {87, 83, 313, 217}},
        {"press near the bottom-right corner, outside", make(DragKind::Settled, 0, 0, r, r), {406, 305}, {406, 305},
         DragKind::BottomRight, DragKind::Settled, r},
        {"9 pixels off is no handle", make(DragKind::Settled, 0, 0, r, r), {91, 100}, {91, 100}, DragKind::Drawing,
         DragKind::None, r},
    };
    for (const Case& c : cases) {
        const Drag p = press(c.in, c.press_at);
        EXPECT_EQ(p.kind, c.after_press) << c.name;
        EXPECT_EQ(p.start_x, c.press_at.x) << c.name;
        // Drawing leaves rect untouched here, so release has to build it from the press and
        // release points. For the other kinds the rectangle is already moved: the press at (93,
        // 107) and release at (80, 90) shift the top-left corner by (-13, -17) to (87, 83), and
        // the size grows to 313 by 217.
        const Drag moved = drag_selection(p, c.release_at.x, c.release_at.y, kBounds);
        const Drag rel = release(moved, c.release_at, kBounds);
        EXPECT_EQ(rel.kind, c.after_release) << c.name;
        // With nothing selected the rectangle left in the Drag has no meaning, so rect_after is
        // not compared in those rows.
        if (c.after_release != DragKind::None) { EXPECT_EQ(rel.rect, c.rect_after) << c.name; }
    }
}

TEST(Drag, NearestCornerWinsEarlierOnTie) {
    // A 10×10 selection: every corner is near the centre; top-left and the
    // others tie at distance 10, the earlier (top-left) wins.
    const geom::Rect32 small{0, 0, 10, 10};
    EXPECT_EQ(press_kind(make(DragKind::Settled, 0, 0, small, small), {5, 5}), DragKind::TopLeft);
    // Adding both axes, (6, 5) is 4 + 5 = 9 from the top-right and the bottom-right corner and 11
    // from the left ones, so the order of checking decides again. At (6, 6) the bottom-right is
    // nearest on its own with 8.
    EXPECT_EQ(press_kind(make(DragKind::Settled, 0, 0, small, small), {6, 5}), DragKind::TopRight);
    EXPECT_EQ(press_kind(make(DragKind::Settled, 0, 0, small, small), {6, 6}), DragKind::BottomRight);
}

// While drawing, the rectangle is worked out from press point and cursor, both included: (20, 30)
// to (10, 10) gives 20 - 10 + 1 = 11 by 21. While moving, the stored rect comes back as it is, so
// drag_selection must have run first. With nothing selected, the optional last argument is the
// answer.
TEST(Drag, SelectionOfTheMoment) {
    const geom::Rect32 r{10, 10, 5, 5};
    EXPECT_EQ(current_selection(make(DragKind::None, 0, 0, r, r), {3, 3}, std::nullopt), std::nullopt);
    EXPECT_EQ(current_selection(make(DragKind::Drawing, 20, 30, r, r), {10, 10}, std::nullopt), (geom::Rect32{10, 10, 11, 21}));
    EXPECT_EQ(current_selection(make(DragKind::Moving, 0, 0, r, r), {3, 3}, std::nullopt), r);
    EXPECT_EQ(current_selection(make(DragKind::None, 0, 0, r, r), {3, 3}, geom::Rect32{1, 2, 3, 4}), (geom::Rect32{1, 2, 3, 4}));
}

// A pending lock waits for the first real motion, and any change in x makes it horizontal: from
// (5, 5) to (6, 9) it does so although y moved further. That deciding point passes through whole.
// After that the locked axis keeps the previous point's value, so (20, 40) becomes (20, 5).
TEST(Pointer, AxisLockTable) {
    struct Case {
        AxisLock lock;
        Point prev, p;
        AxisResult want;
    } cases[] = {
        {AxisLock::Off, {5, 5}, {9, 7}, {AxisLock::Off, {9, 7}}},
        {AxisLock::Pending, {5, 5}, {5, 5}, {AxisLock::Pending, {5, 5}}},
        {AxisLock::Pending, {5, 5}, {6, 9}, {AxisLock::Horizontal, {6, 9}}},
        {AxisLock::Pending, {5, 5}, {5, 9}, {AxisLock::Vertical, {5, 9}}},
        {AxisLock::Horizontal, {5, 5}, {20, 40}, {AxisLock::Horizontal, {20, 5}}},
        {AxisLock::Vertical, {5, 5}, {20, 40}, {AxisLock::Vertical, {5, 40}}},
    };
    for (const Case& c : cases) EXPECT_EQ(apply_axis_lock(c.lock, c.prev, c.p), c.want) << int(c.lock);

    // Holding shift arms the lock without choosing an axis. Being told again that shift is down
    // must keep an axis already chosen, and letting go clears the lock from either state.
    EXPECT_EQ(shift_change(AxisLock::Off, true), AxisLock::Pending);
    EXPECT_EQ(shift_change(AxisLock::Horizontal, true), AxisLock::Horizontal);
    EXPECT_EQ(shift_change(AxisLock::Vertical, false), AxisLock::Off);
    EXPECT_EQ(shift_change(AxisLock::Pending, false), AxisLock::Off);
}

TEST(Pointer, ClampRoundAndCentre) {
    // The limits are the last pixels inside, not the far edges: 1920 wide allows x up to 1919.
    EXPECT_EQ(clamp_to({-5, 5000}, kBounds), (Point{0, 1079}));
    EXPECT_EQ(clamp_to({1920, 1080}, kBounds), (Point{1919, 1079}));
    // Halves round away from zero on both sides. Values outside 32 bits stop at the nearest limit
    // and NaN gives 0, since converting such a double straight to an integer is undefined in C++.
    EXPECT_EQ(round_saturate(2.5), 3);
    EXPECT_EQ(round_saturate(-2.5), -3);
    EXPECT_EQ(round_saturate(1e12), INT32_MAX);
    EXPECT_EQ(round_saturate(-1e12), INT32_MIN);
    EXPECT_EQ(round_saturate(std::nan("")), 0);
    EXPECT_EQ(centre({-3, -3, 3, 3}), (Point{-2, -2}));  // towards zero
}

TEST(Picking, WindowAndScreenTargets) {
    const std::vector<geom::MonitorInfo> monitors = {{0, 0, 1920, 1080, 1, true}, {1920, 0, 1280, 1024, 1, false}};
    // The list runs from front to back: both windows contain (150, 150), and the first one must
    // win. The front one ends at x = 500, so (600, 500) falls through to the one behind.
    const std::vector<geom::WindowInfo> windows = {{"top", 1, 100, 100, 400, 300}, {"below", 2, 0, 0, 800, 600}};
    const std::string screen = "Screen";
    EXPECT_FALSE(pick_target(windows, monitors, CoverMode::Region, {150, 150}, screen));
    auto t = pick_target(windows, monitors, CoverMode::Window, {150, 150}, screen);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "top");
    EXPECT_EQ(t->rect, (geom::Rect32{100, 100, 400, 300}));
    EXPECT_EQ(pick_target(windows, monitors, CoverMode::Window, {600, 500}, screen)->title, "below");
    EXPECT_FALSE(pick_target(windows, monitors, CoverMode::Window, {1000, 1000}, screen));  // empty desktop
    auto sc = pick_target(windows, monitors, CoverMode::Screen, {2000, 10}, screen);
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->rect, (geom::Rect32{1920, 0, 1280, 1024}));
    EXPECT_EQ(sc->title, "Screen");
    // In screen mode the title is still that of the window under the point; the given screen name
    // is used when no window lies there, as at (2000, 10).
    EXPECT_EQ(pick_target(windows, monitors, CoverMode::Screen, {150, 150}, screen)->title, "top");
    EXPECT_EQ(region_title(windows, {0, 0, 300, 300}, "Region"), "top");  // centre (150, 150)
    EXPECT_EQ(region_title(windows, {900, 900, 10, 10}, "Region"), "Region");
}

TEST(Geometry, ToolbarPlacementAndHits) {
    const Box win{0, 0, 1920, 1080};
    // Room below: bar 8 points under the selection, centred.
    auto t = layout_toolbar(50, 30, {100, 100, 400, 300}, win);
    // The selection spans x 100 to 400, so its centre is 250, and the bar is 290 wide and 48 high.
    // Its top is 300 + 8 = 308. The wide button keeps 5 points from the bar's top, bottom and
    // right edges.
    EXPECT_EQ(t.bar, (Box{250 - 145, 308, 250 + 145, 356}));
    EXPECT_EQ(t.wide, (Box{105 + 136, 313, 105 + 290 - 5, 351}));
    EXPECT_EQ(toolbar_hit(t, t.buttons[0].x0, t.buttons[0].y0), FinishAction::Cancel);  // edges included
    EXPECT_EQ(toolbar_hit(t, t.buttons[1].x1, t.buttons[1].y1), FinishAction::Edit);
    EXPECT_EQ(toolbar_hit(t, (t.buttons[2].x0 + t.buttons[2].x1) / 2, 330), FinishAction::Save);
    EXPECT_EQ(toolbar_hit(t, t.wide.x1 - 1, 330), FinishAction::Confirm);
    EXPECT_EQ(toolbar_hit(t, t.separator.x0, 330), FinishAction::None);
    // Near the bottom: above the selection; at the left edge: kept inside.
    auto low = layout_toolbar(50, 30, {0, 1000, 100, 1070}, win);
    // Below would end at 1070 + 8 + 48 = 1126, past 1080, so the bar goes to 1000 - 8 - 48 = 944.
    // Centred on x = 50 it would start at -95, hence the 0.
    EXPECT_EQ(low.bar.y0, 944);
    EXPECT_EQ(low.bar.x0, 0);
    // At the top with no room below: not above the window's top.
    auto tall = layout_toolbar(50, 30, {1800, 20, 1920, 1060}, win);
    // Neither side has room here: above would be 20 - 56 = -36, which is held at 0. Centred on
    // 1860 the bar would reach 2005, so it is pulled back to end at 1920.
    EXPECT_EQ(tall.bar.y0, 0);
    EXPECT_EQ(tall.bar.x1, 1920);
}

namespace {

// Boxes that merely share an edge do not overlap, so a bar may touch another exactly.
bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

}  // namespace

// The toolbar kept clear of the mode bar: where the plain rule puts it on the
// bar, it goes below, above, inside along the selection's bottom or under
// the mode bar; elsewhere it stays where the plain rule puts it.
TEST(Geometry, ToolbarKeepsClearOfTheModeBar) {
    struct Case {
        const char* what;
        Box window, selection;
        float top;  // of the bar
        bool clear = true;
    } cases[] = {
        {"whole monitor", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1024},
        {"whole monitor of another size", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 968},
        {"short along the top edge", {0, 0, 1920, 1080}, {800, 0, 1100, 30}, 60},
        {"tall from under the top to the bottom", {0, 0, 1920, 1080}, {700, 60, 1200, 1080}, 1024},
        {"tall at the right edge, beside the mode bar", {0, 0, 1920, 1080}, {1800, 20, 1920, 1060}, 0},
        {"small in the middle", {0, 0, 1920, 1080}, {900, 500, 960, 540}, 548},
        {"small at the top-left corner", {0, 0, 1920, 1080}, {0, 0, 300, 20}, 28},
        {"near the bottom", {0, 0, 1920, 1080}, {800, 1000, 1100, 1070}, 944},
        {"no place clear in a tiny window: the plain rule", {0, 0, 800, 90}, {0, 0, 800, 90}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Box mode_bar = mode_bar_box(580, c.window);
        // The mode bar covers y 18 to 52 here. For the selection (800, 0) to (1100, 30), the place
        // below starts at 38 and hits it, while above and inside have no room, so the bar lands
        // under the mode bar at 52 + 8 = 60.
        const ToolbarLayout t = layout_toolbar(50, 30, c.selection, c.window, mode_bar);
        EXPECT_EQ(t.bar.y0, c.top);
        EXPECT_EQ(t.bar.y1 - t.bar.y0, 48);
        EXPECT_EQ(t.wide.y0, c.top + 5);  // the buttons move with the bar
        EXPECT_EQ(toolbar_hit(t, t.wide.x0 + 1, t.wide.y0 + 1), FinishAction::Confirm);
        EXPECT_GE(t.bar.x0, c.window.x0);
        EXPECT_LE(t.bar.x1, c.window.x1);
        // When no place is clear, the bar may cover the mode bar or leave the window vertically,
        // but it must still fit sideways.
        if (c.clear) {
            EXPECT_GE(t.bar.y0, c.window.y0);
            EXPECT_LE(t.bar.y1, c.window.y1);
            EXPECT_FALSE(overlap(t.bar, mode_bar));
        }
    }
    // The mode bar centred at the top, kept 8 points off a narrow window's left.
    EXPECT_EQ(mode_bar_box(580, {0, 0, 1920, 1080}), (Box{670, 18, 1250, 52}));
    // Centring would start at (400 - 580) / 2 = -90. The width is kept, so the right end runs past
    // the window.
    EXPECT_EQ(mode_bar_box(580, {0, 0, 400, 300}), (Box{8, 18, 588, 52}));
}

// The size labels stay readable wherever the selection lies: a whole monitor
// leaves no room above or below it, so they go inside along its top.
TEST(Geometry, SizeLabelsStayOnTheWindow) {
    const Box win{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        Box selection;
        Box labels;
    } cases[] = {
        {"room above", {400, 300, 900, 700}, {400, 270, 600, 292}},
        {"along the top edge: under it", {400, 0, 900, 300}, {400, 308, 600, 330}},
        {"whole monitor: inside along its top", {0, 0, 1920, 1080}, {0, 8, 200, 30}},
        {"past the right edge: pulled in", {1850, 500, 2500, 700}, {1720, 470, 1920, 492}},
        {"reaching above the window: inside its visible top", {100, -50, 800, 1200}, {100, 8, 300, 30}},
    };
    // The labels start at the selection's left edge and prefer to end 8 points above it: 300 - 8 -
    // 22 = 270. Next comes 8 below, then 8 inside the visible top. Starting at 1850 they would end
    // at 2050, so they move left to 1720.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_size_labels(200, 22, c.selection, win), c.labels);
    }
    // A window too small for the labels keeps their corner on it.
    const Box tiny = place_size_labels(200, 22, {0, 0, 100, 10}, {0, 0, 100, 10});
    EXPECT_EQ(tiny.x0, 0);
    EXPECT_EQ(tiny.y0, 0);
}

// The toolbar and the mode bar are drawn over the labels: wherever the plain
// places lie under either, the labels move to where both leave them clear.
TEST(Geometry, SizeLabelsKeepClearOfTheToolbarAndTheModeBar) {
    struct Case {
        const char* what;
        Box window, selection;
        float top = -1;  // where the labels' top must be, when it matters
    } cases[] = {
        {"whole monitor", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"narrow and full height: the toolbar goes to the top", {0, 0, 1920, 1080}, {0, 0, 300, 1080}},
        {"full height under the mode bar", {0, 0, 1920, 1080}, {800, 0, 1920, 1080}},
        {"whole narrow monitor", {0, 0, 640, 480}, {0, 0, 640, 480}},
        {"touching the top edge: toolbar and labels under it", {0, 0, 1920, 1080}, {400, 0, 900, 300}},
        {"no room below: toolbar and labels over it", {0, 0, 1920, 1080}, {500, 200, 700, 1050}},
        {"near the top: over it lies the mode bar", {0, 0, 1920, 1080}, {600, 40, 1300, 700}},
        {"near the top, the toolbar under it: just under the mode bar", {0, 0, 1920, 1080}, {700, 40, 1000, 240}, 60},
        {"a small one in the middle", {0, 0, 1920, 1080}, {900, 500, 960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Box mode_bar = mode_bar_box(580, c.window);
        const ToolbarLayout t = layout_toolbar(50, 30, c.selection, c.window, mode_bar);
        // The labels give way to the toolbar, so its final place must be known first. For the
        // selection (700, 40) to (1000, 240), above starts at 10 and hits the mode bar, below
        // starts at 248 where the toolbar begins, and the labels end up at 52 + 8 = 60.
        const Box keep_out[] = {t.bar, mode_bar};
        const Box at = place_size_labels(200, 22, c.selection, c.window, keep_out);
        EXPECT_GE(at.y0, c.window.y0);
        EXPECT_LE(at.y1, c.window.y1);
        EXPECT_GE(at.x0, c.window.x0);
        EXPECT_LE(at.x1, c.window.x1);
        EXPECT_FALSE(overlap(at, t.bar)) << at.x0 << "," << at.y0;
        EXPECT_FALSE(overlap(at, mode_bar)) << at.x0 << "," << at.y0;
        // Where nothing was in the way the plain place stands.
        const Box plain = place_size_labels(200, 22, c.selection, c.window);
        // Guards against moving labels that were in nobody's way: without obstacles in the call,
        // the same function gives the place to compare with.
        if (!overlap(plain, t.bar) && !overlap(plain, mode_bar)) EXPECT_EQ(at, plain);
        if (c.top >= 0) EXPECT_EQ(at.y0, c.top);
    }
}


// or beside the bar sends it above or below the bar, never over a button.
TEST(Geometry, LensKeepsOffTheToolbar) {
    const geom::Rect32 m{0, 0, 1920, 1080};
    const std::int32_t s = 216;
    // A selection (100, 100)–(400, 300) with its bar under it, and a whole
    // monitor with its bar inside along the bottom.
    const geom::Rect32 sel{100, 100, 300, 200}, bar{105, 308, 290, 48};
    const geom::Rect32 whole{0, 0, 1920, 1080}, whole_bar{815, 1024, 290, 48};
    struct Case {
        const char* what;
        Point cursor;
        geom::Rect32 selection, toolbar;
        Point want;
    } cases[] = {
        {"on the confirm button", {300, 330}, sel, bar, {320, 364}},
        {"left of the bar, under the selection", {60, 290}, sel, bar, {80, 364}},
        {"far from the bar: below right as before", {1000, 600}, sel, bar, {1020, 620}},
        {"on the bar of a whole monitor: above it", {900, 1040}, whole, whole_bar, {920, 1024 - 8 - 31 - s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The caption, 180 by 31, hangs centred under the lens and must clear the bar too. That is
        // why the lens above a bar at 1024 starts at 1024 - 8 - 31 - 216 = 769, while one below a
        // bar ending at 356 needs just the gap and starts at 364.
        const LensKeepOut keep{c.toolbar, 180, 31};
        const Point at = lens_place(c.cursor, s, m, c.selection, keep);
        EXPECT_EQ(at, c.want);
        const geom::Rect32 lens{at.x, at.y, s, s}, caption{at.x + s / 2 - 90, at.y + s, 180, 31};
        for (const geom::Rect32& r : {lens, caption}) {
            const bool hit = r.x < c.toolbar.x + c.toolbar.width && c.toolbar.x < r.x + r.width &&
                             r.y < c.toolbar.y + c.toolbar.height && c.toolbar.y < r.y + r.height;
            EXPECT_FALSE(hit);
        }
    }
}

TEST(Geometry, LensSizeAndPlacement) {
    EXPECT_EQ(lens_size(1920, 1080), 216);
    EXPECT_EQ(lens_size(1366, 768), 152);
    const geom::Rect32 m{0, 0, 1920, 1080};
    const std::int32_t s = 216;
    // The first choice is 20 pixels right of and below the cursor. Each axis turns over when the
    // lens would leave the monitor: from x = 1900 it would reach 1900 + 20 + 216 = 2136, so it
    // starts at 1684 instead.
    EXPECT_EQ(lens_place({100, 100}, s, m, std::nullopt), (Point{120, 120}));
    EXPECT_EQ(lens_place({1900, 1060}, s, m, std::nullopt), (Point{1900 - 20 - s, 1060 - 20 - s}));  // above left
    EXPECT_EQ(lens_place({1900, 100}, s, m, std::nullopt), (Point{1900 - 20 - s, 120}));               // below left
    // A selection under the first place pushes it to the next that fits.
    EXPECT_EQ(lens_place({500, 500}, s, m, geom::Rect32{510, 510, 300, 300}), (Point{500 - 20 - s, 520}));
    // Every fitting place overlaps: the first fitting one.
    EXPECT_EQ(lens_place({500, 500}, s, m, geom::Rect32{0, 0, 1920, 1080}), (Point{520, 520}));
    // Nothing fits on a tiny monitor: below right.
    EXPECT_EQ(lens_place({5, 5}, s, geom::Rect32{0, 0, 100, 100}, std::nullopt), (Point{25, 25}));
}
