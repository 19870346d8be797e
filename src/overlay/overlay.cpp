// The cover session's records and the parts of a pass that need no toolkit
// context: construction, closing, cropping, finishing and picking.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "capture/capture.h"
#include "capture/compose.h"
#include "i18n/i18n.h"
#include "overlay/overlay.h"
#include "overlay/overlay_detail.h"
#include "platform/platform.h"
#include "core/slots.h"
#include "core/timing.h"

namespace overlay {

namespace detail {

// Starts a cover session from a snapshot and ends it with an outcome. new_cover fills the state
// and open_session puts it behind the session's mutex; a toolbar action then goes through finish,
// which may call crop_selection for the picture and title. close_cover stores the outcome, hides
// the windows and wakes the loop, and take_outcome moves the outcome out under the lock. Functions
// given a CoverState take no lock themselves, while those given a SharedCover do. Hiding reaches
// the windows by the ids monitor_viewport gave them, so both must go through viewport_id.
gui::ViewportId viewport_id(std::size_t i) {
    // Any fixed value apart from the main window's 0 will do; this one reads
    // "ovrl" in the high bytes.
    return 0x6f76726c00000000ull + i;
}

}  // namespace detail

namespace {
bool always_true(const std::string&, const geom::Rect32&, bool, bool) { return true; }
void wake_ui() { core::wake_event_loop(); }
}  // namespace

CoverState new_cover(Snapshot snapshot, CoverMode mode, bool magnifier, PointerIo io) {
    CoverState c;
    Point p{snapshot.pointer_x, snapshot.pointer_y};
    if (io.query)
        if (auto live = io.query()) p = *live;
    // Read before the next line moves the snapshot away; the pointer position above is copied out
    // early for the same reason.
    c.show_pointer = snapshot.pointer_picture.has_value();
    c.snapshot = std::move(snapshot);
    c.pointer_io = std::move(io);
    c.cursor = c.pointer = c.own_pointer = p;
    c.drag.start_x = p.x;
    c.drag.start_y = p.y;
    c.drag.kind = DragKind::None;
    c.magnifier = magnifier;
    // Only the variable's presence counts: set to an empty text or to 0, it still turns debug on.
    c.debug = std::getenv("ORVANTA_COVER_DEBUG") != nullptr;
    c.mode = mode;
    c.reveal_check = always_true;
    c.wake = wake_ui;
    return c;
}

SharedCover open_session(Snapshot snapshot, CoverMode mode, bool magnifier, PointerIo io) {
    return std::make_shared<CoverSession>(new_cover(std::move(snapshot), mode, magnifier, std::move(io)));
}

std::optional<SessionEnd> take_outcome(const SharedCover& session) {
    if (!session) return std::nullopt;
    std::lock_guard lock(session->mutex());
    CoverState& c = session->state_locked();
    // Tested before the outcome: a poisoned session gives Cancelled even when an outcome was
    // stored, and gives it again on a later call.
    if (session->poisoned_locked()) return SessionEnd{Cancelled{}, c.magnifier, true};
    if (!c.outcome) return std::nullopt;
    SessionEnd end{std::move(*c.outcome), c.magnifier, false};
    // A moved-from optional still holds a value, so without the reset the next call would hand
    // over an emptied outcome.
    c.outcome.reset();
    c.closing = true;
    return end;
}

std::optional<bool> all_windows_shown(const SharedCover& session) {
    if (!session) return std::nullopt;
    std::unique_lock lock(session->mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    const CoverState& c = session->state_locked();
    // The loop below finds nothing hidden in an empty list and would report true before the first
    // pass.
    if (c.windows.empty()) return false;
    for (const CoverWindow& w : c.windows)
        if (!w.shown) return false;
    return true;
}

// A stored outcome stays until take_outcome removes it, and an empty one changes nothing, so a
// frame may pass on whatever it has.
void close_cover(CoverState& c, std::optional<SelectionOutcome> outcome) {
    if (!outcome || c.outcome) return;
    c.outcome = std::move(outcome);
    core::timing_mark("outcome");
    if (c.closing) return;
    c.closing = true;
    gui::release_keyboard();
    c.keyboard_held = false;
    for (std::size_t i = 0; i < c.windows.size(); ++i)
        gui::send_viewport_command(detail::viewport_id(i), gui::ViewportCommand::visible(false));
    gui::request_repaint();
    core::timing_mark("cover_hidden");
    // The outcome is fetched by polling, so the loop is woken to come and look. An empty hook is
    // skipped because calling an empty std::function throws.
    if (c.wake) c.wake();
}

std::optional<selection::Target> pick_target(const CoverState& c) {
    return selection::pick_target(c.snapshot.windows, c.snapshot.monitors, c.mode, c.cursor, i18n::tr("app.title.screen"));
}

SelectionOutcome crop_selection(const CoverState& c, const geom::Rect32& rect, EditorChoice choice) {
    auto picture = capture::compose_region(c.snapshot, rect, c.show_pointer);
    if (!picture) return Cancelled{};
    std::string title;
    if (c.mode == CoverMode::Region) {
        // In Region mode the rectangle decides the title; in other modes it is the target under
        // the cursor, looked up again here, with the plain region title when there is none.
        title = selection::region_title(c.snapshot.windows, rect, i18n::tr("app.title.region"));
    } else if (auto t = pick_target(c)) {
        title = t->title;
    } else {
        title = i18n::tr("app.title.region");
    }
    return Selected{std::move(*picture), std::move(title), rect, choice};
}

std::optional<SelectionOutcome> finish(FinishAction action, std::optional<SelectionOutcome> earlier,
                                       const CoverState& c, const geom::Rect32& rect) {
    switch (action) {
        case FinishAction::None: return earlier;
        case FinishAction::Cancel: return Cancelled{};
        case FinishAction::Edit:
        case FinishAction::Save:
        case FinishAction::Confirm: {
            // This drops an earlier outcome too. A selection of 1 by 40 ends nothing, while 2 by 2
            // is the smallest that is cropped.
            if (rect.width < 2 || rect.height < 2) return std::nullopt;  // the session goes on
            const EditorChoice choice = action == FinishAction::Edit   ? EditorChoice::Open
                                        : action == FinishAction::Save ? EditorChoice::DontOpen
                                                                       : EditorChoice::FromSettings;
            return crop_selection(c, rect, choice);
        }
    }
    return earlier;
}

ViewportDesc monitor_viewport(const std::vector<CoverWindow>& windows, std::size_t i) {
    const CoverWindow& w = windows.at(i);
    // Monitor sizes are in pixels and the builder takes points: 3840 by 2160 at scale 2 becomes
    // 1920 by 1080. A scale of 0 or less counts as 1, which avoids a division by zero.
    const float s = w.monitor.scale > 0 ? w.monitor.scale : 1.0f;
    ViewportDesc d;
    d.id = detail::viewport_id(i);
    d.builder.title = w.title;
    d.builder.position = geom::Vec2{float(w.monitor.x) / s, float(w.monitor.y) / s};
    d.builder.inner_size = geom::Vec2{float(w.monitor.width) / s, float(w.monitor.height) / s};
    d.builder.decorations = false;
    d.builder.visible = false;
    d.builder.skip_taskbar = true;
    d.builder.always_on_top = true;
    // Kept between sessions: hidden, not destroyed, when a session ends.
    d.builder.keep = true;
    // A still cover is not painted again.
    d.builder.present_changes_only = true;
    // Painted without GL, only where a frame changes it.
    d.builder.software = true;
    // Under Wayland a client cannot place its windows: cover each output fullscreen.
    d.builder.fullscreen = gui::video_driver() == "wayland";
    return d;
}

PointerIo default_pointer_io() {
    PointerIo io;
    io.query = []() -> std::optional<Point> {
        if (auto p = platform::pointer_position()) return Point{p->first, p->second};
        return std::nullopt;
    };
    io.warp = [](Point p) { return platform::warp_pointer(p.x, p.y); };
    return io;
}

}  // namespace overlay
