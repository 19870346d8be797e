#pragma once
// The canvas without the toolkit: hit testing, the handles of an element and
// the pointer state machine that draws, picks, moves and resizes. Everything
// is in picture pixels; `scale` is screen points per picture pixel. The
// screen (canvas_ui.cpp) turns the frame's input into CanvasInput and paints.
//
// [SECTION] Geometry and hit testing
// [SECTION] The pointer state machine

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editor/text_box.h"
#include "render/element.h"

struct Editor;

namespace editor {

// [SECTION] Geometry and hit testing -------------------------------------------

// The text of a Text or Bubble, else null.
std::string* text_of(Element& e);

// The per-axis minimum and maximum of `a` and `b`.
geom::BoxF box_of(const Element& e);
// What the selection frame surrounds: the box, with a Bubble's tail; a
// Freehand's points instead (none: nothing).
std::optional<geom::BoxF> selection_bounds(const Element& e);

enum class HandleKind : std::uint8_t { Box = 0, LineStart = 1, LineEnd = 2, Tail = 3 };

struct Handle {
    HandleKind kind = HandleKind::Box;
    std::uint8_t index = 0;  // 0 .. 7 for box handles
    geom::PointF pos;
    friend bool operator==(const Handle&, const Handle&) = default;
};

// At most nine grips, without allocating.
struct Handles {
    std::array<Handle, 9> items{};
    std::size_t count = 0;
    const Handle* begin() const { return items.data(); }
    const Handle* end() const { return items.data() + count; }
    std::size_t size() const { return count; }
    const Handle& operator[](std::size_t i) const { return items[i]; }
};

// The grips of an element, in the order they are tried: Line and Arrow
// their two ends; Freehand none; other shapes the eight box handles from the
// top-left corner clockwise, a Bubble then its tail.
Handles handles(const Element& e);

// Distance from p to the segment a .. b (a segment shorter than 1e-3 px
// counts as its point a).
float distance_to_segment(geom::PointF p, geom::PointF a, geom::PointF b);

// Whether p picks the element: within 4 screen points plus half its line
// width of what it draws.
bool hits(const Element& e, geom::PointF p, float scale);
// The topmost element p picks.
std::optional<std::size_t> pick(std::span<const Element> list, geom::PointF p, float scale);
// The first handle of `e` within 6 screen points of p.
std::optional<Handle> grab_handle(const Element& e, geom::PointF p, float scale);

// [SECTION] The pointer state machine ------------------------------------------

// What the primary button's drag keeps between frames (with the Editor's
// `interaction`).
struct CanvasDrag {
    std::size_t target = 0;  // element drawn, moved or resized
    geom::PointF last_pos;   // at the press, then at the last move step
    HandleKind handle_kind = HandleKind::Box;
    std::uint8_t handle_index = 0;
    geom::PointF crop_anchor;
    bool recorded = false;    // this drag has its undo entry
    // The text box opened on an existing element: its text then, recorded
    // as an undo entry only when it changes.
    std::optional<std::size_t> text_open;
    std::string text_before;
    bool text_recorded = false;
    std::optional<std::size_t> text_shown;  // the element the text box showed last pass
    bool caret_to_end = false;               // put the text box's caret at the end when it activates
    int focus_wait = 0;                      // frames the text box has waited for the focus it asked for
    bool box_active = false;                 // the text box held the keys at the end of the last pass
    bool keys_lent = false;                  // another widget took them; they come back when it lets go
    bool caret_kept = false;                 // put the caret back where it stood when they come back
    // The text box's caret, the other end of its selection and its own
    // undo steps: byte offsets into the element's text.
    BoxEdit box;
    bool text_selecting = false;  // the primary button, pressed in the text box, is still down
};

enum class PointerStep : std::uint8_t { Press, Move, Release };

// One primary-button event of the frame (other buttons are not given).
struct CanvasEvent {
    PointerStep step = PointerStep::Move;
    std::optional<geom::PointF> pos;  // picture pixels; none when the pointer is not known
    int clicks = 1;             // of a release: 2 completes a double click
    bool over_canvas = true;    // inside the canvas's rectangle
    bool primary_held = true;   // of a move: the primary button is down
};

struct CanvasInput {
    std::span<const CanvasEvent> events;  // in arrival order
    bool hovered = false;                 // nothing of the toolkit lies over the canvas
    float scale = 1.0f;
};

// Runs the press, drag, double-click and release steps for every event in
// order, at that event's position.
void canvas_pointer(Editor& ed, Tool tool, CanvasDrag& drag, const CanvasInput& input);

// The text box's edit of element `index` changed its text this frame.
void text_changed(Editor& ed, CanvasDrag& drag, std::size_t index);

// Opens the text box on element `index` (after the editor's own bookkeeping
// closed any other): focus on the next pass; its first change records undo.
void open_text_box(Editor& ed, CanvasDrag& drag, std::size_t index);

}  // namespace editor
