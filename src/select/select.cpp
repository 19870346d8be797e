// The cover's selection rules; see select.h.
#include "select/select.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "geom/geom.h"

namespace selection {

namespace {

// The maximum is taken last, so `lo` wins when `hi` lies below it, a case std::clamp does not
// allow. The cast keeps the value as long as both limits fit 32 bits.
std::int32_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::int32_t(std::max(lo, std::min(v, hi)));
}

// Sums are made in 64 bits and brought back here: a value out of range stops at the nearest 32-bit
// limit instead of wrapping to the other side.
std::int32_t sat(std::int64_t v) {
    return clamp64(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}

// Rectangles that just touch do not overlap: x 0 with width 10 ends before x 10. Each far edge is
// summed in 64 bits, as it may pass the 32-bit range.
bool overlaps(const geom::Rect32& a, const geom::Rect32& b) {
    return std::int64_t(a.x) < std::int64_t(b.x) + b.width && std::int64_t(b.x) < std::int64_t(a.x) + a.width &&
           std::int64_t(a.y) < std::int64_t(b.y) + b.height && std::int64_t(b.y) < std::int64_t(a.y) + a.height;
}

}  // namespace

// Ask this before reading `rect`: press and a plain click in release leave the old rectangle in
// the field while the kind is Drawing or None.
bool has_selection(DragKind kind) {
    return kind != DragKind::None && kind != DragKind::Drawing;
}

// The one added counts both end pixels: x from 3 to 7 gives width 5, and a point with itself gives
// 1 by 1. The order of the points does not matter.
geom::Rect32 span_rect(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), sat(std::abs(std::int64_t(a.x) - b.x) + 1),
            sat(std::abs(std::int64_t(a.y) - b.y) + 1)};
}

// Works from `start_rect` and the whole distance since the press, not from the last `rect`. A
// pointer that runs past an edge and comes back therefore finds the selection where it would have
// been, with no drift from the clamping.
Drag drag_selection(Drag d, std::int32_t x, std::int32_t y, geom::Rect32 bounds) {
    const std::int64_t dx = std::int64_t(x) - d.start_x, dy = std::int64_t(y) - d.start_y;
    const geom::Rect32& s = d.start_rect;
    switch (d.kind) {
        case DragKind::None:
        case DragKind::Drawing:
        case DragKind::Settled: return d;
        case DragKind::Moving: {
            // An empty range (selection wider than the bounds) takes its lower end.
            auto offset = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
                return hi < lo ? lo : std::max(lo, std::min(v, hi));
            };
            // The limits are the offsets that bring the selection to either edge. With bounds from
            // 0 to 100 and a selection at 30, 20 wide, they are -30 and 50, so a drag of 70 moves
            // it by 50, to 80.
            const std::int64_t ox = offset(dx, std::int64_t(bounds.x) - s.x,
                                           std::int64_t(bounds.x) + bounds.width - s.width - s.x);
            const std::int64_t oy = offset(dy, std::int64_t(bounds.y) - s.y,
                                           std::int64_t(bounds.y) + bounds.height - s.height - s.y);
            d.rect = {sat(s.x + ox), sat(s.y + oy), s.width, s.height};
            return d;
        }
        case DragKind::TopLeft:
        case DragKind::TopRight:
        case DragKind::BottomLeft:
        case DragKind::BottomRight: {
            const bool right = d.kind == DragKind::TopRight || d.kind == DragKind::BottomRight;
            const bool bottom = d.kind == DragKind::BottomLeft || d.kind == DragKind::BottomRight;
            const std::int64_t left_x = s.x, right_x = std::int64_t(s.x) + s.width;
            const std::int64_t top_y = s.y, bottom_y = std::int64_t(s.y) + s.height;
            // The distance is added to the corner, not the corner set to the cursor, so a press a
            // few pixels off the handle makes no jump. The far limit is the exclusive edge, since
            // `right_x` and `bottom_y` are exclusive too.
            const std::int64_t cx = clamp64((right ? right_x : left_x) + dx, bounds.x, std::int64_t(bounds.x) + bounds.width);
            const std::int64_t cy = clamp64((bottom ? bottom_y : top_y) + dy, bounds.y, std::int64_t(bounds.y) + bounds.height);
            // The opposite corner stays fixed, and the dragged one may cross it. With x 10 and
            // width 20, pulling the right edge by -25 gives `cx` 5 and `ox` 10, so x 5 and width
            // 5. Corners that meet still leave one pixel.
            const std::int64_t ox = right ? left_x : right_x, oy = bottom ? top_y : bottom_y;
            d.rect = {sat(std::min(cx, ox)), sat(std::min(cy, oy)), sat(std::max<std::int64_t>(std::abs(cx - ox), 1)),
                      sat(std::max<std::int64_t>(std::abs(cy - oy), 1))};
            return d;
        }
    }
    return d;
}

