// Drawing a viewport: a frame begun and ended in its toolkit context, the
// draw lists turned to straight alpha and painted by GL or in software,
// frames that would paint nothing new skipped, animations repainted alone,
// and the shared font atlas uploaded.
//
// [SECTION] Beginning a frame
// [SECTION] What a frame paints
// [SECTION] Painting and presenting
// [SECTION] The font atlas
// [SECTION] Frame state (public)

#include "gui/gui.h"

#include "gui/cursor.h"
#include "gui/layer_state.h"
#include "core/timing.h"

#include <GL/gl.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace gui {

using namespace detail;

// [SECTION] Beginning a frame ---------------------------------------------------------

namespace {

// The painter is given premultiplied colours; the GL backend blends straight.
void unpremultiply(ImDrawData* dd) {
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        for (ImDrawVert& vx : dd->CmdLists[n]->VtxBuffer) {
            const ImU32 c = vx.col;
            const ImU32 a = c >> IM_COL32_A_SHIFT;
            if (a == 255) continue;
            if (a == 0) {
                vx.col = 0;
                continue;
            }
            auto ch = [&](int shift) { return std::min<ImU32>(255, (((c >> shift) & 0xFF) * 255 + a / 2) / a); };
            vx.col = (ch(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT) | (ch(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT) |
                     (ch(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT) | (a << IM_COL32_A_SHIFT);
        }
    }
}

}  // namespace

namespace detail {

void make_current(Viewport& v) {
    // A software viewport has no GL context: the GL one stays current, so
    // textures made in its frames still land in the shared group.
    if (v.gl) SDL_GL_MakeCurrent(v.window, v.gl);
    ImGui::SetCurrentContext(v.ctx);
}

void begin_frame(Layer& l, Viewport& v) {
    make_current(v);
    v.animated.clear();
    // The GL backend builds an atlas nobody built; without GL the layer does.
    if (!v.gl && !l.atlas->IsBuilt()) {
        if (l.atlas->Fonts.empty()) l.atlas->AddFontDefault();
        l.atlas->Build();
        rebuild_fonts(l);
        ImGui::SetCurrentContext(v.ctx);
    }
    if (v.gl) ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The backend reads the pointer from the windowing layer's global state,
    // which stays where it was when the pointer is warped (no raw motion
    // comes, as under XTEST): hover then stuck at the last click. The
    // frame's own pointer events are exact.
    ImGuiIO& io = ImGui::GetIO();
    // The backend also takes the buttons from the windowing layer's live
    // state, which runs ahead of the events the input queue still holds: a
    // press would land where the pointer was before its held moves. The
    // buttons come from the frame's own events; the live state only lets
    // a release that never reaches the window (say, hidden under the drag)
    // end the hold.
    const Uint32 live = SDL_GetMouseState(nullptr, nullptr);
    bool pressed[3] = {};
    for (const PointerEvent& p : v.input.pointer) {
        const int i = p.button == 1 ? 0 : p.button == 3 ? 1 : p.button == 2 ? 2 : -1;
        if (i < 0) continue;
        if (p.kind == PointerKind::Press) pressed[i] = v.buttons_down[i] = true;
        else if (p.kind == PointerKind::Release) v.buttons_down[i] = false;
    }
    for (int i = 0; i < 3; ++i) {
        const Uint32 mask = i == 0 ? SDL_BUTTON_LMASK : i == 1 ? SDL_BUTTON_RMASK : SDL_BUTTON_MMASK;
        if (!(live & mask)) v.buttons_down[i] = false;
        io.MouseDown[i] = pressed[i] || v.buttons_down[i];
    }
    const bool held = std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
    if (v.input.pointer_pos && (v.input.pointer_inside || held))
        io.MousePos = ImVec2(v.input.pointer_pos->x, v.input.pointer_pos->y);
    else if (!v.input.pointer_inside)
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    l.current = &v;
    v.covered = false;
}

}  // namespace detail

// [SECTION] What a frame paints -------------------------------------------------------

namespace {

Image read_pixels(SDL_Window* win) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(win, &w, &h);
    Image img(std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0)));
    if (img.pixels.empty()) return img;
    std::vector<std::uint8_t> flipped(img.pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    const std::size_t stride = std::size_t(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(img.row(std::uint32_t(y)), &flipped[std::size_t(h - 1 - y) * stride], stride);
    return img;
}

// What a frame would paint: its draw lists, the window's size, and the
// uploads so far (a texture's pixels are not in the lists).
std::uint64_t frame_hash(const Layer& l, const Viewport& v, const ImDrawData* dd, int w, int h,
                         const std::vector<AnimatedRun>& skip = {}) {
    std::uint64_t x = 1469598103934665603ull;
    auto mix = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, b + i, 8);
            x = (x ^ w) * 0x9E3779B97F4A7C15ull;
            x ^= x >> 29;
        }
        for (; i < n; ++i) x = (x ^ b[i]) * 1099511628211ull;
    };
    const std::uint64_t head[4] = {std::uint64_t(w), std::uint64_t(h), l.texture_generation, v.covered};
    mix(head, sizeof head);
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* list = dd->CmdLists[n];
        int from = 0;
        for (const AnimatedRun& r : skip) {
            if (r.list != list || r.begin < from || r.end > list->VtxBuffer.Size) continue;
            mix(list->VtxBuffer.Data + from, std::size_t(r.begin - from) * sizeof(ImDrawVert));
            const int counts[2] = {r.begin, r.end};
            mix(counts, sizeof counts);
            from = r.end;
        }
        mix(list->VtxBuffer.Data + from, std::size_t(list->VtxBuffer.Size - from) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, std::size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : list->CmdBuffer) {
            mix(&c.ClipRect, sizeof c.ClipRect);
            const std::uintptr_t refs[3] = {std::uintptr_t(c.TextureId), std::uintptr_t(c.UserCallbackData),
                                            reinterpret_cast<std::uintptr_t>(c.UserCallback)};
            const unsigned counts[3] = {c.VtxOffset, c.IdxOffset, c.ElemCount};
            mix(refs, sizeof refs);
            mix(counts, sizeof counts);
        }
    }
    return x;
}

}  // namespace

