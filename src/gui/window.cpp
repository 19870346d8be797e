// Windows and their GL contexts: making, titling and closing a viewport's
// window, its toolkit context with or without GL, giving the main window GL
// once it is first shown, and what a viewport and the desktop look like.
//
// [SECTION] Window properties
// [SECTION] Toolkit and GL contexts
// [SECTION] Making and closing windows
// [SECTION] Viewport and display state

#include "gui/gui.h"

#include "gui/layer_state.h"
#include "core/slots.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <xcb/randr.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace gui {

using namespace detail;

// [SECTION] Window properties -----------------------------------------------------

namespace detail {

void set_icon(SDL_Window* win, const IconData& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4) return;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), int(icon.width),
                                                        int(icon.height), 32, int(icon.width * 4),
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    SDL_SetWindowIcon(win, s);
    SDL_FreeSurface(s);
}

// SDL leaves _NET_WM_NAME out (and writes UTF-8 into a Latin-1 WM_NAME) when
// Xlib runs in the C locale, so window managers showed the em dash of the
// title garbled: set both names as UTF-8 ourselves.
void set_title(SDL_Window* win, const std::string& title) {
    SDL_SetWindowTitle(win, title.c_str());
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(win, &wm) || wm.subsystem != SDL_SYSWM_X11) return;
    Display* d = wm.info.x11.display;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME", "WM_NAME", "WM_ICON_NAME"})
        XChangeProperty(d, wm.info.x11.window, XInternAtom(d, name, False), utf8, 8, PropModeReplace, bytes,
                        int(title.size()));
    XFlush(d);
}

void set_window_states(SDL_Window* win, const ViewportBuilder& b) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(win, &wm) || wm.subsystem != SDL_SYSWM_X11) return;
    Display* d = wm.info.x11.display;
    XWindowAttributes a;
    // A mapped window's states change by asking the window manager instead.
    if (!XGetWindowAttributes(d, wm.info.x11.window, &a) || a.map_state != IsUnmapped) return;
    std::vector<Atom> states;
    if (b.always_on_top) states.push_back(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
    if (b.skip_taskbar) {
        states.push_back(XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False));
        states.push_back(XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False));
    }
    if (b.fullscreen) states.push_back(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    const Atom property = XInternAtom(d, "_NET_WM_STATE", False);
    if (states.empty()) XDeleteProperty(d, wm.info.x11.window, property);
    else
        XChangeProperty(d, wm.info.x11.window, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
    XFlush(d);
}

void show_window(SDL_Window* win, bool activate) {
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, activate ? "0" : "1");
    SDL_ShowWindow(win);
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
}

}  // namespace detail

// [SECTION] Toolkit and GL contexts -----------------------------------------------

namespace {

// The toolkit's context of a viewport, wearing the look of the current one
// (colours, rounding, spacing).
void init_toolkit(Viewport& v, ImFontAtlas* atlas) {
    const ImGuiStyle style = ImGui::GetCurrentContext() ? ImGui::GetStyle() : ImGuiStyle();
    v.ctx = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(v.ctx);
    ImGui::GetStyle() = style;
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;  // the layer sets it (detail::Cursors)
    ImGui_ImplSDL2_InitForOpenGL(v.window, v.gl);
}

}  // namespace

namespace detail {

// A viewport without GL: the toolkit only, painted in software (or, for a
// main window not shown yet, not at all).
void init_soft_context(Viewport& v, ImFontAtlas* atlas, bool painted) {
    init_toolkit(v, atlas);
    if (painted) v.painter = std::make_unique<detail::SoftPainter>(blend_off);
}

}  // namespace detail

namespace {

// The GL backend's device objects without its own upload of the atlas (four
// bytes a texel, and it would build the atlas again once it keeps no pixels):
// it is handed one texel to upload, which the caller then drops or replaces.
void create_device_objects_without_atlas(ImFontAtlas* atlas) {
    unsigned int texel = 0;
    unsigned int* const pixels = atlas->TexPixelsRGBA32;
    const int w = atlas->TexWidth, h = atlas->TexHeight;
    atlas->TexPixelsRGBA32 = &texel, atlas->TexWidth = atlas->TexHeight = 1;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    atlas->TexPixelsRGBA32 = pixels, atlas->TexWidth = w, atlas->TexHeight = h;
}

// A GL context for `window`, made current, presenting without waiting for
// the display; null when none can be had.
SDL_GLContext make_gl_context(SDL_Window* window) {
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) return nullptr;
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(0);
    return gl;
}

}  // namespace

