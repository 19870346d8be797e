// The image view in the window: each frame it fits or zooms, brings the
// picture texture in step with the effect elements (a worker result, a patch
// of the rectangle an effect drag changed, or a whole upload) and shows the
// canvas over it in a scroll area.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "editor/canvas.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/image_view.h"
#include "gui/gui.h"
#include "render/render.h"
#include "ui/look.h"

namespace editor {

bool filters_worker(EditorView& view) {
    if (view.filters) return true;
    if (std::optional<FiltersWorker> w = FiltersWorker::start()) view.filters.emplace(std::move(*w));
    return view.filters.has_value();
}

namespace {

bool texture_holds(const EditorView& view, std::uint32_t w, std::uint32_t h) {
    return view.texture && view.texture->width() == w && view.texture->height() == h;
}

// What one frame works with.
struct Frame {
    std::string key;
    std::uint32_t limit = 1;  // the maximum texture side, at least 1
    std::uint32_t w = 0, h = 0;
    bool busy = false;
    double now = 0;
    std::optional<std::size_t> effect;     // the effect element under interaction
    std::optional<geom::PixelRect> rect;  // its new rectangle, when usable
    bool full_size() const { return limit >= w && limit >= h; }
};

void apply_worker_result(Editor& ed, EditorView& view, const Frame& f) {
    if (!view.filters) return;
    std::optional<render::FilterResult> r = view.filters->newest();
    if (!r) return;
    ResultTarget t{picture_id(ed.image), ed.revision, f.w, f.h, f.busy, std::nullopt};
    if (view.texture) t.texture_size = geom::Vec2{float(view.texture->width()), float(view.texture->height())};
    if (!result_applies(*r, t)) return;
    if (!r->premultiplied) {
        ed.preview_patch.reset();
        ed.job_key.clear();
        return;
    }
    const Image& px = *r->premultiplied;
    view.texture->update(std::uint32_t(r->area.x), std::uint32_t(r->area.y), px.width, px.height, px.pixels.data(),
                         gui::Alpha::Premultiplied);
    ed.preview_patch = PreviewPatch{r->patch, std::size_t(r->index), r->image_id};
    view.texture_key.clear();
    view.patch_key = std::move(r->key);
    ed.job_key.clear();
    ++ed.revision;
}

enum class PatchOutcome { Done, FullPath };

// The patch path; FullPath when a precondition fails or the preview gave nothing.
PatchOutcome patch(Editor& ed, EditorView& view, const Frame& f) {
    if (!f.busy || !f.full_size() || !texture_holds(view, f.w, f.h) || !f.effect || !f.rect || !ed.preview_patch ||
        ed.preview_patch->index != *f.effect || ed.preview_patch->image_id != picture_id(ed.image))
        return PatchOutcome::FullPath;
    const geom::PixelRect u = union_rect(ed.preview_patch->rect, *f.rect);
    if (rect_area(u) > kSyncPatchLimit && filters_worker(view)) {
        if (f.key != ed.job_key) {
            ed.job_key = f.key;
            view.filters->submit(render::FilterJob{clone_elements(ed.elements), f.key, ed.image, u, *f.effect, *f.rect,
                                                   ed.revision, ed.opaque});
        }
        gui::request_repaint();  // until the result arrives
        return PatchOutcome::Done;
    }
    if (f.now - view.preview_time < kPreviewInterval) {
        gui::request_repaint_after(kPreviewInterval - (f.now - view.preview_time));
        return PatchOutcome::Done;
    }
    view.preview_time = f.now;
    // On this thread alone: starting helper threads for at most 150 000
    // pixels costs more than the work (6–8 ms against 0.4 ms for a
    // pixelation on a loaded machine).
    std::optional<render::EffectPatch> p = render::effects_preview(ed.image, ed.elements, u, 1);
    if (!p) {
        ed.preview_patch.reset();
        ed.job_key.clear();
        return PatchOutcome::FullPath;
    }
    // Pictures are straight; the layer converts once.
    view.texture->update(std::uint32_t(p->region.x), std::uint32_t(p->region.y), p->straight.width,
                         p->straight.height, p->straight.pixels.data(), gui::Alpha::Straight);
    ed.preview_patch = PreviewPatch{*f.rect, *f.effect, picture_id(ed.image)};
    view.texture_key.clear();
    view.patch_key = f.key;
    ++ed.revision;
    ed.job_key.clear();
    return PatchOutcome::Done;
}

void full_upload(Editor& ed, EditorView& view, const Frame& f) {
    if (f.busy && view.texture && f.now - view.preview_time < kPreviewInterval) {
        gui::request_repaint_after(kPreviewInterval - (f.now - view.preview_time));
        return;
    }
    view.preview_time = f.now;
    view.texture_key = f.key;
    view.patch_key.clear();
    ed.job_key.clear();
    ++ed.revision;
    if (f.busy && f.full_size() && f.effect && f.rect) ed.preview_patch = PreviewPatch{*f.rect, *f.effect, picture_id(ed.image)};
    else ed.preview_patch.reset();

    SharedImage shown = render::apply_effects(ed.image, ed.elements);
    if (!f.full_size()) {
        const double s = double(f.limit) / double(std::max(f.w, f.h));
        const auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(1, std::uint32_t(std::lround(v * s))); };
        shown = render::resized(*shown, side(f.w), side(f.h));
    }
    if (view.texture && view.texture->width() == shown->width && view.texture->height() == shown->height)
        view.texture->update(0, 0, shown->width, shown->height, shown->pixels.data(), gui::Alpha::Straight);
    else
        view.texture.emplace(shown->width, shown->height, shown->pixels.data(), gui::Alpha::Straight);
}

}  // namespace

