// Viewport commands: any thread queues them (title, size, show, close …);
// the UI thread applies them before its next frame, or an extra viewport's
// own just before the frame of it that shows them.
//
// [SECTION] Queueing (any thread)
// [SECTION] Applying (UI thread)

#include "gui/gui.h"

#include "gui/layer_state.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace gui {

using namespace detail;

// [SECTION] Queueing (any thread) ---------------------------------------------------

std::uint64_t send_viewport_command(ViewportId id, ViewportCommand cmd) {
    Wake& w = wake();
    std::lock_guard lock(w.mutex);
    w.commands.emplace_back(id, std::move(cmd));
    push_wake_locked(w);
    return ++w.sent;
}

bool wait_commands_applied(std::uint64_t number, double limit_seconds) {
    Wake& w = wake();
    std::unique_lock lock(w.mutex);
    const auto limit = std::chrono::duration<double>(std::clamp(limit_seconds, 0.0, 1e6));
    return w.applied_cv.wait_for(lock, limit, [&] { return !w.alive || w.applied >= number; });
}

// [SECTION] Applying (UI thread) ---------------------------------------------------

namespace {

// What the main window is told before it has GL: kept for the window that
// replaces it.
void remember_for_main(Layer& l, const ViewportCommand& c) {
    ViewportBuilder& b = l.main_builder;
    switch (c.kind) {
        case CommandKind::Title: b.title = c.text; break;
        case CommandKind::Icon: b.icon = c.icon; break;
        case CommandKind::InnerSize: b.inner_size = c.vec; break;
        case CommandKind::MinInnerSize: b.min_inner_size = c.vec; break;
        case CommandKind::OuterPosition: b.position = c.vec; break;
        default: break;
    }
}

}  // namespace

namespace detail {

void apply_command(Viewport& v, const ViewportCommand& c) {
    if (!v.window) return;
    if (Layer* l = g_layer; l && &v == &l->main && !v.gl) {
        remember_for_main(*l, c);
        if (c.kind == CommandKind::Visible && c.shown) ensure_main_gl(*l);
    }
    switch (c.kind) {
        case CommandKind::Nothing: break;
        case CommandKind::Title: set_title(v.window, c.text); break;
        case CommandKind::Icon: set_icon(v.window, c.icon); break;
        case CommandKind::InnerSize: SDL_SetWindowSize(v.window, int(c.vec.x), int(c.vec.y)); break;
        case CommandKind::MinInnerSize: SDL_SetWindowMinimumSize(v.window, int(c.vec.x), int(c.vec.y)); break;
        case CommandKind::OuterPosition: SDL_SetWindowPosition(v.window, int(c.vec.x), int(c.vec.y)); break;
        case CommandKind::Visible:
            if (c.shown && g_layer && &v == &g_layer->main && !(SDL_GetWindowFlags(v.window) & SDL_WINDOW_SHOWN))
                g_layer->mark_present = true;
            if (c.shown) show_window(v.window, true);
            else SDL_HideWindow(v.window);
            break;
        case CommandKind::Focus: SDL_RaiseWindow(v.window); break;
        case CommandKind::Minimized:
            if (c.minimized) SDL_MinimizeWindow(v.window);
            else SDL_RestoreWindow(v.window);
            break;
        case CommandKind::CancelClose: v.cancel_close = true; break;
        case CommandKind::Close: v.close_now = true; break;
    }
}

void apply_commands(Layer& l) {
    std::vector<std::pair<ViewportId, ViewportCommand>> cmds;
    std::uint64_t through = 0;
    Wake& w = wake();
    {
        std::lock_guard lock(w.mutex);
        through = w.sent;  // what an extra took before its swap was applied there
        if (w.commands.empty()) {
            if (w.applied == through) return;
            w.applied = through;
        } else {
            cmds.swap(w.commands);
        }
    }
    if (cmds.empty()) {
        w.applied_cv.notify_all();
        return;
    }
    l.frames_wanted = std::max(l.frames_wanted, 1);
    for (auto& [id, c] : cmds) {
        if (id == kMainViewport) apply_command(l.main, c);
        // A kept window out of use ignores what was sent to its last use.
        else if (auto it = l.extras.find(id); it != l.extras.end() && !it->second.parked) apply_command(it->second, c);
    }
    {
        std::lock_guard lock(w.mutex);
        w.applied = std::max(w.applied, through);
    }
    w.applied_cv.notify_all();
}

// The queued commands of one viewport, taken out in order; the others stay
// queued.
std::vector<ViewportCommand> take_commands_of(const Viewport& v) {
    std::vector<ViewportCommand> mine;
    Wake& w = wake();
    std::lock_guard lock(w.mutex);
    auto rest = std::stable_partition(w.commands.begin(), w.commands.end(),
                                      [&](const auto& c) { return c.first != v.id; });
    for (auto it = rest; it != w.commands.end(); ++it) mine.push_back(std::move(it->second));
    w.commands.erase(rest, w.commands.end());
    return mine;
}

}  // namespace detail

}  // namespace gui
