#pragma once
// The selection rules of the cover, without any toolkit: the drag state
// machine, the corner handles, the axis lock, picking a window or a monitor,
// and the geometry (in points) of the toolbar and the magnifier lens.
//
// Desktop coordinates are signed 32-bit pixels, the space of a capture.
// The namespace is `selection`: a namespace named after the POSIX select()
// function cannot live beside <sys/select.h>.
//
// [SECTION] Modes and records
// [SECTION] Dragging
// [SECTION] Pointer
// [SECTION] Picking
// [SECTION] Toolbar and lens geometry

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "geom/geom.h"

// [SECTION] Modes and records -------------------------------------------------

enum class CoverMode : std::uint8_t { Region = 0, Window = 1, Screen = 2 };

enum class DragKind : std::uint8_t {
    TopLeft = 0,      // resizing by a handle
    TopRight = 1,
    BottomLeft = 2,
    BottomRight = 3,
    None = 4,         // nothing selected
    Drawing = 5,      // a new selection from the anchor to the cursor
    Settled = 254,    // a selection is settled
    Moving = 255,     // moving the selection
};

enum class AxisLock : std::uint8_t { Off = 0, Pending = 1, Horizontal = 2, Vertical = 3 };

// What a toolbar button asks for.
enum class FinishAction : std::uint8_t { Cancel = 0, Edit = 1, Save = 2, Confirm = 3, None = 255 };

namespace selection {

struct Point {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Drag {
    std::int32_t start_x = 0, start_y = 0;  // cursor when the gesture began, or the anchor
    DragKind kind = DragKind::None;
    geom::Rect32 start_rect;  // the selection when the gesture began
    geom::Rect32 rect;  // the current selection
    friend bool operator==(const Drag&, const Drag&) = default;
};

// Whether the kind carries a selection in `rect` (handles, settled, moving).
bool has_selection(DragKind kind);

// [SECTION] Dragging ----------------------------------------------------------

// The rectangle spanned by two pixels, both included.
geom::Rect32 span_rect(Point a, Point b);

// The drag updated for the cursor at (x, y): moves or resizes; other kinds
// come back unchanged. Bounds must not have a negative size.
Drag drag_selection(Drag drag, std::int32_t x, std::int32_t y, geom::Rect32 bounds);

// The selection of the moment: the preset one when present, else by kind
// (none for None, anchor to cursor while drawing, else `rect`).
std::optional<geom::Rect32> current_selection(const Drag& drag, Point cursor, const std::optional<geom::Rect32>& preset);

// The kind a primary press at the cursor starts: a near corner handle, a
// move inside the selection, else a new selection.
DragKind press_kind(const Drag& drag, Point cursor);
// The drag after a primary press at the cursor.
Drag press(const Drag& drag, Point cursor);
// The drag after the primary button was released at the cursor.
Drag release(const Drag& drag, Point cursor, geom::Rect32 bounds);

// [SECTION] Pointer -----------------------------------------------------------

struct AxisResult {
    AxisLock lock = AxisLock::Off;
    Point pointer;
    friend bool operator==(const AxisResult&, const AxisResult&) = default;
};
// The pointer p after the axis lock, given the previous pointer.
AxisResult apply_axis_lock(AxisLock lock, Point previous, Point p);
// Shift held or released while the window has the keyboard focus.
AxisLock shift_change(AxisLock lock, bool shift_held);

Point clamp_to(Point p, geom::Rect32 bounds);  // into [x, x + width − 1] × [y, y + height − 1]
bool contains(const geom::Rect32& r, Point p);  // half-open
// The centre by integer division towards zero.
Point centre(const geom::Rect32& r);
// Rounded to the nearest integer (halves away from zero), saturated to the
// 32-bit range; not-a-number gives 0.
std::int32_t round_saturate(double v);

// [SECTION] Picking -----------------------------------------------------------

// The first window (topmost first) holding p.
const geom::WindowInfo* window_at(std::span<const geom::WindowInfo> windows, Point p);
// The monitor holding p, else the nearest; none without monitors.
std::optional<std::size_t> monitor_at(std::span<const geom::MonitorInfo> monitors, Point p);
geom::Rect32 monitor_rect(const geom::MonitorInfo& m);

struct Target {
    geom::Rect32 rect;
    std::string title;
};
// Window mode: the window under the cursor; Screen mode: the monitor under it,
// titled with the topmost window there, else `screen_title`. Region: none.
// Windows topmost first, as a capture lists them.
std::optional<Target> pick_target(std::span<const geom::WindowInfo> windows, std::span<const geom::MonitorInfo> monitors,
                                  CoverMode mode, Point cursor, const std::string& screen_title);
// The title of a region: the topmost window holding its centre, else `fallback`.
std::string region_title(std::span<const geom::WindowInfo> windows, const geom::Rect32& rect, const std::string& fallback);

// [SECTION] Toolbar and lens geometry -----------------------------------------

struct Box {  // points, minimum and maximum corners
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    friend bool operator==(const Box&, const Box&) = default;
};

struct ToolbarLayout {
    Box bar;
    Box buttons[3];
    Box separator;
    Box wide;
};
// The mode bar of a window (points), `width` wide: centred at the top.
Box mode_bar_box(float width, const Box& window);

// The toolbar for a selection and a window (points), given the widths of the
// confirm text and of the key-cap text: under the selection when there is
// room, else over it. Where that lies on `keep_out` (the mode bar), the bar
// goes below or above the selection, inside it along its bottom, or under
// `keep_out`, the first of these in the window and clear of it.
ToolbarLayout layout_toolbar(float confirm_width, float enter_width, const Box& selection, const Box& window,
                             const std::optional<Box>& keep_out = std::nullopt);
FinishAction toolbar_hit(const ToolbarLayout& layout, float x, float y);

// Where the size and position labels go together, `width` × `height`
// points: over the selection's left edge, under it when there is no room
// above, inside along its top when there is room for neither (a whole
// monitor), always within the window. Where that lies on a `keep_out` box
// (the toolbar, the mode bar), they go to the first of those places, or
// else the place under or over a keep-out box nearest the selection's top,
// that is in the window and clear of them all.
Box place_size_labels(float width, float height, const Box& selection, const Box& window,
                      std::span<const Box> keep_out = {});

// The lens side in desktop pixels for a monitor: a fifth of its smaller side,
// down to a multiple of 4.
std::int32_t lens_size(std::int32_t width, std::int32_t height);

// What the lens must keep clear of besides the selection: the toolbar, with
// the caption under the lens counted as part of it (desktop pixels).
struct LensKeepOut {
    geom::Rect32 toolbar;
    std::int32_t caption_width = 0, caption_height = 0;  // centred under the lens
};
// The lens square's top-left corner: the first quadrant around the cursor
// that lies on the monitor, avoiding the selection when it can. With a
// toolbar the lens never covers it where a place on the monitor allows:
// when every quadrant would, it goes above or below the toolbar.
Point lens_place(Point cursor, std::int32_t size, const geom::Rect32& monitor, const std::optional<geom::Rect32>& selection,
                 const std::optional<LensKeepOut>& keep_out = std::nullopt);

}  // namespace selection