std::optional<geom::Rect32> current_selection(const Drag& d, Point cursor, const std::optional<geom::Rect32>& preset) {
    if (preset) return preset;
    if (d.kind == DragKind::None) return std::nullopt;
    // `rect` is not updated while drawing, so the rectangle is made afresh from the anchor.
    if (d.kind == DragKind::Drawing) return span_rect({d.start_x, d.start_y}, cursor);
    return d.rect;
}

DragKind press_kind(const Drag& d, Point c) {
    if (!has_selection(d.kind)) return DragKind::Drawing;
    const geom::Rect32& r = d.rect;
    // The corners stand in the order of the DragKind values 0 to 3, because the winning index is
    // cast to the kind below. Change both together.
    const std::int64_t xs[4] = {r.x, std::int64_t(r.x) + r.width, r.x, std::int64_t(r.x) + r.width};
    const std::int64_t ys[4] = {r.y, r.y, std::int64_t(r.y) + r.height, std::int64_t(r.y) + r.height};
    int best = -1;
    std::int64_t best_dist = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int64_t ax = std::abs(c.x - xs[i]), ay = std::abs(c.y - ys[i]);
        // The reach is a square of 8 pixels each way, so a handle can also be caught from outside
        // the selection. That is why corners are tried before the inside.
        if (ax > 8 || ay > 8) continue;
        // On a small selection several corners are in reach and the smallest sum wins. For 10 by
        // 10 at the origin and a cursor at (7, 2) the sums are 9, 5, 15 and 11, so TopRight is
        // taken. A tie keeps the earlier corner.
        if (best < 0 || ax + ay < best_dist) best = i, best_dist = ax + ay;
    }
    if (best >= 0) return DragKind(best);
    return contains(r, c) ? DragKind::Moving : DragKind::Drawing;
}

// Freezes the current rectangle in `start_rect`, which drag_selection measures from. For a new
// drawing the start point is the anchor.
Drag press(const Drag& d, Point cursor) {
    Drag n = d;
    n.kind = press_kind(d, cursor);
    n.start_x = cursor.x;
    n.start_y = cursor.y;
    n.start_rect = d.rect;
    return n;
}

Drag release(const Drag& drag, Point cursor, geom::Rect32 bounds) {
    // Applies the last movement first, so the release position counts even when no move came
    // before it. A drawing comes back unchanged and gets its rectangle below.
    Drag d = drag_selection(drag, cursor.x, cursor.y, bounds);
    switch (d.kind) {
        case DragKind::None: break;
        case DragKind::Drawing: {
            const geom::Rect32 r = span_rect({d.start_x, d.start_y}, cursor);
            // Both end pixels are counted, so a side below 2 means the cursor ended in the
            // anchor's row or column. A long drag along a single row selects nothing either.
            if (r.width < 2 || r.height < 2) {
                d.kind = DragKind::None;  // a plain click selects nothing
            } else {
                d.rect = r;
                d.kind = DragKind::Settled;
            }
            break;
        }
        default: d.kind = DragKind::Settled; break;
    }
    return d;
}

