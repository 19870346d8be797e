// The cover windows: textures, the pass over every monitor's window, the
// reveal of windows once painted, the input of each window, and the hidden
// frame that readies the windows before the first session.
//
// [SECTION] Textures
// [SECTION] Passes and the poisoned session
// [SECTION] Input of one window
// [SECTION] Warming the windows
#include <chrono>
#include <cstdio>
#include <exception>

#include <imgui.h>
#include <imgui_internal.h>

#include "capture/capture.h"
#include "capture/compose.h"
#include "i18n/i18n.h"
#include "overlay/overlay.h"
#include "overlay/overlay_detail.h"
#include "overlay/overlay_ui.h"
#include "core/timing.h"

namespace overlay {

using selection::Box;

// [SECTION] Textures ------------------------------------------------------------

gui::Texture picture_texture(const CoverState& c, SharedImage picture) {
    // The covers draw the grab where it lies; a GL window needs its copy.
    if (!c.in_gl_window) return gui::Texture::in_memory(std::move(picture), gui::Filter::Nearest);
    if (!picture) return {};
    return gui::Texture(picture->width, picture->height, picture->pixels.data(), gui::Alpha::Straight,
                        gui::Filter::Nearest);
}

void upload_textures(CoverState& c) {
    if (!c.windows.empty()) return;
    const Snapshot& s = c.snapshot;
    for (std::size_t i = 0; i < s.monitors.size(); ++i) {
        const geom::MonitorInfo& m = s.monitors[i];
        const std::uint32_t w = std::uint32_t(std::max(m.width, 1)), h = std::uint32_t(std::max(m.height, 1));
        SharedImage pic = i < s.images.size() ? s.images[i] : nullptr;
        if (!pic || pic->width != w || pic->height != h || pic->pixels.size() < std::size_t(w) * h * 4) {
            auto composed = capture::compose_region(s, selection::monitor_rect(m), false);
            if (!composed) continue;
            pic = share(std::move(*composed));
        }
        CoverWindow cw;
        cw.texture = picture_texture(c, std::move(pic));
        cw.title = "Orvanta zone " + std::to_string(i);
        cw.monitor = m;
        cw.monitor_index = i;
        c.windows.push_back(std::move(cw));
    }
    if (s.pointer_picture) {
        const Image& p = s.pointer_picture->picture;
        if (p.width > 0 && p.height > 0 && p.pixels.size() >= std::size_t(p.width) * p.height * 4)
            c.pointer_texture = picture_texture(c, share(p));
    }
}

// [SECTION] Passes and the poisoned session --------------------------------------

namespace {

// Runs `body`; a failure poisons the session and closes what the failed pass
// left open in the current toolkit context, so that its frame still ends.
template <typename F>
bool guarded(CoverSession& session, F&& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cover: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "cover: unexpected failure\n");
    }
    session.poison_locked();
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    return false;
}

}  // namespace

namespace {

struct SceneHash {
    std::uint64_t x = 1469598103934665603ull;
    template <typename T>
    void add(const T& v) {
        const auto* b = reinterpret_cast<const unsigned char*>(&v);
        for (std::size_t i = 0; i < sizeof v; ++i) x = (x ^ b[i]) * 1099511628211ull;
    }
    void add(const Point& p) { add(p.x), add(p.y); }
    void add(const geom::Rect32& r) { add(r.x), add(r.y), add(r.width), add(r.height); }
};

// Everything a pass reads or draws besides the frame's input, which each
// window's input adds itself.
std::uint64_t scene_of(const CoverState& c, std::uint64_t input) {
    SceneHash h;
    h.add(input);
    h.add(c.live_pointer.value_or(Point{INT32_MIN, INT32_MIN}));
    h.add(c.own_pointer), h.add(c.pointer), h.add(c.cursor);
    h.add(c.drag.start_x), h.add(c.drag.start_y), h.add(c.drag.kind), h.add(c.drag.start_rect), h.add(c.drag.rect);
    h.add(c.preset_selection.value_or(geom::Rect32{0, 0, -1, -1}));
    h.add(c.mode), h.add(c.axis_lock), h.add(c.magnifier), h.add(c.show_pointer), h.add(c.keyboard_held);
    h.add(c.outcome.has_value()), h.add(c.closing), h.add(c.debug ? c.passes : 0u);
    for (const CoverWindow& w : c.windows) h.add(w.shown), h.add(w.ready), h.add(w.pixels_per_point);
    return h.x;
}

}  // namespace

