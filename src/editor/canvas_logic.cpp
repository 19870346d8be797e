// The canvas without the toolkit: its small helpers, the geometry and hit
// tests of elements and handles, and the pointer state machine.
//
// [SECTION] Helpers
// [SECTION] Geometry and hit testing
// [SECTION] The pointer state machine

#include "editor/canvas_logic.h"

#include <algorithm>
#include <cmath>

#include "editor/editor.h"

namespace editor {

// [SECTION] Helpers ------------------------------------------------------------------

namespace {

template <class T>
bool is(const Element& e) {
    return std::holds_alternative<T>(e.shape);
}

float length(geom::PointF v) { return std::sqrt(v.x * v.x + v.y * v.y); }
geom::PointF sub(geom::PointF a, geom::PointF b) { return {a.x - b.x, a.y - b.y}; }

geom::BoxF grown(geom::BoxF b, float by) { return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}; }

geom::BoxF with_point(geom::BoxF b, geom::PointF p) {
    return {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
}

// Field by field: shape kind and payload, both corners and the whole style.
bool same_element(const Element& x, const Element& y) {
    // The kinds are compared first, so the std::get calls below cannot throw on a different shape.
    if (x.shape.index() != y.shape.index() || !(x.a == y.a) || !(x.b == y.b) || !(x.style == y.style)) return false;
    if (auto* f = std::get_if<shape::Freehand>(&x.shape)) return f->points == std::get<shape::Freehand>(y.shape).points;
    if (auto* t = std::get_if<shape::Text>(&x.shape)) return t->text == std::get<shape::Text>(y.shape).text;
    if (auto* b = std::get_if<shape::Bubble>(&x.shape)) {
        const auto& o = std::get<shape::Bubble>(y.shape);
        return b->text == o.text && b->tail == o.tail;
    }
    // The remaining shapes are told apart by kind, corners and style alone.
    return true;
}

// An undo entry for the state before element `index` was added: recorded
// once it is kept, so a discarded click leaves the stacks alone.
void record_without(Editor& ed, std::size_t index) {
    // push_undo has to see the list without the element. Putting it back at the same index keeps
    // drag.target and the selection right, but a reference the caller held into the list is no
    // longer valid. The index must be in range.
    Element kept = std::move(ed.elements[index]);
    ed.elements.erase(ed.elements.begin() + std::ptrdiff_t(index));
    ed.push_undo();
    ed.elements.insert(ed.elements.begin() + std::ptrdiff_t(index), std::move(kept));
}

Shape shape_for(Tool tool, geom::PointF p) {
    switch (tool) {
        case Tool::Rect: return shape::Rect{};
        case Tool::Ellipse: return shape::Ellipse{};
        case Tool::Line: return shape::Line{};
        case Tool::Arrow: return shape::Arrow{};
        // The stroke starts with the pressed point, from which drag_step measures the distance to
        // the next one.
        case Tool::Freehand: return shape::Freehand{{p}};
        case Tool::Text: return shape::Text{};
        case Tool::Bubble: return shape::Bubble{{}, p};
        case Tool::Counter: return shape::Counter{};
        case Tool::Highlight: return shape::Highlight{};
        case Tool::Obfuscate: return shape::Obfuscate{};
        // press_step deals with these two tools before it gets here, so the Rect below is only a
        // fallback.
        case Tool::Select:
        case Tool::Crop: break;
    }
    return shape::Rect{};
}

// The tail of a Bubble drawn from a towards p: 20 px outside the corner
// where drawing began, away from the drag, per axis.
geom::PointF tail_for(geom::PointF a, geom::PointF p) { return {a.x <= p.x ? a.x - 20 : a.x + 20, a.y <= p.y ? a.y - 20 : a.y + 20}; }

void pick_step(Editor& ed, CanvasDrag& drag, geom::PointF p, float scale) {
    // The handles of the selected element come before the elements themselves, so a handle can be
    // grabbed even where another element lies over it.
    if (ed.has_selection()) {
        if (auto h = grab_handle(ed.elements[*ed.selection], p, scale)) {
            ed.interaction = Interaction::DraggingHandle;
            drag.handle_kind = h->kind;
            drag.handle_index = h->index;
            drag.target = *ed.selection;
            drag.last_pos = p;
            // No undo entry yet: drag_step makes one at the first real change, so a mere click
            // leaves the undo stack alone.
            drag.recorded = false;
            return;
        }
    }
    // One press both selects the element and starts to move it, with no second press needed.
    if (auto hit = pick(ed.elements, p, scale)) {
        ed.selection = *hit;
        ed.interaction = Interaction::Moving;
        drag.target = *hit;
        drag.last_pos = p;
        drag.recorded = false;
        return;
    }
    // A press on an empty place drops the selection and starts no drag.
    ed.selection.reset();
}

void press_step(Editor& ed, Tool tool, CanvasDrag& drag, geom::PointF p, float scale) {
    // The index is checked against the list, since it may outlast the element it was taken for.
    if (ed.text_edit && *ed.text_edit < ed.elements.size()) {
        Element& e = ed.elements[*ed.text_edit];
        if (text_of(e) && box_of(e).contains(p)) return;  // the text box keeps editing
    }
    // A press outside the box ends the typing and then still does its work for the tool.
    ed.end_text_edit();
    drag.text_open.reset();
    switch (tool) {
        case Tool::Select: return pick_step(ed, drag, p, scale);
        case Tool::Crop:
            // The frame starts empty and replaces an earlier one. As release_step drops a frame
            // that stays this small, a plain click with the Crop tool removes the crop.
            ed.crop = CropRect{p.x, p.y, p.x, p.y};
            drag.crop_anchor = p;
            ed.interaction = Interaction::Cropping;
            return;
        default: break;
    }
    Element e;
    e.shape = shape_for(tool, p);
    e.style = style_of(ed.styles, tool);
    // Both corners start at the press. Drawing moves only b, so a keeps the starting point, and b
    // may end up left of it or above it.
    e.a = e.b = p;
    const bool counter = tool == Tool::Counter;
    if (counter) {
        // A counter is 30 by 30 pixels around the press: at (100, 50) it spans (85, 35) to (115,
        // 65).
        e.a = {p.x - 15, p.y - 15};
        e.b = {p.x + 15, p.y + 15};
        ed.push_undo();  // a click makes a counter: its creation is a change
    }
    ed.elements.push_back(std::move(e));
    ed.selection = ed.elements.size() - 1;
    drag.target = ed.elements.size() - 1;
    drag.last_pos = p;
    // A counter has its undo entry already, so moving it within the same press adds no second one.
    // Other shapes get theirs in release_step, once they are kept.
    drag.recorded = counter;
    ed.interaction = counter ? Interaction::Moving : Interaction::Drawing;
}

void drag_step(Editor& ed, CanvasDrag& drag, geom::PointF p) {
    // The element may have gone since the press, so the cases that touch it check this first.
    const bool inside = drag.target < ed.elements.size();
    switch (ed.interaction) {
        case Interaction::Idle: return;
        case Interaction::Cropping: {
            const geom::PointF k = drag.crop_anchor;
            // Sorted, so that a drag up or to the left works too: anchor (50, 50) and pointer (20,
            // 80) give x 20 to 50 and y 50 to 80.
            ed.crop = CropRect{std::min(k.x, p.x), std::min(k.y, p.y), std::max(k.x, p.x), std::max(k.y, p.y)};
            return;
        }
        case Interaction::Drawing: {
            if (!inside) return;
            Element& e = ed.elements[drag.target];
            e.b = p;
            // Worked out again at each step, because the side changes with the drag's direction:
            // from (100, 100) to (200, 60) the tail is at (80, 120).
            if (auto* b = std::get_if<shape::Bubble>(&e.shape)) b->tail = tail_for(e.a, p);
            // Points less than a pixel from the last kept one are skipped. As the distance is
            // taken from the kept point, a slow stroke still adds points once it has gone far
            // enough.
            if (auto* f = std::get_if<shape::Freehand>(&e.shape))
                if (f->points.empty() || length(sub(p, f->points.back())) >= 1.0f) f->points.push_back(p);
            return;
        }
        case Interaction::Moving: {
            if (!inside) return;
            const geom::PointF d = sub(p, drag.last_pos);
            // A move without a change of place must not record an undo entry.
            if (d.x == 0 && d.y == 0) return;
            if (!drag.recorded) {
                ed.push_undo();  // the first real change records the drag
                drag.recorded = true;
            }
            // Done after push_undo, so the entry holds the element at its old place.
            translate(ed.elements[drag.target], d.x, d.y);
            drag.last_pos = p;
            return;
        }
        case Interaction::DraggingHandle: {
            if (!inside) return;
            // The change is made on a copy: it can be compared with the original first, and
            // push_undo still sees the element as it was.
            Element next = ed.elements[drag.target];
            switch (drag.handle_kind) {
                case HandleKind::LineStart: next.a = p; break;
                case HandleKind::LineEnd: next.b = p; break;
                case HandleKind::Tail:
                    if (auto* b = std::get_if<shape::Bubble>(&next.shape)) b->tail = p;
                    break;
                case HandleKind::Box: {
                    geom::BoxF box = box_of(next);
                    const int i = drag.handle_index;
                    // The indexes are those of handles(), clockwise from the top left. A corner
                    // appears in one x test and one y test, as 0 moves x0 and y0; a middle handle
                    // appears in one test only, as 1 moves just y0.
                    if (i == 0 || i == 6 || i == 7) box.x0 = p.x;
                    if (i == 2 || i == 3 || i == 4) box.x1 = p.x;
                    if (i == 0 || i == 1 || i == 2) box.y0 = p.y;
                    if (i == 4 || i == 5 || i == 6) box.y1 = p.y;
                    next.a = {box.x0, box.y0};
                    next.b = {box.x1, box.y1};
                    break;
                }
            }
            if (same_element(next, ed.elements[drag.target])) return;
            if (!drag.recorded) {
                ed.push_undo();
                drag.recorded = true;
            }
            ed.elements[drag.target] = std::move(next);
            return;
        }
    }
}

void double_click_step(Editor& ed, Tool tool, CanvasDrag& drag) {
    // The first press of the double click has already selected the element through pick_step; here
    // it only has to be one with text.
    if (tool != Tool::Select || !ed.has_selection() || !text_of(ed.elements[*ed.selection])) return;
    open_text_box(ed, drag, *ed.selection);
}

void release_step(Editor& ed, CanvasDrag& drag) {
    const Interaction old = ed.interaction;
    // Set before the switch, so that each return below leaves no drag running.
    ed.interaction = Interaction::Idle;
    const std::size_t t = drag.target;
    switch (old) {
        // Reached often, because canvas_pointer also calls this for each pointer move with the
        // button up.
        case Interaction::Idle: return;
        case Interaction::Cropping:
            // A frame narrower or lower than 2 pixels counts as a click and leaves no crop.
            if (ed.crop && (ed.crop->max_x - ed.crop->min_x < 2 || ed.crop->max_y - ed.crop->min_y < 2)) ed.crop.reset();
            return;
        case Interaction::Drawing: {
            if (t >= ed.elements.size()) return;
            Element& e = ed.elements[t];
            const float len = length(sub(e.a, e.b));
            if (text_of(e)) {
                // A click instead of a drag gets a default size, 160 by 40 for a Text and 180 by
                // 70 for a Bubble. A Bubble clicked at (100, 100) reaches to (280, 170), with its
                // tail at (80, 80).
                if (len < 3) {
                    const bool text = is<shape::Text>(e);
                    e.b = {e.a.x + (text ? 160.0f : 180.0f), e.a.y + (text ? 40.0f : 70.0f)};
                    if (auto* b = std::get_if<shape::Bubble>(&e.shape)) b->tail = {e.a.x - 20, e.a.y - 20};
                }
                // After a drag up or to the left the corners are swapped into order, a at the top
                // left.
                const geom::BoxF box = box_of(e);
                e.a = {box.x0, box.y0};
                e.b = {box.x1, box.y1};
                // From here on `e` may no longer be used, as the list has been changed; the index
                // t still holds.
                record_without(ed, t);
                open_text_box(ed, drag, t);
                // Set after open_text_box, which clears it. Otherwise the first typed letter would
                // add a second undo entry.
                drag.text_recorded = true;  // its creation is the entry
                return;
            }
            const auto* f = std::get_if<shape::Freehand>(&e.shape);
            // A stroke is judged by its points, since a closed loop ends close to where it began;
            // other shapes need 3 pixels between their corners.
            if (f ? f->points.size() < 2 : len < 3) {
                ed.elements.erase(ed.elements.begin() + std::ptrdiff_t(t));
                // The selection pointed at the element just erased. No undo entry has to be taken
                // back, as none was made while drawing.
                ed.selection.reset();
                return;
            }
            record_without(ed, t);
            return;
        }
        case Interaction::Moving:
        case Interaction::DraggingHandle: {
            // Dragged back to where it was: no step either.
            if (!drag.recorded || ed.undo.empty()) return;
            // This is the entry the drag itself made. For a newly placed counter it holds one
            // element fewer, so the size test keeps it, and the counter can still be undone.
            const UndoState& last = ed.undo.back();
            if (last.elements.size() == ed.elements.size() && t < ed.elements.size() &&
                same_element(last.elements[t], ed.elements[t]))
                ed.undo.pop_back();
            return;
        }
    }
}

}  // namespace

// The pointer leads into the element itself and is null for shapes without text; a change to the
// element list may leave it dangling.
std::string* text_of(Element& e) {
    if (auto* t = std::get_if<shape::Text>(&e.shape)) return &t->text;
    if (auto* b = std::get_if<shape::Bubble>(&e.shape)) return &b->text;
    return nullptr;
}

// [SECTION] Geometry and hit testing -------------------------------------------

geom::BoxF box_of(const Element& e) {
    // The corners a and b may come in either order; the result has x0 <= x1 and y0 <= y1.
    return {std::min(e.a.x, e.b.x), std::min(e.a.y, e.b.y), std::max(e.a.x, e.b.x), std::max(e.a.y, e.b.y)};
}

std::optional<geom::BoxF> selection_bounds(const Element& e) {
    // For a stroke a and b are just the ends of the drag, so its extent has to come from the
    // points.
    if (const auto* f = std::get_if<shape::Freehand>(&e.shape)) {
        if (f->points.empty()) return std::nullopt;
        geom::BoxF b{f->points[0].x, f->points[0].y, f->points[0].x, f->points[0].y};
        for (const geom::PointF& p : f->points) b = with_point(b, p);
        return b;
    }
    geom::BoxF b = box_of(e);
    // The bounds take in the tail, while box_of leaves it out, so the resize handles stay on the
    // bubble's box.
    if (const auto* bubble = std::get_if<shape::Bubble>(&e.shape)) b = with_point(b, bubble->tail);
    return b;
}

Handles handles(const Element& e) {
    Handles h;
    // A Bubble has the most handles, eight on its box and one for the tail, so the items must have
    // room for nine.
    auto add = [&](HandleKind kind, std::uint8_t index, geom::PointF pos) { h.items[h.count++] = Handle{kind, index, pos}; };
    if (is<shape::Line>(e) || is<shape::Arrow>(e)) {
        add(HandleKind::LineStart, 0, e.a);
        add(HandleKind::LineEnd, 0, e.b);
        return h;
    }
    // A stroke has no handles: it can be moved but not resized.
    if (is<shape::Freehand>(e)) return h;
    const geom::BoxF b = box_of(e);
    const float mx = (b.x0 + b.x1) / 2, my = (b.y0 + b.y1) / 2;
    // Clockwise from the top left, corners at even indexes and side middles at odd ones. drag_step
    // picks the sides to move by these numbers, so the order must change in both places together.
    const geom::PointF corners[8] = {{b.x0, b.y0}, {mx, b.y0}, {b.x1, b.y0}, {b.x1, my},
                               {b.x1, b.y1}, {mx, b.y1}, {b.x0, b.y1}, {b.x0, my}};
    for (std::uint8_t i = 0; i < 8; ++i) add(HandleKind::Box, i, corners[i]);
    if (const auto* bubble = std::get_if<shape::Bubble>(&e.shape)) add(HandleKind::Tail, 0, bubble->tail);
    return h;
}

float distance_to_segment(geom::PointF p, geom::PointF a, geom::PointF b) {
    const geom::PointF ab = sub(b, a), ap = sub(p, a);
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    // When both ends nearly coincide, the division below would be by almost zero; the distance to
    // one end is enough.
    if (len2 < 1e-6f) return length(ap);
    // The clamp keeps the nearest point on the segment. For a (0, 0), b (10, 0) and p (13, 4), t
    // is 1.3 and becomes 1, so the distance is 5, measured to b.
    const float t = std::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0f, 1.0f);
    return length(sub(p, {a.x + ab.x * t, a.y + ab.y * t}));
}