namespace detail {

bool init_context(Viewport& v, ImFontAtlas* atlas, ImTextureID shared_font) {
    v.gl = make_gl_context(v.window);
    if (!v.gl) return false;
    init_toolkit(v, atlas);
    ImGui_ImplOpenGL3_Init("#version 330");
    if (shared_font) {
        // Each backend uploads its own copy; keep only the main one, or
        // dropping this context would free the texture the others draw with.
        create_device_objects_without_atlas(atlas);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        atlas->SetTexID(shared_font);
    } else {
        ImGui_ImplOpenGL3_CreateDeviceObjects();
    }
    return true;
}

}  // namespace detail

// [SECTION] Making and closing windows --------------------------------------------

namespace detail {

void destroy_viewport(Viewport& v) {
    if (!v.window) return;
    release_grab_of(v);
    if (v.ctx) {
        make_current(v);
        if (v.gl) ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(v.ctx);
    }
    if (v.gl) SDL_GL_DeleteContext(v.gl);
    SDL_DestroyWindow(v.window);
    v = Viewport{};
}

}  // namespace detail

namespace {

Uint32 window_flags(const ViewportBuilder& b, bool gl) {
    Uint32 f = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (gl) f |= SDL_WINDOW_OPENGL;
    if (!b.decorations) f |= SDL_WINDOW_BORDERLESS;
    if (b.always_on_top) f |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (b.skip_taskbar) f |= SDL_WINDOW_SKIP_TASKBAR;
    if (b.fullscreen) f |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (b.decorations && !b.fullscreen) f |= SDL_WINDOW_RESIZABLE;
    return f;
}

}  // namespace

namespace detail {

SDL_Window* create_window(const ViewportBuilder& b, bool gl) {
    const int x = b.position ? int(b.position->x) : int(SDL_WINDOWPOS_CENTERED);
    const int y = b.position ? int(b.position->y) : int(SDL_WINDOWPOS_CENTERED);
    const geom::Vec2 size = b.inner_size.value_or(geom::Vec2{800, 600});
    SDL_Window* w = SDL_CreateWindow(b.title.c_str(), x, y, std::max(1, int(size.x)), std::max(1, int(size.y)),
                                     window_flags(b, gl));
    if (!w) return nullptr;
    set_title(w, b.title);
    if (b.min_inner_size) SDL_SetWindowMinimumSize(w, int(b.min_inner_size->x), int(b.min_inner_size->y));
    if (b.icon) set_icon(w, *b.icon);
    detail::watch_window_events(w);
    return w;
}

// Gives the main window GL: the window opened without it (the program
// started hidden) is made anew with a GL context, with what it was told so
// far. Loading the GL driver waits until a window needs it, so a program
// that only ever shows its covers never holds one.
bool ensure_main_gl(Layer& l) {
    l.main_gl_wanted = false;
    Viewport& m = l.main;
    if (m.gl || !m.window) return m.gl != nullptr;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(m.ctx);
    ViewportBuilder b = l.main_builder;
    b.visible = false;
    if (const char* t = SDL_GetWindowTitle(m.window)) b.title = t;
    detail::note_files_before_gl();
    SDL_Window* fresh = create_window(b, true);
    SDL_GLContext gl = make_gl_context(fresh);
    if (!gl) {
        std::fprintf(stderr, "gui: cannot give the main window GL: %s\n", SDL_GetError());
        if (fresh) SDL_DestroyWindow(fresh);
        ImGui::SetCurrentContext(prev);
        return false;
    }
    ImGui_ImplSDL2_Shutdown();
    SDL_DestroyWindow(m.window);
    m.window = fresh;
    m.gl = gl;
    ImGui_ImplSDL2_InitForOpenGL(m.window, m.gl);
    ImGui_ImplOpenGL3_Init("#version 330");
    create_device_objects_without_atlas(l.atlas);
    upload_fonts(l);
    l.font_texture = l.atlas->TexID;
    ++l.texture_generation;
    watch_display(m.window);
    if (auto id = main_x11_window()) core::set_x11_window_slot(*id);
    refresh_info(m);
    ImGui::SetCurrentContext(prev);
    return true;
}

}  // namespace detail