AxisResult apply_axis_lock(AxisLock lock, Point prev, Point p) {
    switch (lock) {
        case AxisLock::Off: return {lock, p};
        case AxisLock::Pending:
            // Horizontal is tested first, so a diagonal step locks to it. The deciding step passes
            // whole: from (10, 10) to (13, 12) gives (13, 12), and a following (20, 15) gives (20,
            // 12) when that result is passed as `prev`.
            if (p.x != prev.x) return {AxisLock::Horizontal, p};
            if (p.y != prev.y) return {AxisLock::Vertical, p};
            return {lock, p};
        case AxisLock::Horizontal: return {lock, {p.x, prev.y}};
        case AxisLock::Vertical: return {lock, {prev.x, p.y}};
    }
    return {lock, p};
}

// Repeated calls with shift held keep the axis already chosen; letting go forgets it, and the next
// hold waits for a new movement.
AxisLock shift_change(AxisLock lock, bool shift_held) {
    if (!shift_held) return AxisLock::Off;
    return lock == AxisLock::Off ? AxisLock::Pending : lock;
}

Point clamp_to(Point p, geom::Rect32 b) {
    // A size below 1 counts as 1, so the upper limit does not fall below the lower one.
    const std::int64_t x1 = std::int64_t(b.x) + std::max(b.width, 1) - 1;
    const std::int64_t y1 = std::int64_t(b.y) + std::max(b.height, 1) - 1;
    return {clamp64(p.x, b.x, x1), clamp64(p.y, b.y, y1)};
}

// A rectangle of zero or negative size holds no point.
bool contains(const geom::Rect32& r, Point p) {
    return p.x >= r.x && p.y >= r.y && std::int64_t(p.x) < std::int64_t(r.x) + r.width &&
           std::int64_t(p.y) < std::int64_t(r.y) + r.height;
}

Point centre(const geom::Rect32& r) {
    return {sat(std::int64_t(r.x) + std::int64_t(r.width) / 2), sat(std::int64_t(r.y) + std::int64_t(r.height) / 2)};
}

std::int32_t round_saturate(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halves away from zero
    // The limits are tested before the cast, because converting a double outside the integer's
    // range is undefined. Infinities end here too.
    if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(r);
}

// The result points into the caller's array and lasts no longer than it does.
const geom::WindowInfo* window_at(std::span<const geom::WindowInfo> windows, Point p) {
    for (const geom::WindowInfo& w : windows)
        if (contains({w.x, w.y, w.width, w.height}, p)) return &w;
    return nullptr;
}

std::optional<std::size_t> monitor_at(std::span<const geom::MonitorInfo> monitors, Point p) {
    if (monitors.empty()) return std::nullopt;
    std::vector<geom::MonitorRect> rects;
    rects.reserve(monitors.size());
    // The rectangles keep the order of `monitors`, so the index found among them serves for both.
    for (const geom::MonitorInfo& m : monitors) rects.push_back({double(m.x), double(m.y), double(m.width), double(m.height)});
    return geom::monitor_at(rects, p.x, p.y);
}

geom::Rect32 monitor_rect(const geom::MonitorInfo& m) { return {m.x, m.y, m.width, m.height}; }

std::optional<Target> pick_target(std::span<const geom::WindowInfo> windows, std::span<const geom::MonitorInfo> monitors,
                                  CoverMode mode, Point cursor, const std::string& screen_title) {
    switch (mode) {
        case CoverMode::Region: return std::nullopt;
        case CoverMode::Window:
            // Without a window there is no target here, whereas Screen mode needs just a monitor
            // and can do with the fallback title.
            if (const geom::WindowInfo* w = window_at(windows, cursor)) return Target{{w->x, w->y, w->width, w->height}, w->title};
            return std::nullopt;
        case CoverMode::Screen: {
            const auto m = monitor_at(monitors, cursor);
            if (!m) return std::nullopt;
            const geom::WindowInfo* w = window_at(windows, cursor);
            return Target{monitor_rect(monitors[*m]), w ? w->title : screen_title};
        }
    }
    return std::nullopt;
}

std::string region_title(std::span<const geom::WindowInfo> windows, const geom::Rect32& rect, const std::string& fallback) {
    const geom::WindowInfo* w = window_at(windows, centre(rect));
    return w ? w->title : fallback;
}

