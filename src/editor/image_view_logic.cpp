
/*
 * Works out how the picture is fitted, zoomed, laid out and scrolled, which effect drag can be
 * shown by patching a rectangle, and whether a finished patch still fits the texture. In each
 * frame image_view calls fit_step and then zoom_gesture, which keep their state in EditorView,
 * before it builds the key and the patch rectangle and finally the canvas layout. The rest of the
 * geometry depends on its arguments alone. FiltersWorker owns the filter thread: jobs go in
 * through a slot and results come back through a channel.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "core/threads.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/image_view.h"

namespace editor {

geom::Vec2 window_size(std::optional<geom::Vec2> monitor) {
    // An unknown monitor counts as 1280 x 800, which gives 1152 x 720. A 1920 x 1080 one gives
    // 1200 x 760, both at the upper bound.
    const geom::Vec2 m = monitor.value_or(geom::Vec2{1280, 800});
    // The lower bound is applied last and wins, so an 800 points wide monitor still gives 900.
    auto axis = [](float v, float lo, float hi) { return std::max(lo, std::min(hi, v * 0.9f)); };
    return {axis(m.x, 900, 1200), axis(m.y, 600, 760)};
}

float fit_zoom(geom::Vec2 picture, geom::Vec2 avail, float ppp) {
    // Zoom is screen pixels per picture pixel, hence the factor ppp on a size in points. A 2000 x
    // 1000 picture in 1024 x 624 points at ppp 1 gives the smaller of 0.5 and 0.6; at ppp 2 the
    // result is 1.
    const float z = std::min(ppp * (avail.x - 24) / picture.x, ppp * (avail.y - 24) / picture.y);
    // The floor keeps the canvas a real size in a view too small for anything.
    const float floor = std::min(1.0f / std::max({picture.x, picture.y, 1.0f}), 1.0f);
    // A view narrower than 24 points makes z negative, and the floor takes over.
    return std::clamp(z, floor, 1.0f);
}

bool fit_continues(geom::Vec2 content, std::optional<geom::Vec2> monitor) {
    const geom::Vec2 expected = window_size(monitor);
    // Written as a negation so that a NaN size counts as not yet reached.
    return !(std::fabs(content.x - expected.x) <= 1.0f && std::fabs(content.y - expected.y) <= 1.0f);
}

void fit_step(EditorView& view, const FitFrame& f) {
    // A view this narrow, or a NaN width, leaves the previous zoom and fit as they are.
    if (!(f.avail.x > 10)) return;
    const float z = fit_zoom(f.picture, f.avail, f.pixels_per_point);
    // Stored even when no refit follows, since zooming out needs the floor for the current area.
    view.fit_zoom = z;
    const bool refit = view.fitted && (f.avail.x != view.fitted_avail.x || f.avail.y != view.fitted_avail.y);
    if (!(view.fit || refit)) return;
    view.zoom = z;
    view.fitted = true;
    view.fitted_avail = f.avail;
    // Once the window has its size, fit goes false and only a changed area refits, as long as
    // fitted holds.
    if (view.fit) view.fit = fit_continues(f.window_content, f.monitor);
}

CanvasLayout canvas_layout(geom::Vec2 visible, float scale, geom::Vec2 picture, const std::vector<Element>& elements) {
    constexpr float kMargin = 12;
    // The span to show per axis, in points from the picture's corner.
    float lo_x = -kMargin, lo_y = -kMargin;
    float hi_x = picture.x * scale + kMargin, hi_y = picture.y * scale + kMargin;
    for (const Element& e : elements) {
        const std::optional<geom::BoxF> b = selection_bounds(e);
        // One infinite or NaN bound would spoil the size of the whole canvas, so such an element
        // is left out.
        if (!b || !std::isfinite(b->x0) || !std::isfinite(b->y0) || !std::isfinite(b->x1) || !std::isfinite(b->y1))
            continue;
        lo_x = std::min(lo_x, b->x0 * scale - kMargin), lo_y = std::min(lo_y, b->y0 * scale - kMargin);
        hi_x = std::max(hi_x, b->x1 * scale + kMargin), hi_y = std::max(hi_y, b->y1 * scale + kMargin);
    }
    CanvasLayout l;
    l.size = {std::max(visible.x, hi_x - lo_x), std::max(visible.y, hi_y - lo_y)};
    const auto place = [](float size, float picture_side, float lo, float hi) {
        // Centres the picture, then shifts it just enough to keep the whole span on the canvas. A
        // picture 400 wide in a view of 800 sits at 200; an element reaching to -300 makes lo -312
        // and moves it to 312.
        return std::clamp(std::round(size / 2 - picture_side / 2), -lo, size - hi);
    };
    l.offset = {place(l.size.x, picture.x * scale, lo_x, hi_x), place(l.size.y, picture.y * scale, lo_y, hi_y)};
    return l;
}

// The scale before must not be zero. Scroll 100, anchor 400 and offset 12 at scale 1 mean picture
// point 488; at scale 2 with the same offset the scroll becomes 588.
geom::Vec2 anchored_scroll(geom::Vec2 scroll, geom::Vec2 anchor, const CanvasLayout& before, float scale_before,
                          const CanvasLayout& after, float scale_after, geom::Vec2 visible) {
    const auto axis = [&](float s, float a, float off0, float off1, float size1, float view) {
        const float p = (s + a - off0) / scale_before;  // the picture point under the anchor
        return std::clamp(off1 + p * scale_after - a, 0.0f, std::max(size1 - view, 0.0f));
    };
    return {axis(scroll.x, anchor.x, before.offset.x, after.offset.x, after.size.x, visible.x),
            axis(scroll.y, anchor.y, before.offset.y, after.offset.y, after.size.y, visible.y)};
}

bool zoom_gesture(EditorView& view, float factor, double time, bool pointer_over) {
    // The factor gives only the direction, so 1.05 and 3 both make one step. Input inside the
    // interval is dropped and does not extend it.
    if (!(std::fabs(factor - 1.0f) > 0.001f) || !(time - view.zoom_step_time > kZoomGestureInterval) || !pointer_over)
        return false;
    view.zoom_step_time = time;
    if (factor > 1.0f) zoom_in(view);
    else zoom_out(view);
    return true;
}

std::string preview_key(std::uint64_t image_id, std::uint32_t max_side, const std::vector<Element>& elements) {
    std::vector<Element> effects;
    // Only effects enter the key, so moving an arrow, which is drawn on top, causes no new upload.
    for (const Element& e : elements)
        if (is_effect(e)) effects.push_back(e);
    char head[48];
    std::snprintf(head, sizeof head, "0x%llx%u", static_cast<unsigned long long>(image_id), std::max(max_side, 1u));
    return head + change_key(effects);
}

std::optional<std::size_t> previewed_effect(const Editor& ed, std::size_t target) {
    std::optional<std::size_t> i;
    switch (ed.interaction) {
    case Interaction::Drawing:
    case Interaction::Moving:
    case Interaction::DraggingHandle: i = target; break;
    // Outside a canvas gesture, effect_drag marks a running change to the selected element.
    case Interaction::Idle:
        if (ed.effect_drag && ed.has_selection()) i = ed.selection;
        break;
    case Interaction::Cropping: break;
    }
    // The index may point past the end of the list, so it is checked before use.
    if (!i || *i >= ed.elements.size()) return std::nullopt;
    const Element& e = ed.elements[*i];
    if (std::holds_alternative<shape::Obfuscate>(e.shape)) return i;
    if (std::holds_alternative<shape::Highlight>(e.shape) &&
        (e.style.highlighting == Highlighting::Text || e.style.highlighting == Highlighting::Magnify))
        return i;
    // Area and Grayscale highlights end here too; without an effect, patch() falls back to the
    // whole upload.
    return std::nullopt;
}

std::optional<geom::PixelRect> patch_rect(const Element& e, std::uint32_t width, std::uint32_t height) {
    auto px = [](float v) {
        const double r = std::round(double(v));  // halves away from zero
        // NaN becomes 0, and the clamp below keeps huge values convertible to an integer.
        if (!(r == r)) return 0LL;
        return (long long)std::clamp(r, double(INT_MIN), double(INT_MAX));
    };
    const long long x0 = std::max(px(std::min(e.a.x, e.b.x)), 0LL), y0 = std::max(px(std::min(e.a.y, e.b.y)), 0LL);
    const long long x1 = std::min(px(std::max(e.a.x, e.b.x)), (long long)width);
    const long long y1 = std::min(px(std::max(e.a.y, e.b.y)), (long long)height);
    // Also catches a box wholly outside: 120 to 150 in a picture 100 wide gives x1 100 and x0 120.
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return geom::PixelRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

geom::PixelRect union_rect(const geom::PixelRect& a, const geom::PixelRect& b) {
    // Sums are made in 64 bits so that position plus size cannot overflow. The patch covers the
    // old and the new rectangle, so the effect also disappears from where it was.
    const long long l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    const long long r = std::max((long long)a.x + a.width, (long long)b.x + b.width);
    const long long btm = std::max((long long)a.y + a.height, (long long)b.y + b.height);
    return {std::int32_t(l), std::int32_t(t), std::int32_t(std::min<long long>(r - l, INT_MAX)),
            std::int32_t(std::min<long long>(btm - t, INT_MAX))};
}

long long rect_area(const geom::PixelRect& r) {
    // Negative sides count as zero. 500 x 300 is exactly the limit of 150000 and therefore stays
    // on the UI thread.
    return (long long)std::max(r.width, 0) * std::max(r.height, 0);
}

bool result_applies(const render::FilterResult& r, const ResultTarget& t) {
    // Each texture write raises the revision, so a result computed before the latest one is
    // refused. The texture must have the picture's full size because the result's area is in
    // picture pixels.
    return r.image_id == t.image_id && r.revision == t.revision && r.image_width == t.width &&
           r.image_height == t.height && t.busy && t.texture_size && t.texture_size->x == float(t.width) &&
           t.texture_size->y == float(t.height);
}

std::optional<FiltersWorker> FiltersWorker::start() {
    FiltersWorker w;
    // The slot lives on the heap because the thread keeps its raw address, which must stay the
    // same when the handle is moved.
    w.m_slot = std::make_unique<render::FilterSlot>();
    auto [tx, rx] = make_channel<render::FilterResult>();
    w.m_results = std::move(rx);
    // Joined when the worker is dropped.
    auto thread = core::start_thread(core::ThreadRole::Filters, [slot = w.m_slot.get(), tx = std::move(tx)]() mutable {
        render::filters_worker(std::move(tx), *slot);
    });
    if (!thread) return std::nullopt;
    w.m_thread = std::move(*thread);
    return w;
}

FiltersWorker::~FiltersWorker() {
    // True for a moved-from handle, whose slot is gone, and for one whose thread never started.
    if (!m_thread.joinable()) return;
    m_slot->request_stop();
    // The join must finish before the members are destroyed, as the thread still uses the slot.
    m_thread.join();
}

std::optional<render::FilterResult> FiltersWorker::newest() {
    std::optional<render::FilterResult> last;
    while (auto r = m_results.try_recv()) last = std::move(r);
    return last;
}

}  // namespace editor