bool hits(const Element& e, geom::PointF p, float scale) {
    // Four points on the screen at any zoom, plus half the stroke: at scale 2 with thickness 6
    // that is 2 + 3 = 5 picture pixels. The scale must not be zero, which canvas_pointer sees to.
    const float tol = 4.0f / scale + e.style.thickness / 2;
    if (is<shape::Line>(e) || is<shape::Arrow>(e)) return distance_to_segment(p, e.a, e.b) <= tol;
    if (const auto* f = std::get_if<shape::Freehand>(&e.shape)) {
        if (f->points.empty()) return false;
        // Tested by itself, because a stroke of a single point has no segment for the loop below.
        if (length(sub(p, f->points[0])) <= tol) return true;
        for (std::size_t i = 1; i < f->points.size(); ++i)
            if (distance_to_segment(p, f->points[i - 1], f->points[i]) <= tol) return true;
        return false;
    }
    geom::BoxF b = box_of(e);
    if (is<shape::Ellipse>(e)) {
        b = grown(b, tol);
        const float hx = (b.x1 - b.x0) / 2, hy = (b.y1 - b.y0) / 2;
        // Written as a negation so that NaN is turned away too, before the division by the half
        // axes.
        if (!(hx > 0) || !(hy > 0)) return false;
        const float u = (p.x - (b.x0 + hx)) / hx, v = (p.y - (b.y0 + hy)) / hy;
        // The offset from the centre in half axes: up to 1 lies inside, so the whole area of the
        // ellipse can be picked, not just its outline.
        return u * u + v * v <= 1;
    }
    // A bubble is hit anywhere in the rectangle around its box and tail, even in the empty corners
    // beside the tail.
    if (const auto* bubble = std::get_if<shape::Bubble>(&e.shape)) b = with_point(b, bubble->tail);
    return grown(b, tol).contains(p);
}