// [SECTION] Painting and presenting ---------------------------------------------------

namespace detail {

void blend_off(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

}  // namespace detail

namespace {

// A software viewport's frame: painted into the window's surface where it
// changed, then sent. A window shown or exposed gets all of it.
void paint_soft(Layer& l, Viewport& v, ImDrawData* dd, const std::vector<ViewportCommand>& cmds) {
    SDL_Surface* s = SDL_GetWindowSurface(v.window);
    if (!s || s->format->BytesPerPixel != 4) {
        clear_input(v);
        return;
    }
    const bool fresh = s != v.painted_surface;
    v.painted_surface = s;
    const bool all = fresh || v.needs_paint;
    v.needs_paint = false;
    const detail::SoftTarget target{static_cast<std::uint8_t*>(s->pixels), s->w, s->h, s->pitch};
    // A window shown, exposed or resized may hold a new surface at the old
    // address: paint all of it then.
    const auto rects = v.painter->paint(*dd, target, [&l](ImTextureID id) { return soft_texture(l, id); }, all);
    for (const ViewportCommand& c : cmds) apply_command(v, c);
    l.cursors.apply(v.window, v.frame_cursor, ImGui::GetMouseCursor());
    v.frame_cursor = -1;
    if (all || !cmds.empty()) {
        SDL_UpdateWindowSurface(v.window);
    } else if (!rects.empty()) {
        std::vector<SDL_Rect> r;
        r.reserve(rects.size());
        for (const geom::PixelRect& p : rects) r.push_back(SDL_Rect{p.x, p.y, p.width, p.height});
        SDL_UpdateWindowSurfaceRects(v.window, r.data(), int(r.size()));
    }
    ++v.info.frames_painted;
    refresh_info(v);
    clear_input(v);
}

// The animations' pixels, a pixel wider for their rounding; empty when none.
PixelBox animated_box(const std::vector<AnimatedRun>& runs, const ImDrawData* dd, int w, int h) {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    for (const AnimatedRun& r : runs)
        for (int i = r.begin; i < r.end && i < r.list->VtxBuffer.Size; ++i) {
            const ImVec2 p = r.list->VtxBuffer[i].pos;
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    if (x1 < x0) return {};
    const ImVec2 o = dd->DisplayPos, k = dd->FramebufferScale;
    return {std::max(int(std::floor((x0 - o.x) * k.x)) - 1, 0), std::max(int(std::floor((y0 - o.y) * k.y)) - 1, 0),
            std::min(int(std::ceil((x1 - o.x) * k.x)) + 1, w), std::min(int(std::ceil((y1 - o.y) * k.y)) + 1, h)};
}

// How many swaps ago the current window's back buffer was presented (1: it
// holds the frame on screen); 0 when the driver cannot tell. Mesa's software
// rasterisers present by copying the back buffer, which keeps it.
unsigned back_buffer_age() {
    static const bool copies = [] {
        const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        return r && (std::strncmp(r, "llvmpipe", 8) == 0 || std::strncmp(r, "softpipe", 8) == 0);
    }();
    using CurrentDisplay = void* (*)();
    using CurrentDrawable = unsigned long (*)();
    using QueryExtensions = const char* (*)(void*, int);
    using QueryDrawable = void (*)(void*, unsigned long, int, unsigned*);
    static const auto display = reinterpret_cast<CurrentDisplay>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
    static const auto drawable = reinterpret_cast<CurrentDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
    static const auto extensions = reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    static const auto query = reinterpret_cast<QueryDrawable>(SDL_GL_GetProcAddress("glXQueryDrawable"));
    if (!display || !drawable || !extensions || !query) return 0;
    void* dpy = display();
    const unsigned long d = drawable();
    if (!dpy || !d) return 0;
    static const bool known = [&] {
        const char* e = extensions(dpy, DefaultScreen(static_cast<Display*>(dpy)));
        return e && std::strstr(e, "GLX_EXT_buffer_age");
    }();
    if (!known) return copies ? 1 : 0;
    unsigned age = 0;
    query(dpy, d, 0x20F4 /* GLX_BACK_BUFFER_AGE_EXT */, &age);
    return age;
}

// A frame whose only changes are its animations repaints only their pixels,
// old and new, over the frame on screen still in the back buffer: under a
// software rasteriser a spinner then costs a few of its own pixels, not a
// whole window. False when the whole frame must be painted.
bool paint_animations_only(const Layer& l, Viewport& v, ImDrawData* dd, int w, int h, bool allowed) {
    const PixelBox was = v.animated_box;
    const std::uint64_t still = frame_hash(l, v, dd, w, h, v.animated);
    const PixelBox now = animated_box(v.animated, dd, w, h);
    const bool same = still == v.still_hash && v.info.frames_painted > 0 && !v.needs_paint;
    v.still_hash = still, v.animated_box = now;
    if (!allowed || !same || v.animated.empty() || was.empty() || !l.pixel_requests.empty() || back_buffer_age() != 1) return false;
    const PixelBox b{std::min(was.x0, now.x0), std::min(was.y0, now.y0), std::max(was.x1, now.x1), std::max(was.y1, now.y1)};
    glViewport(0, 0, w, h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x0, h - b.y1, b.x1 - b.x0, b.y1 - b.y0);
    if (!v.covered) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    const ImVec2 o = dd->DisplayPos, k = dd->FramebufferScale;
    const ImVec4 clip(o.x + float(b.x0) / k.x, o.y + float(b.y0) / k.y, o.x + float(b.x1) / k.x, o.y + float(b.y1) / k.y);
    for (int n = 0; n < dd->CmdListsCount; ++n)
        for (ImDrawCmd& c : dd->CmdLists[n]->CmdBuffer)
            c.ClipRect = ImVec4(std::max(c.ClipRect.x, clip.x), std::max(c.ClipRect.y, clip.y),
                                std::min(c.ClipRect.z, clip.z), std::min(c.ClipRect.w, clip.w));
    ImGui_ImplOpenGL3_RenderDrawData(dd);
    return true;
}

}  // namespace

namespace detail {

void end_frame(Layer& l, Viewport& v, bool is_main) {
    ImGui::Render();
    ImDrawData* dd = ImGui::GetDrawData();
    unpremultiply(dd);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(v.window, &w, &h);
    std::vector<ViewportCommand> cmds;
    if (!is_main) cmds = take_commands_of(v);
    // Nobody sees a hidden main window: its frames (say, beside the covers)
    // run for their logic and paint nothing.
    if (is_main && (!v.gl || (l.pixel_requests.empty() && !(SDL_GetWindowFlags(v.window) & SDL_WINDOW_SHOWN)))) {
        // Pixels asked of a window without GL: the next turn gives it GL.
        if (!v.gl && !l.pixel_requests.empty()) l.main_gl_wanted = true, l.frames_wanted = std::max(l.frames_wanted, 1);
        clear_input(v);
        return;
    }
    if (!is_main && v.changes_only) {
        const std::uint64_t hash = frame_hash(l, v, dd, w, h);
        if (!v.needs_paint && cmds.empty() && v.info.frames_painted > 0 && hash == v.presented_hash) {
            clear_input(v);
            return;
        }
        v.presented_hash = hash;
    }
    if (v.painter) return paint_soft(l, v, dd, cmds);
    const bool partial = paint_animations_only(l, v, dd, w, h, cmds.empty());
    v.animated.clear();
    v.needs_paint = false;
    if (!partial) {
        glViewport(0, 0, w, h);
        // Under a software rasteriser a 4K clear that an opaque picture paints
        // over anyway costs a few milliseconds a frame.
        if (!v.covered) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        ImGui_ImplOpenGL3_RenderDrawData(dd);
    }
    if (is_main && !l.pixel_requests.empty()) {
        Image img = read_pixels(v.window);
        auto requests = std::move(l.pixel_requests);
        l.pixel_requests.clear();
        for (std::size_t i = 0; i + 1 < requests.size(); ++i) requests[i](img);
        requests.back()(std::move(img));
    }
    // A cover revealed in this frame shows this frame, not the next one. The
    // frame is finished first: a software rasteriser draws at the swap, and
    // the window would stand mapped but unpainted meanwhile.
    if (!is_main) {
        if (!cmds.empty()) glFinish();
        for (const ViewportCommand& c : cmds) apply_command(v, c);
    }
    l.cursors.apply(v.window, v.frame_cursor, ImGui::GetMouseCursor());
    v.frame_cursor = -1;
    SDL_GL_SwapWindow(v.window);
    if (is_main && std::exchange(l.mark_present, false)) core::timing_mark("main_presented");
    ++v.info.frames_painted;
    if (!is_main) refresh_info(v);
    clear_input(v);
}

}  // namespace detail

// [SECTION] The font atlas -------------------------------------------------------------

namespace detail {

// Rebuilds the shared atlas texture in the main context; the extra contexts
// only point at it. It is one byte a texel (the backend's own upload is four,
// and keeps a four-byte copy in the atlas for every later context), and the
// atlas keeps no pixels of it afterwards.
void upload_fonts(Layer& l) {
    if (l.font_alpha.empty()) return;
    if (const unsigned t = detail::upload_alpha_pixels(l.font_alpha.data(), int(l.font_soft.width), int(l.font_soft.height))) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();  // the backend's first one, if still there
        if (l.own_font_texture) glDeleteTextures(1, &l.own_font_texture);
        l.own_font_texture = t;
        l.atlas->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t(t)));
    }
}

