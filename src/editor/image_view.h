#pragma once
// The image view: the picture with its effects as the editor's texture, kept
// in step with the element list by whole uploads and by patches of the
// rectangle an effect drag changed (small ones at once, large ones by the
// editor's worker), the fit and the zoom gesture, and the canvas on top.
//
// [SECTION] Rules (pure, tested without a window)
// [SECTION] The worker handle
// [SECTION] The view

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "geom/geom.h"
#include "render/effects_preview.h"

struct Editor;
struct EditorView;

namespace editor {

// [SECTION] Rules (pure, tested without a window) -----------------------------

// Patches above this many pixels go to the worker.
inline constexpr long long kSyncPatchLimit = 150000;
// Seconds between synchronous patches or whole renders while busy.
inline constexpr double kPreviewInterval = 0.06;
// Seconds between two zoom gesture steps.
inline constexpr double kZoomGestureInterval = 0.1;

// The editor's window size for a monitor of that size (points): 90 % of it,
// within 900 x 600 and 1200 x 760.
geom::Vec2 window_size(std::optional<geom::Vec2> monitor);
// The fitted zoom: the whole picture inside the view with 12 points round
// it, never above actual size; as small as that takes (a very long picture
// goes below 5 %), down to one pixel for its longer side.
float fit_zoom(geom::Vec2 picture, geom::Vec2 avail, float pixels_per_point);
// Fitting goes on until the window has the editor's size (within 1 point).
bool fit_continues(geom::Vec2 window_content, std::optional<geom::Vec2> monitor);
// The frame's fit: while fitting, and once more whenever the view's area
// changed (the window resized, a panel opened or closed beside it) while the
// zoom is still the fitted one, so a fitted picture stays whole in view.
// It also notes the fit zoom of this area, the floor of zooming out.
struct FitFrame {
    geom::Vec2 picture, avail;
    float pixels_per_point = 1;
    geom::Vec2 window_content;
    std::optional<geom::Vec2> monitor;
};
void fit_step(EditorView& view, const FitFrame& f);

// The zoom commands' steps (commands.cpp). Zooming out stops at the
// smaller of the lowest step and the view's fit zoom, and the fit zoom
// itself is one step when it lies below the lowest.
void zoom_in(EditorView& view);
void zoom_out(EditorView& view);
// One gesture step when the factor says so, the interval has passed and the
// pointer is over the view; true when a step was taken. `time`: when the
// gesture's input was made (the toolkit's input clock), so a burst a slow
// frame reads late stays one burst.
bool zoom_gesture(EditorView& view, float factor, double time, bool pointer_over);

// Where the canvas lies in the scroll area: its size and the picture's
// top-left corner in it, points. At least the visible area; the picture and
// every element with 12 points round them, so whatever lies beyond the
// picture can be scrolled to; the picture centred where there is room.
struct CanvasLayout {
    geom::Vec2 size;
    geom::Vec2 offset;
};
CanvasLayout canvas_layout(geom::Vec2 visible, float scale, geom::Vec2 picture, const std::vector<Element>& elements);

// The scroll that keeps the picture point under `anchor` (a point of the
// visible area) where it is when the layout and scale change, within the
// new scroll range.
geom::Vec2 anchored_scroll(geom::Vec2 scroll, geom::Vec2 anchor, const CanvasLayout& before, float scale_before,
                          const CanvasLayout& after, float scale_after, geom::Vec2 visible);

// Picture identity, texture limit (at least 1) and the effect elements' text.
std::string preview_key(std::uint64_t image_id, std::uint32_t max_texture_side, const std::vector<Element>& elements);

// Index of the effect element a patch is made for, when there is one.
std::optional<std::size_t> previewed_effect(const Editor& ed, std::size_t target);
// The element's box in whole pixels, clamped to the picture; none when empty.
std::optional<geom::PixelRect> patch_rect(const Element& e, std::uint32_t width, std::uint32_t height);
geom::PixelRect union_rect(const geom::PixelRect& a, const geom::PixelRect& b);
long long rect_area(const geom::PixelRect& r);

struct ResultTarget {
    std::uint64_t image_id = 0;
    std::uint64_t revision = 0;
    std::uint32_t width = 0, height = 0;  // the picture's
    bool busy = false;
    std::optional<geom::Vec2> texture_size;  // none: no texture
};
// Whether a worker result may be written into the texture now.
bool result_applies(const render::FilterResult& r, const ResultTarget& t);

// [SECTION] The worker handle ---------------------------------------------------

// The editor's "orvanta-filters" thread; dropping it stops and joins it (a
// job in progress is finished first).
class FiltersWorker {
public:
    // None when the thread cannot be started.
    static std::optional<FiltersWorker> start();
    FiltersWorker(FiltersWorker&&) noexcept = default;
    FiltersWorker& operator=(FiltersWorker&&) = delete;
    ~FiltersWorker();

    void submit(render::FilterJob job) { m_slot->submit(std::move(job)); }
    // The newest waiting result; earlier ones are dropped unseen.
    std::optional<render::FilterResult> newest();

private:
    FiltersWorker() = default;
    std::unique_ptr<render::FilterSlot> m_slot;
    Receiver<render::FilterResult> m_results;
    std::thread m_thread;
};

// Whether the view has its worker; starts it on first need. False when the
// thread cannot be started (the next need tries again).
bool filters_worker(EditorView& view);

// [SECTION] The view --------------------------------------------------------------

// The whole view for one frame, in the space left in the current window:
// fit and zoom gesture, the texture brought up to date (worker result,
// patch or whole upload), then the scroll area with the canvas. UI thread.
void image_view(Editor& ed, EditorView& view);

}  // namespace editor