void image_view(Editor& ed, EditorView& view) {
    if (!ed.image || ed.image->width == 0 || ed.image->height == 0) return;
    // Look.
    const ui::Palette& pal = ui::palette();
    const gui::ViewportInfo info = gui::viewport_info(gui::kMainViewport);
    const float ppp = std::max(info.pixels_per_point, 0.01f);
    Frame f;
    f.w = ed.image->width, f.h = ed.image->height;
    const geom::Vec2 picture{float(f.w), float(f.h)};
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 at = ImGui::GetCursorScreenPos();

    // Fit: follows the window until it has the editor's size.
    fit_step(view, {picture, {avail.x, avail.y}, ppp, info.inner_size, info.monitor_size});

    // Zoom gesture.
    f.now = ImGui::GetTime();
    const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                      ImGui::IsMouseHoveringRect(at, ImVec2(at.x + avail.x, at.y + avail.y));
    const gui::FrameInput& in = gui::frame_input();
    const bool stepped = zoom_gesture(view, gui::zoom_factor(in), gui::zoom_time(in), over);

    // Key.
    f.limit = std::max(gui::max_texture_side(), 1u);
    f.key = preview_key(picture_id(ed.image), f.limit, ed.elements);
    f.busy = ed.interaction != Interaction::Idle || ed.effect_drag;
    f.effect = previewed_effect(ed, view.canvas.target);
    if (f.effect) f.rect = patch_rect(ed.elements[*f.effect], f.w, f.h);

    apply_worker_result(ed, view, f);

    const bool up_to_date = view.texture && (f.key == view.texture_key || (f.busy && f.key == view.patch_key));
    // A hidden window paints nothing: its picture goes up when it is shown
    // (the texture is given back while no window is shown).
    if (!up_to_date && info.visible && patch(ed, view, f) == PatchOutcome::FullPath) full_upload(ed, view, f);
    // Drawn smaller than it is, the texture samples its reduced copies: one
    // sample a screen pixel would catch some of a picture's thin lines and
    // miss others (moiré). Patches keep the copies current.
    if (view.texture) view.texture->use_mipmaps(view.zoom * float(f.w) / float(std::max(view.texture->width(), 1u)));

    // Show.
    CanvasView cv;
    cv.scale = view.zoom / ppp;
    cv.display_size = {picture.x * cv.scale, picture.y * cv.scale};
    cv.palette = &pal;
    cv.editor = &ed;
    cv.view = &view;
    const geom::Vec2 visible = view.visible.value_or(geom::Vec2{avail.x, avail.y});
    cv.layout = canvas_layout(visible, cv.scale, picture, ed.elements);
    // Ctrl+wheel keeps the picture point under the pointer, the zoom keys and
    // buttons the view's centre; a canvas grown for an element keeps the
    // picture where it is.
    const auto same_size = [](geom::Vec2 a, geom::Vec2 b) { return std::fabs(a.x - b.x) <= 0.5f && std::fabs(a.y - b.y) <= 0.5f; };
    if (view.scroll_back && (stepped || cv.scale != view.scroll_back->scale)) view.scroll_back.reset();
    if (view.scroll_back && same_size(visible, view.scroll_back->visible)) {
        // Back at the size it was left at: the scroll it was left with.
        ImGui::SetNextWindowScroll(ImVec2(view.scroll_back->scroll.x, view.scroll_back->scroll.y));
        view.scroll_back.reset();
    } else if (view.shown_scale > 0 &&
               (cv.scale != view.shown_scale || cv.layout.offset.x != view.shown_layout.offset.x ||
                cv.layout.offset.y != view.shown_layout.offset.y)) {
        geom::Vec2 anchor{visible.x / 2, visible.y / 2};
        const ImVec2 mouse = ImGui::GetMousePos();
        if (stepped && ImGui::IsMousePosValid(&mouse)) anchor = {mouse.x - at.x, mouse.y - at.y};
        const geom::Vec2 s =
            anchored_scroll(view.shown_scroll, anchor, view.shown_layout, view.shown_scale, cv.layout, cv.scale, visible);
        ImGui::SetNextWindowScroll(ImVec2(s.x, s.y));
    }
    ImGui::SetNextWindowContentSize(ImVec2(cv.layout.size.x, cv.layout.size.y));
    if (ImGui::BeginChild("##image-view", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        const ImRect inner = ImGui::GetCurrentWindow()->InnerRect;
        view.visible = geom::Vec2{inner.GetWidth(), inner.GetHeight()};
        // This frame was laid out for last frame's area. After a resize, or
        // with scroll bars come or gone, one more frame lays it out for this
        // one; else the picture stood off centre until the next event (7
        // points once the window had grown to the editor's size).
        if (view.visible->x != visible.x || view.visible->y != visible.y) gui::request_repaint();
        // Settled at the editor's size, and still another size than the one it
        // was left at: the scroll it was left with does not fit any more.
        else if (view.scroll_back && !fit_continues(info.inner_size, info.monitor_size)) view.scroll_back.reset();
        view.shown_scroll = {ImGui::GetScrollX(), ImGui::GetScrollY()};
        canvas_shim(cv)();
    }
    ImGui::EndChild();
    view.shown_scale = cv.scale;
    view.shown_layout = cv.layout;
}

}  // namespace editor