Box mode_bar_box(float width, const Box& win) {
    // A bar too wide for the window keeps its 8-point left margin and runs out on the right.
    const float left = std::max(win.x0 + 8.f, (win.x0 + win.x1) * 0.5f - width * 0.5f);
    return {left, win.y0 + 18.f, left + width, win.y0 + 18.f + 34.f};
}

namespace {

bool boxes_overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

}  // namespace

ToolbarLayout layout_toolbar(float wv, float we, const Box& sel, const Box& win, const std::optional<Box>& keep_out) {
    constexpr float height = 48.f, gap = 8.f;
    // The 210 points cover the fixed parts; the wide button gets what remains after the small
    // ones, `wv + we + 69`.
    const float len = wv + we + 210.f;
    const float want = (sel.x0 + sel.x1) * 0.5f - len * 0.5f;
    // The inner maximum keeps the limits in order for std::clamp; a bar longer than the window
    // starts at its left edge.
    const float left = std::clamp(want, win.x0, std::max(win.x0, win.x1 - len));
    const float below = sel.y1 + gap, above = sel.y0 - gap - height;
    float top = win.y1 >= sel.y1 + gap + height ? below : std::max(above, win.y0);
    auto clear = [&](float y) { return !keep_out || !boxes_overlap({left, y, left + len, y + height}, *keep_out); };
    if (!clear(top)) {
        // A whole monitor, or a selection along the top edge: the bar under
        // the mode bar would hide its buttons.
        const float inside = std::min(sel.y1, win.y1) - gap - height;
        // For a selection filling a window 1080 high, the first choice is 0, which meets a mode
        // bar at 18 to 52. Below (1088) and above (-56) leave the window, so the bar goes inside
        // at 1080 - 8 - 48 = 1024. If no place passes, the first choice stands.
        const std::pair<float, bool> tries[] = {
            {below, true}, {above, true}, {inside, inside >= sel.y0}, {keep_out->y1 + gap, true}};
        for (const auto& [y, usable] : tries)
            if (usable && y >= win.y0 && y + height <= win.y1 && clear(y)) {
                top = y;
                break;
            }
    }
    ToolbarLayout t;
    t.bar = {left, top, left + len, top + height};
    for (int i = 0; i < 3; ++i) {
        // Buttons are 38 wide at steps of 42, leaving 4 points between them.
        const float x = left + 5.f + 42.f * float(i);
        t.buttons[i] = {x, top + 5.f, x + 38.f, top + 43.f};
    }
    t.separator = {left + 131.f, top + 12.f, left + 132.f, top + 36.f};
    t.wide = {left + 136.f, top + 5.f, left + len - 5.f, top + 43.f};
    return t;
}

FinishAction toolbar_hit(const ToolbarLayout& t, float x, float y) {
    for (int i = 0; i < 3; ++i)
        if (t.buttons[i].contains(x, y)) return FinishAction(i);
    if (t.wide.contains(x, y)) return FinishAction::Confirm;
    return FinishAction::None;
}

Box place_size_labels(float width, float height, const Box& sel, const Box& win, std::span<const Box> keep_out) {
    constexpr float gap = 8.f;
    const float left = std::clamp(sel.x0, win.x0, std::max(win.x0, win.x1 - width));
    // The inside place counts from the window's top when the selection begins above it.
    const float above = sel.y0 - gap - height, below = sel.y1 + gap, inside = std::max(sel.y0, win.y0) + gap;
    const auto fits = [&](float y) { return y >= win.y0 && y + height <= win.y1; };
    const auto at = [&](float y) { return Box{left, y, left + width, y + height}; };
    // Beside the keep-out boxes, the place nearest the corner they describe first.
    std::vector<float> beside;
    for (const Box& k : keep_out) {
        beside.push_back(k.y1 + gap);
        beside.push_back(k.y0 - gap - height);
    }
    // Places at equal distance keep their order, under a box before over it.
    std::stable_sort(beside.begin(), beside.end(),
                     [&](float a, float b) { return std::abs(a - sel.y0) < std::abs(b - sel.y0); });
    std::vector<float> tries = {above, below, inside};
    tries.insert(tries.end(), beside.begin(), beside.end());
    for (float y : tries)
        if (fits(y) && std::none_of(keep_out.begin(), keep_out.end(), [&](const Box& k) { return boxes_overlap(at(y), k); }))
            return at(y);
    // Nowhere clear: the plain rule.
    const float top = fits(above) ? above : fits(below) ? below : inside;
    // When nothing fits, the clamp still pulls the labels into the window; labels taller than it
    // start at its top.
    return at(std::clamp(top, win.y0, std::max(win.y0, win.y1 - height)));
}