// [SECTION] Viewport and display state --------------------------------------------

namespace detail {

// The primary monitor as the X server's RandR monitors name it (SDL lists
// outputs, which miss monitors a desk defines); none elsewhere.
std::optional<DisplayRect> primary_monitor_of(SDL_Window* window) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!window || !SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return std::nullopt;
    xcb_connection_t* c = XGetXCBConnection(wm.info.x11.display);
    if (!c) return std::nullopt;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return std::nullopt;
    const xcb_window_t root = DefaultRootWindow(wm.info.x11.display);
    std::optional<DisplayRect> out;
    if (auto* r = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr)) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r); it.rem; xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            if (m->primary && m->width > 0 && m->height > 0)
                out = DisplayRect{geom::Vec2{float(m->x), float(m->y)}, geom::Vec2{float(m->width), float(m->height)}};
        }
        std::free(r);
    }
    return out;
}

void refresh_info(Viewport& v) {
    ViewportInfo& i = v.info;
    i.exists = v.window != nullptr;
    if (!v.window) return;
    const Uint32 f = SDL_GetWindowFlags(v.window);
    i.visible = (f & SDL_WINDOW_SHOWN) && !(f & SDL_WINDOW_HIDDEN);
    // A grab is not a focus change for the windowing layer, yet the keys go there.
    i.focused = (f & SDL_WINDOW_INPUT_FOCUS) || (g_layer && v.id != kMainViewport && g_layer->keyboard_owner == v.id);
    i.minimized = f & SDL_WINDOW_MINIMIZED;
    int w = 0, h = 0, dw = 0, dh = 0, x = 0, y = 0;
    SDL_GetWindowSize(v.window, &w, &h);
    SDL_GL_GetDrawableSize(v.window, &dw, &dh);
    SDL_GetWindowPosition(v.window, &x, &y);
    i.pixels_per_point = w > 0 ? float(dw) / float(w) : 1.0f;
    i.inner_size = {float(w), float(h)};
    i.outer_position = {float(x), float(y)};
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(v.window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    i.outer_size = {float(w + left + right), float(h + top + bottom)};
    SDL_Rect r;
    const int d = SDL_GetWindowDisplayIndex(v.window);
    if (d >= 0 && SDL_GetDisplayBounds(d, &r) == 0) {
        i.monitor_size = geom::Vec2{float(r.w), float(r.h)};
        i.monitor = DisplayRect{geom::Vec2{float(r.x), float(r.y)}, geom::Vec2{float(r.w), float(r.h)}};
    } else {
        i.monitor_size.reset();
        i.monitor.reset();
    }
    i.primary_monitor = g_layer ? g_layer->primary : std::nullopt;
}

}  // namespace detail

bool main_window_has_gl() { return g_layer && g_layer->main.gl; }

bool has_window(ViewportId id) {
    if (!g_layer || id == kMainViewport) return g_layer && g_layer->main.window;
    auto it = g_layer->extras.find(id);
    return it != g_layer->extras.end() && it->second.window;
}

std::vector<DisplayRect> displays() {
    std::vector<DisplayRect> out;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return out;
    for (int d = 0, n = SDL_GetNumVideoDisplays(); d < n; ++d) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(d, &r) == 0 && r.w > 0 && r.h > 0)
            out.push_back({geom::Vec2{float(r.x), float(r.y)}, geom::Vec2{float(r.w), float(r.h)}});
    }
    return out;
}

ViewportInfo viewport_info(ViewportId id) {
    Layer* l = g_layer;
    if (!l) return {};
    if (id == kMainViewport) return l->main.info;
    auto it = l->extras.find(id);
    return it == l->extras.end() || it->second.parked ? ViewportInfo{} : it->second.info;
}

std::string video_driver() {
    const char* d = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    return d ? d : "";
}

std::optional<std::uint32_t> main_x11_window() {
    Layer* l = g_layer;
    if (!l || !l->main.window) return std::nullopt;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(l->main.window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const unsigned long w = info.info.x11.window;
    if (w > 0xFFFFFFFFul) return std::nullopt;
    return std::uint32_t(w);
}

}  // namespace gui