void show(CoverSession& session) {
    CoverState& c = session.state_locked();
    if (c.pass_hook) c.pass_hook();
    upload_textures(c);
    if (c.windows.empty()) return;
    // Passes keep coming while the session lasts (the live pointer is read in
    // each); when one finds what the previous found, the next comes a frame
    // later, and the covers' windows present nothing new meanwhile.
    struct Pace {
        CoverState& c;
        const std::uint64_t before;
        ~Pace() {
            const std::uint64_t now = scene_of(c, c.scene);
            c.scene = now;
            if (now == before) gui::request_repaint_after(0.016);
            else gui::request_repaint();
        }
    } pace{c, c.scene};
    c.scene = 0;  // each window's input is added to it
    if (++c.passes == 1) core::timing_mark("cover_first_pass");
    c.live_pointer.reset();
    if (c.pointer_io.query) c.live_pointer = c.pointer_io.query();
    handle_input(c, 0);
    for (std::size_t i = 1; i < c.windows.size() && !c.outcome && !session.poisoned_locked(); ++i) {
        const ViewportDesc d = monitor_viewport(c.windows, i);
        gui::show_viewport_immediate(d.id, d.builder, [&session, &c, i] {
            if (!session.poisoned_locked()) guarded(session, [&] { handle_input(c, i); });
        });
    }
}

void run_viewport(const SharedCover& session) {
    std::lock_guard lock(session->mutex());
    if (session->poisoned_locked()) return;
    guarded(*session, [&] { show(*session); });
}

void show_covers(const SharedCover& session) {
    if (!session) return;
    std::optional<ViewportDesc> first;
    {
        std::lock_guard lock(session->mutex());
        if (session->poisoned_locked()) return;
        CoverState& c = session->state_locked();
        if (c.outcome) return;
        guarded(*session, [&] { upload_textures(c); });
        if (session->poisoned_locked()) return;
        // No monitor gave a picture: nothing to select on, so end the session
        // rather than keep the capture busy for ever.
        if (c.windows.empty()) return close_cover(c, Cancelled{});
        first = monitor_viewport(c.windows, 0);
    }
    gui::show_viewport_immediate(first->id, first->builder, [&session] { run_viewport(session); });
    core::timing_mark("viewport_declared");
}

// [SECTION] Input of one window ---------------------------------------------------

namespace {

struct KeyCounts {
    int escape = 0, space = 0, enter = 0, z = 0, m = 0, up = 0, down = 0, left = 0, right = 0;
};

KeyCounts count_keys(const gui::FrameInput& in) {
    KeyCounts k;
    for (const gui::KeyEvent& e : in.keys) {
        if (!e.down) continue;
        switch (e.key) {
            case gui::Key::Escape: ++k.escape; break;
            case gui::Key::Space: ++k.space; break;
            case gui::Key::Enter:
            case gui::Key::KeypadEnter: ++k.enter; break;
            case gui::Key::Z: ++k.z; break;
            case gui::Key::M: ++k.m; break;
            case gui::Key::Up: ++k.up; break;
            case gui::Key::Down: ++k.down; break;
            case gui::Key::Left: ++k.left; break;
            case gui::Key::Right: ++k.right; break;
            default: break;
        }
    }
    return k;
}

// Window i's reveal: due once the check said yes (or after 30 frames). The
// command is applied once the frame being drawn is finished and just before
// it is presented, so the window never shows empty and comes with its first
// frame instead of one frame later.
void reveal(CoverState& c, std::size_t i, bool pointer_here) {
    CoverWindow& w = c.windows[i];
    const gui::ViewportId id = detail::viewport_id(i);
    const geom::Rect32 mr = selection::monitor_rect(w.monitor);
    if (w.waited <= 29 && !w.ready) {
        w.ready = c.reveal_check ? c.reveal_check(w.title, mr, pointer_here, w.waited == 29) : true;
        if (!w.ready) ++w.waited;
    }
    const bool due = w.ready || w.waited >= 30;
    if (w.shown && !w.shown_notified) {
        if (c.reveal_check) c.reveal_check(w.title, mr, pointer_here, true);
        w.shown_notified = true;
    }
    if (due && !w.shown) {
        gui::send_viewport_command(id, gui::ViewportCommand::visible(true));
        if (pointer_here) gui::send_viewport_command(id, gui::ViewportCommand::of(gui::CommandKind::Focus));
        core::timing_mark("reveal_sent " + std::to_string(i));
        w.shown = true;
    }
    if (!w.shown) {
        gui::send_viewport_command(id, {});
        gui::request_repaint();
    }
}

// The session's keys go to its covers whoever has the focus: the cover under
// the pointer takes the keyboard once it is mapped, tried for a while when
// another client holds a grab (a global shortcut's key still down).
void hold_keyboard(CoverState& c, gui::ViewportId id) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (c.grab_until == 0) c.grab_until = now + 3'000'000'000;
    if (now > c.grab_until) return;
    c.keyboard_held = gui::grab_keyboard(id);
    if (!c.keyboard_held) gui::request_repaint_after(0.016);
}

}  // namespace

