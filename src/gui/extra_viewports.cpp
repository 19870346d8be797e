// Extra viewports: the other OS windows a frame shows (covers, dialogs),
// each with its own toolkit context, drawn within the main window's frame;
// kept ones are hidden and taken into use again instead of made anew.
//
// [SECTION] Kept windows
// [SECTION] Showing and warming (public)
// [SECTION] After the frame

#include "gui/gui.h"

#include "gui/layer_state.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>

namespace gui {

using namespace detail;

// [SECTION] Kept windows ---------------------------------------------------------------

namespace detail {

// Hides a kept window out of use; it keeps its GL context and buffers.
void park(Viewport& v) {
    release_grab_of(v);
    if (SDL_GetWindowFlags(v.window) & SDL_WINDOW_SHOWN) SDL_HideWindow(v.window);
    clear_input(v);
    v.parked = true;
    v.shown_this_frame = false;
}


}  // namespace detail

namespace {

// A kept window taken into use again: at the builder's place and size, with
// nothing left of its last use (input, counts, the toolkit's held keys).
void unpark(Viewport& v, const ViewportBuilder& b) {
    v.parked = false;
    v.close_now = v.cancel_close = false;
    const bool fullscreen = (SDL_GetWindowFlags(v.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (fullscreen != b.fullscreen) SDL_SetWindowFullscreen(v.window, b.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(v.window, &x, &y);
    SDL_GetWindowSize(v.window, &w, &h);
    if (b.position && (x != int(b.position->x) || y != int(b.position->y)))
        SDL_SetWindowPosition(v.window, int(b.position->x), int(b.position->y));
    if (b.inner_size && (w != int(b.inner_size->x) || h != int(b.inner_size->y)))
        SDL_SetWindowSize(v.window, std::max(1, int(b.inner_size->x)), std::max(1, int(b.inner_size->y)));
    if (const char* t = SDL_GetWindowTitle(v.window); !t || b.title != t) set_title(v.window, b.title);
    // Hidden, it lost its states: a cover shown again without them would
    // come under any client the window manager activates.
    set_window_states(v.window, b);
    v.info = ViewportInfo{};
    v.needs_paint = true;
    v.input = FrameInput{};
    v.key_codes.clear();
    ImGui::SetCurrentContext(v.ctx);
    ImGuiIO& io = ImGui::GetIO();
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    io.ClearInputCharacters();
}

// The viewport `id` with a window and a context, made hidden when new or
// taken back into use when kept; none when the window cannot be made.
Viewport* open_viewport(Layer& l, ViewportId id, const ViewportBuilder& builder) {
    auto [it, fresh] = l.extras.try_emplace(id);
    Viewport& v = it->second;
    v.changes_only = builder.present_changes_only;
    if (!fresh && v.window) {
        if (v.parked) unpark(v, builder);
        return &v;
    }
    v.id = id;
    v.keep = builder.keep;
    const bool soft = builder.software && video_driver() == "x11";
    if (soft) {
        v.window = create_window(builder, false);
        if (v.window) {
            init_soft_context(v, l.atlas, true);
            return &v;
        }
    } else {
        // Its GL context joins the main one's share group: textures and the
        // font atlas are usable everywhere.
        if (!l.main.gl) ensure_main_gl(l);
        make_current(l.main);
        v.window = create_window(builder, true);
    }
    if (!v.window || soft || !init_context(v, l.atlas, l.font_texture)) {
        std::fprintf(stderr, "gui: cannot open a window: %s\n", SDL_GetError());
        destroy_viewport(v);
        l.extras.erase(it);
        return nullptr;
    }
    return &v;
}

}  // namespace

// [SECTION] Showing and warming (public) -------------------------------------------------

void show_viewport_immediate(ViewportId id, const ViewportBuilder& builder, const std::function<void()>& draw) {
    Layer* l = g_layer;
    if (!l || id == kMainViewport) return;
    Viewport* back = l->current;
    auto found = l->extras.find(id);
    const bool opening = found == l->extras.end() || found->second.parked;
    Viewport* v = open_viewport(*l, id, builder);
    if (!v) {
        if (back) make_current(*back);
        return;
    }
    if (opening) {
        if (builder.visible) show_window(v->window, builder.activate);
        refresh_info(*v);
    }
    v->shown_this_frame = true;
    begin_frame(*l, *v);
    draw();
    end_frame(*l, *v, false);
    v->info.close_requested = false;
    l->current = back;
    if (back) make_current(*back);
}

void warm_viewport(ViewportId id, const ViewportBuilder& builder, const std::function<void()>& draw) {
    Layer* l = g_layer;
    if (!l || id == kMainViewport || l->in_frame) return;
    if (has_window(id)) return;
    ViewportBuilder hidden = builder;
    hidden.visible = false;
    hidden.keep = true;
    Viewport* back = l->current;
    Viewport* v = open_viewport(*l, id, hidden);
    if (v) {
        v->keep = true;
        refresh_info(*v);
        begin_frame(*l, *v);
        draw();
        end_frame(*l, *v, false);
        park(*v);
    }
    l->current = back;
    make_current(back ? *back : l->main);
}

// [SECTION] After the frame ----------------------------------------------------------------

namespace detail {

void close_unshown_extras(Layer& l) {
    for (auto it = l.extras.begin(); it != l.extras.end();) {
        Viewport& v = it->second;
        if (v.parked) {
            ++it;
        } else if (!v.shown_this_frame && v.keep && !v.close_now) {
            park(v);
            ++it;
        } else if (!v.shown_this_frame || v.close_now) {
            destroy_viewport(v);
            it = l.extras.erase(it);
        } else {
            v.shown_this_frame = false;
            ++it;
        }
    }
    make_current(l.main);
}

}  // namespace detail

}  // namespace gui