std::int32_t lens_size(std::int32_t width, std::int32_t height) {
    // A smaller side of 768 gives 153, then 152.
    const std::int32_t s = std::min(width, height) / 5;
    return s - s % 4;
}

Point lens_place(Point c, std::int32_t s, const geom::Rect32& m, const std::optional<geom::Rect32>& sel,
                 const std::optional<LensKeepOut>& keep_out) {
    const std::int64_t cx = c.x, cy = c.y;
    // The four quadrants around the cursor, then beside it above and below
    // the toolbar, for a pointer on or next to the bar.
    std::vector<std::array<std::int64_t, 2>> places = {
        {cx + 20, cy + 20}, {cx - 20 - s, cy + 20}, {cx + 20, cy - 20 - s}, {cx - 20 - s, cy - 20 - s}};
    if (keep_out) {
        const geom::Rect32& b = keep_out->toolbar;
        // The caption hangs under the lens, so its height is left free as well. A toolbar at y
        // 500, a caption of 20 and a lens of 200 give 272: the lens ends at 472 and the caption at
        // 492, 8 above the bar.
        const std::int64_t up = std::int64_t(b.y) - 8 - keep_out->caption_height - s;
        const std::int64_t down = std::int64_t(b.y) + b.height + 8;
        places.insert(places.end(), {{cx + 20, up}, {cx - 20 - s, up}, {cx + 20, down}, {cx - 20 - s, down}});
    }
    auto fits = [&](const std::array<std::int64_t, 2>& p) {
        return p[0] >= m.x && p[1] >= m.y && p[0] + s <= std::int64_t(m.x) + m.width &&
               p[1] + s <= std::int64_t(m.y) + m.height;
    };
    auto lens = [&](const std::array<std::int64_t, 2>& p) { return geom::Rect32{sat(p[0]), sat(p[1]), s, s}; };
    auto clear_of_bar = [&](const std::array<std::int64_t, 2>& p) {
        if (!keep_out) return true;
        // The caption is centred on the lens and may be wider, so it can touch the toolbar where
        // the lens does not.
        const geom::Rect32 caption{sat(p[0] + s / 2 - keep_out->caption_width / 2), sat(p[1] + s), keep_out->caption_width,
                             keep_out->caption_height};
        return !overlaps(lens(p), keep_out->toolbar) && !overlaps(caption, keep_out->toolbar);
    };
    auto clear_of_selection = [&](const std::array<std::int64_t, 2>& p) { return !sel || !overlaps(lens(p), *sel); };
    // Clear of both; of the toolbar; of the selection among the quadrants;
    // the first quadrant that fits; else below right.
    for (const auto& p : places)
        if (fits(p) && clear_of_bar(p) && clear_of_selection(p)) return {sat(p[0]), sat(p[1])};
    for (const auto& p : places)
        if (fits(p) && clear_of_bar(p)) return {sat(p[0]), sat(p[1])};
    // From here on the toolbar may be covered, so the places made to avoid it are left out.
    for (std::size_t i = 0; i < 4; ++i)
        if (fits(places[i]) && clear_of_selection(places[i])) return {sat(places[i][0]), sat(places[i][1])};
    for (std::size_t i = 0; i < 4; ++i)
        if (fits(places[i])) return {sat(places[i][0]), sat(places[i][1])};
    // This place can lie partly off the monitor.
    return {sat(places[0][0]), sat(places[0][1])};
}

}  // namespace selection