Box to_points(const CoverWindow& w, const geom::Rect32& r) {
    const float s = w.pixels_per_point > 0 ? w.pixels_per_point : 1.0f;
    return {float(std::int64_t(r.x) - w.monitor.x) / s, float(std::int64_t(r.y) - w.monitor.y) / s,
            float(std::int64_t(r.x) + r.width - w.monitor.x) / s, float(std::int64_t(r.y) + r.height - w.monitor.y) / s};
}

Box window_box() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    return {0, 0, size.x, size.y};
}

bool on_monitor(const CoverState& c, const CoverWindow& w, Point p) {
    const auto m = selection::monitor_at(c.snapshot.monitors, p);
    return m && selection::monitor_rect(c.snapshot.monitors[*m]) == selection::monitor_rect(w.monitor);
}

selection::ToolbarLayout layout_buttons(const Box& sel, const Box& win) {
    const float wv = ui::text_size(ui::FontSpec{ui::FontFamily::InterSemiBold, 13.f}, i18n::tr("overlay.validate")).x;
    const float we = ui::text_size(ui::FontSpec{ui::FontFamily::InterSemiBold, 10.5f}, i18n::tr("overlay.enter")).x;
    return selection::layout_toolbar(wv, we, sel, win, mode_bar_box(win));
}