std::optional<std::size_t> pick(std::span<const Element> list, geom::PointF p, float scale) {
    // Runs from the back, so where elements overlap the one later in the list wins. The test
    // before the decrement also copes with an empty list.
    for (std::size_t i = list.size(); i-- > 0;)
        if (hits(list[i], p, scale)) return i;
    return std::nullopt;
}

std::optional<Handle> grab_handle(const Element& e, geom::PointF p, float scale) {
    // The first handle in reach wins, in the order of handles(): on a tiny box the top left corner
    // comes before the others, and a bubble's tail comes last.
    for (const Handle& h : handles(e))
        if (length(sub(p, h.pos)) <= 6.0f / scale) return h;
    return std::nullopt;
}

// [SECTION] The pointer state machine ------------------------------------------

void open_text_box(Editor& ed, CanvasDrag& drag, std::size_t index) {
    // An index out of range or a shape without text leaves the editor and the drag as they were.
    if (index >= ed.elements.size()) return;
    const std::string* text = text_of(ed.elements[index]);
    if (!text) return;
    ed.text_edit = index;
    ed.text_focus = true;
    drag.text_open = index;
    // text_changed compares with this copy and puts it into the undo entry.
    drag.text_before = *text;
    drag.text_recorded = false;
}

void text_changed(Editor& ed, CanvasDrag& drag, std::size_t index) {
    if (index >= ed.elements.size()) return;
    std::string* text = text_of(ed.elements[index]);
    if (!text) return;
    // Only the first real change since the box opened makes an entry. Typing "cat" into "cart" and
    // on to "carts" leaves one entry, which holds "cat".
    if (drag.text_open == index && !drag.text_recorded && *text != drag.text_before) {
        // The entry holds the text as it was when the box opened.
        std::swap(*text, drag.text_before);
        ed.push_undo();
        // Puts the typed text back in the element and the opening text back in text_before.
        std::swap(*text, drag.text_before);
        drag.text_recorded = true;
    }
    // Reached by later changes too, which make no undo entry of their own.
    ed.mark_edited();
}