void rebuild_fonts(Layer& l) {
    l.fonts_dirty = false;
    if (l.atlas->TexPixelsAlpha8) {
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        l.atlas->GetTexDataAsAlpha8(&px, &w, &h);
        l.font_alpha.assign(px, px + std::size_t(w) * std::size_t(h));
        l.font_soft = detail::SoftTexture{std::uint32_t(w), std::uint32_t(h), l.font_alpha.data(), std::uint32_t(w),
                                          true, false, l.font_soft.generation + 1};
        l.atlas->ClearTexData();
    }
    ImGuiContext* prev = ImGui::GetCurrentContext();
    SDL_Window* prev_win = SDL_GL_GetCurrentWindow();
    SDL_GLContext prev_gl = SDL_GL_GetCurrentContext();
    make_current(l.main);
    if (l.main.gl) upload_fonts(l);
    // Without GL the atlas names its pixels in memory.
    else l.atlas->SetTexID(&l.font_soft);
    l.font_texture = l.atlas->TexID;
    ++l.texture_generation;
    if (prev_win) SDL_GL_MakeCurrent(prev_win, prev_gl);
    ImGui::SetCurrentContext(prev);
}

}  // namespace detail

// [SECTION] Frame state (public) --------------------------------------------------------

void animated_vertices(const ImDrawList* list, int first_vertex) {
    Layer* l = g_layer;
    if (!l || !l->current || !list || first_vertex >= list->VtxBuffer.Size) return;
    l->current->animated.push_back({list, first_vertex, list->VtxBuffer.Size});
}

void set_frame_cursor(Cursor cursor) {
    if (Layer* l = g_layer; l && l->current) l->current->frame_cursor = detail::frame_cursor_code(int(cursor));
}

detail::CanvasText* detail::canvas_text() {
    Layer* l = g_layer;
    if (!l) return nullptr;
    if (!l->canvas_text) l->canvas_text = make_canvas_text();
    return l->canvas_text;
}

float detail::current_pixels_per_point() {
    Layer* l = g_layer;
    if (!l) return 1.0f;
    const float ppp = (l->current ? l->current : &l->main)->info.pixels_per_point;
    return ppp > 0 ? ppp : 1.0f;
}

void fonts_changed() {
    Layer* l = g_layer;
    if (!l) return;
    if (l->in_frame) l->fonts_dirty = true;  // the atlas is in use until the frame ends
    else rebuild_fonts(*l);
}

void request_main_pixels(std::function<void(Image)> done) {
    if (!g_layer || !done) return;
    g_layer->pixel_requests.push_back(std::move(done));
    g_layer->frames_wanted = std::max(g_layer->frames_wanted, 1);
}

}  // namespace gui