namespace {

// A position in window i's points as a desktop pixel.
Point desktop_pixel(const CoverWindow& w, geom::Vec2 pos) {
    return {selection::round_saturate(w.monitor.x + double(pos.x) * w.pixels_per_point),
            selection::round_saturate(w.monitor.y + double(pos.y) * w.pixels_per_point)};
}

// The window's scale, its reveal and the keyboard once it shows.
void ready_window(CoverState& c, std::size_t i, const gui::ViewportInfo& info) {
    CoverWindow& w = c.windows[i];
    w.pixels_per_point = info.pixels_per_point > 0 ? info.pixels_per_point : 1.0f;
    const bool pointer_here = on_monitor(c, w, c.live_pointer.value_or(c.own_pointer));
    reveal(c, i, pointer_here);
    if (w.shown && pointer_here && !c.keyboard_held && !c.closing) hold_keyboard(c, detail::viewport_id(i));
    ++w.passes_drawn;
}

// The pointer (the live one, else the window's own), its axis lock, the
// cursor and the drag following it.
void follow_pointer(CoverState& c, const CoverWindow& w, const gui::FrameInput& in) {
    if (!c.live_pointer && in.pointer_pos && (!in.pointer.empty() || c.passes < 3))
        c.own_pointer = desktop_pixel(w, *in.pointer_pos);
    const geom::Rect32 bounds = c.snapshot.bounds;
    const auto locked = selection::apply_axis_lock(c.axis_lock, c.pointer, c.live_pointer.value_or(c.own_pointer));
    c.axis_lock = locked.lock;
    c.pointer = locked.pointer;
    c.cursor = selection::clamp_to(c.pointer, bounds);
    c.drag = selection::drag_selection(c.drag, c.cursor.x, c.cursor.y, bounds);
}

// Shift's axis lock, the arrows moving the pointer (ten pixels with Ctrl),
// Space's next mode, Z's magnifier and M's pointer picture.
void take_keys(CoverState& c, const KeyCounts& keys, const gui::Modifiers& mods, bool focused) {
    if (focused) c.axis_lock = selection::shift_change(c.axis_lock, mods.shift);
    const std::int32_t step = mods.ctrl ? 10 : 1;
    const std::pair<int, Point> arrows[4] = {
        {keys.up, {0, -step}}, {keys.down, {0, step}}, {keys.left, {-step, 0}}, {keys.right, {step, 0}}};
    for (const auto& [count, d] : arrows) {
        if (count == 0) continue;
        if (c.live_pointer) {
            const Point to{selection::round_saturate(double(c.live_pointer->x) + d.x),
                           selection::round_saturate(double(c.live_pointer->y) + d.y)};
            if (c.pointer_io.warp && c.pointer_io.warp(to)) c.live_pointer = to;
        } else {
            c.own_pointer = {selection::round_saturate(double(c.own_pointer.x) + d.x),
                             selection::round_saturate(double(c.own_pointer.y) + d.y)};
        }
    }
    if (keys.space > 0) {
        c.mode = c.mode == CoverMode::Region ? CoverMode::Window
                 : c.mode == CoverMode::Window ? CoverMode::Screen
                                               : CoverMode::Region;
        c.drag.kind = DragKind::None;
    }
    if (keys.z > 0 && c.mode == CoverMode::Region) c.magnifier = !c.magnifier;
    if (keys.m > 0 && c.snapshot.pointer_picture) c.show_pointer = !c.show_pointer;
}

// The first button's press and release of the frame. Both act where they
// happened: a quick drag can start and end within one frame, when the
// pointer is already at its end.
struct Clicks {
    const gui::PointerEvent* pressed = nullptr;
    const gui::PointerEvent* released = nullptr;
    bool released_before_press = false;
};

Clicks first_button(const gui::FrameInput& in) {
    Clicks k;
    for (const gui::PointerEvent& e : in.pointer) {
        if (e.button != 1) continue;
        if (e.kind == gui::PointerKind::Press && !k.pressed) k.pressed = &e;
        if (e.kind == gui::PointerKind::Release) {
            if (!k.pressed) k.released_before_press = true;
            k.released = &e;
        }
    }
    return k;
}

// Where a press or release happened, under the axis lock the cover shows:
// with Shift held the selection follows the locked pointer, and the one
// kept on release must be the one drawn.
Point event_pixel(const CoverState& c, const CoverWindow& w, const gui::PointerEvent& e) {
    const Point p = selection::apply_axis_lock(c.axis_lock, c.pointer, desktop_pixel(w, e.pos)).pointer;
    return selection::clamp_to(p, c.snapshot.bounds);
}

// A step that ends the pass, with the session's outcome (none: it goes on).
struct PassEnd {
    std::optional<SelectionOutcome> outcome;
};

// A press: on the toolbar of the selection or target it acts there; else it
// picks the window or screen under it, or starts a drag.
std::optional<PassEnd> take_press(CoverState& c, const CoverWindow& w, const gui::PointerEvent& pressed) {
    std::optional<geom::Rect32> candidate;
    if (c.mode == CoverMode::Region) candidate = selection::current_selection(c.drag, c.cursor, c.preset_selection);
    else if (auto t = pick_target(c)) candidate = t->rect;
    if (candidate && on_monitor(c, w, selection::centre(*candidate))) {
        const selection::ToolbarLayout bar = layout_buttons(to_points(w, *candidate), window_box());
        const geom::Vec2 at = pressed.pos;
        if (bar.bar.contains(at.x, at.y))
            return PassEnd{finish(selection::toolbar_hit(bar, at.x, at.y), std::nullopt, c, *candidate)};
    }
    if (c.mode != CoverMode::Region) {
        if (auto t = pick_target(c)) return PassEnd{crop_selection(c, t->rect, EditorChoice::FromSettings)};
        return PassEnd{};
    }
    c.drag = selection::press(c.drag, event_pixel(c, w, pressed));
    return std::nullopt;
}

// Enter in a region: it starts a selection at the cursor when there is none,
// else takes one of at least 2 × 2 pixels.
std::optional<SelectionOutcome> take_region_enter(CoverState& c) {
    if (c.drag.kind == DragKind::None && !c.preset_selection) {
        c.drag.start_x = c.cursor.x;
        c.drag.start_y = c.cursor.y;
        c.drag.kind = DragKind::Drawing;
        return std::nullopt;
    }
    if (auto sel = selection::current_selection(c.drag, c.cursor, c.preset_selection);
        sel && sel->width >= 2 && sel->height >= 2)
        return crop_selection(c, *sel, EditorChoice::FromSettings);
    return std::nullopt;
}

// The first button and Enter; the session's outcome if they decided it.
std::optional<SelectionOutcome> take_clicks_and_enter(CoverState& c, const CoverWindow& w, const gui::FrameInput& in,
                                                      const KeyCounts& keys) {
    Clicks k = first_button(in);
    const geom::Rect32 bounds = c.snapshot.bounds;
    if (k.released && k.released_before_press && k.pressed && c.mode == CoverMode::Region) {
        c.drag = selection::release(c.drag, event_pixel(c, w, *k.released), bounds);
        k.released = nullptr;
    }
    if (k.pressed)
        if (auto end = take_press(c, w, *k.pressed)) return std::move(end->outcome);
    if (c.mode != CoverMode::Region) {
        if (keys.enter > 0)
            if (auto t = pick_target(c)) return crop_selection(c, t->rect, EditorChoice::FromSettings);
        return std::nullopt;
    }
    if (k.released) c.drag = selection::release(c.drag, event_pixel(c, w, *k.released), bounds);
    if (keys.enter > 0) return take_region_enter(c);
    return std::nullopt;
}

}  // namespace