void canvas_pointer(Editor& ed, Tool tool, CanvasDrag& drag, const CanvasInput& input) {
    if (drag.text_open && ed.text_edit != drag.text_open) drag.text_open.reset();  // closed elsewhere
    // hits and grab_handle divide by the scale, so zero, negative, infinite and NaN values are
    // replaced by 1.
    const float scale = input.scale > 0 && std::isfinite(input.scale) ? input.scale : 1.0f;
    for (const CanvasEvent& ev : input.events) {
        // Needed for a press and a double click only. A drag goes on outside the canvas, and a
        // release ends it wherever the pointer is.
        const bool usable = input.hovered && ev.over_canvas && ev.pos.has_value();
        switch (ev.step) {
            case PointerStep::Press:
                if (usable) press_step(ed, tool, drag, *ev.pos, scale);
                break;
            case PointerStep::Move:
                // A release that missed the window: the move with the button
                // up ends the drag as that release would have.
                if (!ev.primary_held) release_step(ed, drag);
                else if (ev.pos) drag_step(ed, drag, *ev.pos);
                break;
            case PointerStep::Release:
                if (usable && ev.clicks == 2) double_click_step(ed, tool, drag);
                // Not tied to `usable`, or a button let go outside the canvas would leave the drag
                // running.
                release_step(ed, drag);
                break;
        }
    }
}

}  // namespace editor