void handle_input(CoverState& c, std::size_t i) {
    CoverWindow& w = c.windows.at(i);
    const gui::ViewportInfo info = gui::viewport_info(detail::viewport_id(i));
    const gui::FrameInput& in = gui::frame_input();

    c.scene = c.scene * 1099511628211ull + in.keys.size() * 7919 + in.pointer.size() * 104729 + in.typed.size() + i;
    if (info.close_requested) return close_cover(c, Cancelled{});
    ready_window(c, i, info);
    follow_pointer(c, w, in);

    std::optional<SelectionOutcome> outcome;
    const KeyCounts keys = count_keys(in);
    if (keys.escape > 0) {
        outcome = Cancelled{};
    } else {
        take_keys(c, keys, in.mods, info.focused);
        // Clicks and Enter of the first passes are ignored.
        if (c.passes >= 4) outcome = take_clicks_and_enter(c, w, in, keys);
    }
    draw_cover(c, i);
    if (c.debug) draw_debug_label(c, i);
    close_cover(c, std::move(outcome));
}

// [SECTION] Warming the windows ----------------------------------------------------

void warm_covers() {
    const std::vector<gui::DisplayRect> displays = gui::displays();
    bool all_there = true;
    for (std::size_t i = 0; i < displays.size(); ++i) all_there = all_there && gui::has_window(detail::viewport_id(i));
    if (all_there) return;  // kept from a session: warm already
    Snapshot s;
    std::int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const gui::DisplayRect& d = displays[i];
        const geom::MonitorInfo m{std::int32_t(d.position.x), std::int32_t(d.position.y), std::int32_t(d.size.x),
                            std::int32_t(d.size.y), 1.0f, i == 0};
        s.monitors.push_back(m);
        s.images.push_back(share(Image(std::uint32_t(m.width), std::uint32_t(m.height))));
        l = std::min<std::int64_t>(l, m.x), t = std::min<std::int64_t>(t, m.y);
        r = std::max<std::int64_t>(r, std::int64_t(m.x) + m.width), b = std::max<std::int64_t>(b, std::int64_t(m.y) + m.height);
    }
    s.bounds = {std::int32_t(l), std::int32_t(t), std::int32_t(r - l), std::int32_t(b - t)};
    CoverState c = new_cover(std::move(s), CoverMode::Region, true, PointerIo{});
    upload_textures(c);
    for (std::size_t i = 0; i < c.windows.size(); ++i) {
        // Everything a cover draws, on this window: the picture, a selection
        // with its veil, labels and toolbar, the crosshair, lens and mode bar.
        const geom::MonitorInfo& m = c.windows[i].monitor;
        c.cursor = {m.x + m.width / 2, m.y + m.height / 2};
        c.drag.kind = DragKind::Settled;
        c.drag.rect = {m.x + m.width / 4, m.y + m.height / 4, std::max(m.width / 4, 2), std::max(m.height / 4, 2)};
        const ViewportDesc d = monitor_viewport(c.windows, i);
        gui::warm_viewport(d.id, d.builder, [&c, i] { draw_cover(c, i); });
    }
}

}  // namespace overlay
