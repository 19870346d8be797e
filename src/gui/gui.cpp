// The gui layer on SDL2, OpenGL 3.3 core and the toolkit's SDL/GL3 backends.
//
// [SECTION] State
// [SECTION] Wake-ups and repaints (any thread)
// [SECTION] Viewport commands
// [SECTION] Frame input
// [SECTION] Drawing a viewport
// [SECTION] Extra viewports
// [SECTION] The run loop
// [SECTION] Textures and pixels
//
// One process runs one loop, so the layer's state is one record owned by run()
// and reached through g_layer while it runs; what other threads touch (the
// command queue, the repaint deadline, the wake event) lives in a record that
// is never destroyed, so a late call from a worker is harmless.

#include "gui/gui.h"

#include "gui/cursor.h"
#include "gui/key_hold.h"
#include "gui/layer_detail.h"
#include "gui/soft_paint.h"
#include "gui/x11_text_input.h"
#include "core/slots.h"
#include "core/timing.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/randr.h>
#include <X11/keysym.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace gui {
namespace {

// [SECTION] State ---------------------------------------------------------------

struct AnimatedRun {
    const ImDrawList* list = nullptr;
    int begin = 0, end = 0;  // vertices
};
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct Viewport {
    ViewportId id = kMainViewport;
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* ctx = nullptr;
    ViewportInfo info;
    FrameInput input;
    std::vector<SDL_Scancode> key_codes;  // beside input.keys, for consume_key
    bool buttons_down[3] = {};            // left, right, middle, as the frames' events left them
    bool shown_this_frame = false;
    bool close_now = false;               // a Close command arrived
    bool cancel_close = false;
    bool keep = false;                    // hidden instead of closed when not shown
    bool parked = false;                  // kept and hidden, not in use
    bool covered = false;                 // an opaque picture covers this frame
    int frame_cursor = -1;                // the frame's own pointer shape (detail::frame_cursor_code)
    bool changes_only = false;            // present_changes_only of its builder
    bool needs_paint = true;              // exposed, resized or shown since its last present
    std::uint64_t presented_hash = 0;     // of the frame on screen
    // Animations of the frame being drawn, and of the one on screen: the hash
    // of everything else and where the animations were, in pixels.
    std::vector<AnimatedRun> animated;
    std::uint64_t still_hash = 0;
    PixelBox animated_box;
    // Software viewports: the painter keeps what it painted last into the
    // window's surface, which lives as long as the window keeps its size.
    std::unique_ptr<detail::SoftPainter> painter;
    SDL_Surface* painted_surface = nullptr;
};

struct Layer {
    Viewport main;
    std::map<ViewportId, Viewport> extras;
    ImFontAtlas* atlas = nullptr;
    ImTextureID font_texture = nullptr;
    unsigned own_font_texture = 0;  // the layer's one-byte upload of the atlas; 0 while the backend's is used
    Viewport* current = nullptr;      // the viewport being drawn
    bool in_frame = false;
    bool fonts_dirty = false;
    bool quit = false;
    int frames_wanted = 1;
    std::uint64_t frames = 0;
    std::vector<std::function<void(Image)>> pixel_requests;
    struct IdleTask {
        std::int64_t not_before = 0;  // steady clock, ns
        std::function<void()> run;
    };
    std::vector<IdleTask> idle_tasks;
    struct Spare {
        unsigned tex = 0;
        std::uint32_t w = 0, h = 0;
    };
    std::vector<Spare> spare_textures;  // storage of dropped large textures, oldest first
    detail::Cursors cursors;
    detail::CanvasText* canvas_text = nullptr;  // made on first use
    detail::TextureLevels* texture_levels = nullptr;  // made on first use
    bool texture_levels_refused = false;              // the driver took no shader for them
    detail::KeyHold<SDL_Event> key_hold;
    std::optional<DisplayRect> primary;  // looked up when the main window opens
    ViewportId keyboard_owner = kMainViewport;  // the extra viewport holding the keyboard grab
    // The grab's own X connection: the windowing layer drops the grab of
    // its connection whenever one of its windows gains or loses the focus,
    // and drops keys arriving while none of its windows has the focus.
    Display* grab_display = nullptr;
    std::uint64_t texture_generation = 0;       // counts texture uploads, for unchanged frames
    bool mark_present = false;                  // trace the next present of the main window
    // The main window is opened without GL while it starts hidden; the
    // first show makes it anew with its GL context (`main_builder` holds
    // what it was told meanwhile).
    ViewportBuilder main_builder;
    bool main_gl_wanted = false;  // make it at the next turn of the loop
    // The atlas's pixels, one byte a texel, for software viewports and for
    // the upload once GL exists.
    std::vector<std::uint8_t> font_alpha;
    detail::SoftTexture font_soft;
    std::unordered_set<const void*> memory_textures;  // live detail::MemoryTexture records
};
Layer* g_layer = nullptr;

// Set before the loop runs and read by Xlib's exit handler only.
std::function<void()> g_display_lost;
std::thread::id g_ui_thread;

// Xlib calls this instead of exit() once the display connection broke.
void display_lost(Display*, void*) {
    if (std::this_thread::get_id() == g_ui_thread) {
        // After the exit steps the end is a normal one; without them a failure.
        const bool finished = static_cast<bool>(g_display_lost);
        if (finished) g_display_lost();
        std::fflush(nullptr);
        _exit(finished ? 0 : 1);
    }
    // Another thread's Xlib call found the break first: the UI thread finds it too.
    for (;;) pause();
}

// Shared with every thread; never destroyed.
struct Wake {
    std::mutex mutex;
    bool alive = false;  // the loop runs and SDL's event queue exists
    Uint32 event_type = 0;
    std::vector<std::pair<ViewportId, ViewportCommand>> commands;
    std::uint64_t sent = 0;     // numbers of the commands queued so far
    std::uint64_t applied = 0;  // every command up to this one has been applied
    std::condition_variable applied_cv;
    std::atomic<bool> repaint{false};
    std::atomic<std::int64_t> repaint_at{INT64_MAX};  // steady clock, ns
};
Wake& wake() {
    static Wake* w = new Wake;
    return *w;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// [SECTION] Wake-ups and repaints (any thread) ----------------------------------

void push_wake_locked(Wake& w) {
    if (!w.alive) return;
    SDL_Event e{};
    e.type = w.event_type;
    SDL_PushEvent(&e);
}

void push_wake() {
    Wake& w = wake();
    std::lock_guard lock(w.mutex);
    push_wake_locked(w);
}

}  // namespace

void request_repaint() {
    wake().repaint.store(true);
    push_wake();
}

void request_repaint_after(double seconds) {
    if (!(seconds > 0)) return request_repaint();
    const double capped = std::min(seconds, 1e6);
    const std::int64_t at = now_ns() + std::int64_t(capped * 1e9);
    auto& slot = wake().repaint_at;
    std::int64_t cur = slot.load();
    while (at < cur && !slot.compare_exchange_weak(cur, at)) {
    }
    push_wake();
}

void animated_vertices(const ImDrawList* list, int first_vertex) {
    Layer* l = g_layer;
    if (!l || !l->current || !list || first_vertex >= list->VtxBuffer.Size) return;
    l->current->animated.push_back({list, first_vertex, list->VtxBuffer.Size});
}

void set_display_lost_hook(std::function<void()> hook) { g_display_lost = std::move(hook); }

std::function<void()> make_wake_hook() {
    return [] { push_wake(); };
}

// [SECTION] Viewport commands ---------------------------------------------------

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

namespace {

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

void show_window(SDL_Window* win, bool activate) {
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, activate ? "0" : "1");
    SDL_ShowWindow(win);
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
}

bool ensure_main_gl(Layer& l);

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
                out = DisplayRect{Vec2{float(m->x), float(m->y)}, Vec2{float(m->width), float(m->height)}};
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
        i.monitor_size = Vec2{float(r.w), float(r.h)};
        i.monitor = DisplayRect{Vec2{float(r.x), float(r.y)}, Vec2{float(r.w), float(r.h)}};
    } else {
        i.monitor_size.reset();
        i.monitor.reset();
    }
    i.primary_monitor = g_layer ? g_layer->primary : std::nullopt;
}

// [SECTION] Frame input ---------------------------------------------------------

Key key_of(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return Key(std::uint16_t(Key::A) + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return Key(std::uint16_t(Key::Num0) + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return Key(std::uint16_t(Key::F1) + (k - SDLK_F1));
    if (k >= SDLK_F13 && k <= SDLK_F24) return Key(std::uint16_t(Key::F13) + (k - SDLK_F13));
    switch (k) {
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_RETURN: return Key::Enter;
        case SDLK_KP_ENTER: return Key::KeypadEnter;
        case SDLK_SPACE: return Key::Space;
        case SDLK_TAB: return Key::Tab;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_LEFT: return Key::Left;
        case SDLK_RIGHT: return Key::Right;
        case SDLK_UP: return Key::Up;
        case SDLK_DOWN: return Key::Down;
        case SDLK_LSHIFT: return Key::LeftShift;
        case SDLK_RSHIFT: return Key::RightShift;
        case SDLK_LCTRL: return Key::LeftCtrl;
        case SDLK_RCTRL: return Key::RightCtrl;
        case SDLK_LALT: return Key::LeftAlt;
        case SDLK_RALT: return Key::RightAlt;
        case SDLK_LGUI: return Key::LeftSuper;
        case SDLK_RGUI: return Key::RightSuper;
        case SDLK_PRINTSCREEN: return Key::PrintScreen;
        case SDLK_PAUSE: return Key::Pause;
        case SDLK_SCROLLLOCK: return Key::ScrollLock;
        case SDLK_NUMLOCKCLEAR: return Key::NumLock;
        case SDLK_CAPSLOCK: return Key::CapsLock;
        case SDLK_APPLICATION: return Key::Menu;
        case SDLK_MINUS: return Key::Minus;
        case SDLK_EQUALS: return Key::Equals;
        case SDLK_PLUS: return Key::Plus;
        case SDLK_LEFTBRACKET: return Key::LeftBracket;
        case SDLK_RIGHTBRACKET: return Key::RightBracket;
        case SDLK_BACKSLASH: return Key::Backslash;
        case SDLK_SEMICOLON: return Key::Semicolon;
        case SDLK_QUOTE: return Key::Apostrophe;
        case SDLK_BACKQUOTE: return Key::Grave;
        case SDLK_COMMA: return Key::Comma;
        case SDLK_PERIOD: return Key::Period;
        case SDLK_SLASH: return Key::Slash;
        case SDLK_KP_PLUS: return Key::KeypadPlus;
        case SDLK_KP_MINUS: return Key::KeypadMinus;
        case SDLK_KP_MULTIPLY: return Key::KeypadMultiply;
        case SDLK_KP_DIVIDE: return Key::KeypadDivide;
        default: return Key::Unknown;
    }
}

Modifiers mods_of(Uint16 m) {
    return {(m & KMOD_SHIFT) != 0, (m & KMOD_CTRL) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0};
}

Uint32 window_id_of(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: return e.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_TEXTINPUT: return e.text.windowID;
        case SDL_TEXTEDITING: return e.edit.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        default: return 0;
    }
}

bool is_key_event(const SDL_Event& e) {
    return e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING;
}

Viewport& viewport_of(Layer& l, const SDL_Event& e) {
    // Under a grab the keys arrive on the grabbing window, but the windowing
    // layer names the window that had the focus before (or none).
    if (l.keyboard_owner != kMainViewport && is_key_event(e))
        if (auto it = l.extras.find(l.keyboard_owner); it != l.extras.end() && !it->second.parked) return it->second;
    const Uint32 id = window_id_of(e);
    if (id)
        for (auto& [vid, v] : l.extras)
            if (v.window && SDL_GetWindowID(v.window) == id) return v;
    return l.main;
}

void record_input(Viewport& v, const SDL_Event& e) {
    FrameInput& in = v.input;
    auto pointer = [&](PointerKind kind, float x, float y) {
        PointerEvent p;
        p.kind = kind;
        p.pos = {x, y};
        // As of this event: the windowing layer's own state is read after
        // the whole queue was taken in, so a Ctrl released in the same burst
        // would already be up.
        p.mods = in.mods;
        in.pointer.push_back(p);
        return &in.pointer.back();
    };
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            KeyEvent k;
            k.key = key_of(e.key.keysym.sym);
            k.down = e.type == SDL_KEYDOWN;
            k.repeat = e.key.repeat != 0;
            k.mods = mods_of(e.key.keysym.mod);
            in.keys.push_back(k);
            v.key_codes.push_back(e.key.keysym.scancode);
            in.mods = k.mods;
            break;
        }
        case SDL_TEXTINPUT: in.text += e.text.text; break;
        case SDL_MOUSEMOTION:
            pointer(PointerKind::Move, float(e.motion.x), float(e.motion.y))->primary_held =
                (e.motion.state & SDL_BUTTON_LMASK) != 0;
            in.pointer_pos = Vec2{float(e.motion.x), float(e.motion.y)};
            in.pointer_inside = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            auto* p = pointer(e.type == SDL_MOUSEBUTTONDOWN ? PointerKind::Press : PointerKind::Release,
                              float(e.button.x), float(e.button.y));
            p->button = e.button.button == SDL_BUTTON_LEFT     ? 1
                        : e.button.button == SDL_BUTTON_MIDDLE ? 2
                        : e.button.button == SDL_BUTTON_RIGHT  ? 3
                                                               : int(e.button.button);
            p->clicks = e.button.clicks;
            in.pointer_pos = Vec2{float(e.button.x), float(e.button.y)};
            break;
        }
        case SDL_MOUSEWHEEL: {
            const Vec2 at = in.pointer_pos.value_or(Vec2{});
            pointer(PointerKind::Wheel, at.x, at.y)->wheel = {e.wheel.preciseX, e.wheel.preciseY};
            break;
        }
        case SDL_MULTIGESTURE:
            // Two fingers apart or together: the change of their distance,
            // normalised to the touch device.
            if (e.mgesture.numFingers >= 2) in.pinch *= std::max(0.1f, 1.0f + e.mgesture.dDist);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
                const Vec2 at = in.pointer_pos.value_or(Vec2{});
                pointer(PointerKind::Leave, at.x, at.y);
                in.pointer_inside = false;
            } else if (e.window.event == SDL_WINDOWEVENT_ENTER) {
                in.pointer_inside = true;
            } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                v.info.close_requested = true;
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
                       e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED) {
                v.needs_paint = true;
            }
            break;
        default: break;
    }
}

Key key_of_keysym(KeySym k) {
    if (k >= XK_a && k <= XK_z) return Key(std::uint16_t(Key::A) + (k - XK_a));
    if (k >= XK_A && k <= XK_Z) return Key(std::uint16_t(Key::A) + (k - XK_A));
    if (k >= XK_0 && k <= XK_9) return Key(std::uint16_t(Key::Num0) + (k - XK_0));
    if (k >= XK_F1 && k <= XK_F24) return Key(std::uint16_t(Key::F1) + (k - XK_F1));
    switch (k) {
        case XK_Escape: return Key::Escape;
        case XK_Return: return Key::Enter;
        case XK_KP_Enter: return Key::KeypadEnter;
        case XK_space: return Key::Space;
        case XK_Tab: return Key::Tab;
        case XK_BackSpace: return Key::Backspace;
        case XK_Delete: return Key::Delete;
        case XK_Left: case XK_KP_Left: return Key::Left;
        case XK_Right: case XK_KP_Right: return Key::Right;
        case XK_Up: case XK_KP_Up: return Key::Up;
        case XK_Down: case XK_KP_Down: return Key::Down;
        case XK_Shift_L: return Key::LeftShift;
        case XK_Shift_R: return Key::RightShift;
        case XK_Control_L: return Key::LeftCtrl;
        case XK_Control_R: return Key::RightCtrl;
        case XK_Alt_L: return Key::LeftAlt;
        case XK_Alt_R: return Key::RightAlt;
        case XK_Super_L: return Key::LeftSuper;
        case XK_Super_R: return Key::RightSuper;
        case XK_Print: return Key::PrintScreen;
        default: return Key::Unknown;
    }
}

// A key of the grab, from the server's event.
void record_grabbed_key(Viewport& v, XEvent& xe) {
    KeyEvent k;
    k.key = key_of_keysym(XLookupKeysym(&xe.xkey, 0));
    k.down = xe.type == KeyPress;
    const unsigned st = xe.xkey.state;
    // The state is the one before this key: a modifier key counts itself.
    const bool is = k.down;
    k.mods = {(st & ShiftMask) != 0, (st & ControlMask) != 0, (st & Mod1Mask) != 0, (st & Mod4Mask) != 0};
    if (k.key == Key::LeftShift || k.key == Key::RightShift) k.mods.shift = is;
    if (k.key == Key::LeftCtrl || k.key == Key::RightCtrl) k.mods.ctrl = is;
    if (k.key == Key::LeftAlt || k.key == Key::RightAlt) k.mods.alt = is;
    if (k.key == Key::LeftSuper || k.key == Key::RightSuper) k.mods.super = is;
    v.input.keys.push_back(k);
    v.key_codes.push_back(SDL_SCANCODE_UNKNOWN);
    v.input.mods = k.mods;
}

// The keys of the grab, read from its own connection, into the grabbing
// viewport's input; true when there were any.
bool take_grabbed_keys(Layer& l) {
    if (!l.grab_display) return false;
    bool any = false;
    while (XPending(l.grab_display) > 0) {
        XEvent xe;
        XNextEvent(l.grab_display, &xe);
        if (xe.type != KeyPress && xe.type != KeyRelease) continue;
        auto it = l.extras.find(l.keyboard_owner);
        if (l.keyboard_owner == kMainViewport || it == l.extras.end() || it->second.parked) continue;
        record_grabbed_key(it->second, xe);
        any = true;
    }
    return any;
}

void clear_input(Viewport& v) {
    v.input.keys.clear();
    v.input.pointer.clear();
    v.input.text.clear();
    v.input.pinch = 1.0f;
    v.key_codes.clear();
}

// [SECTION] Drawing a viewport --------------------------------------------------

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

void make_current(Viewport& v) {
    // A software viewport has no GL context: the GL one stays current, so
    // textures made in its frames still land in the shared group.
    if (v.gl) SDL_GL_MakeCurrent(v.window, v.gl);
    ImGui::SetCurrentContext(v.ctx);
}

void rebuild_fonts(Layer& l);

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

void blend_off(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

const detail::SoftTexture* soft_texture(const Layer& l, ImTextureID id);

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
        for (const detail::PixelRect& p : rects) r.push_back(SDL_Rect{p.x, p.y, p.w, p.h});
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

// [SECTION] Extra viewports -----------------------------------------------------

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

// A viewport without GL: the toolkit only, painted in software (or, for a
// main window not shown yet, not at all).
void init_soft_context(Viewport& v, ImFontAtlas* atlas, bool painted) {
    init_toolkit(v, atlas);
    if (painted) v.painter = std::make_unique<detail::SoftPainter>(blend_off);
}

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

void release_grab_of(const Viewport& v);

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

SDL_Window* create_window(const ViewportBuilder& b, bool gl) {
    const int x = b.position ? int(b.position->x) : int(SDL_WINDOWPOS_CENTERED);
    const int y = b.position ? int(b.position->y) : int(SDL_WINDOWPOS_CENTERED);
    const Vec2 size = b.inner_size.value_or(Vec2{800, 600});
    SDL_Window* w = SDL_CreateWindow(b.title.c_str(), x, y, std::max(1, int(size.x)), std::max(1, int(size.y)),
                                     window_flags(b, gl));
    if (!w) return nullptr;
    set_title(w, b.title);
    if (b.min_inner_size) SDL_SetWindowMinimumSize(w, int(b.min_inner_size->x), int(b.min_inner_size->y));
    if (b.icon) set_icon(w, *b.icon);
    detail::watch_typed_text(w);
    return w;
}

void watch_display(SDL_Window* window);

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

// Hides a kept window out of use; it keeps its GL context and buffers.
void park(Viewport& v) {
    release_grab_of(v);
    if (SDL_GetWindowFlags(v.window) & SDL_WINDOW_SHOWN) SDL_HideWindow(v.window);
    clear_input(v);
    v.parked = true;
    v.shown_this_frame = false;
}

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

namespace {

// The X11 display and window of `v`, when it is an X11 window.
std::optional<std::pair<Display*, ::Window>> x11_window(const Viewport& v) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!v.window || !SDL_GetWindowWMInfo(v.window, &wm) || wm.subsystem != SDL_SYSWM_X11) return std::nullopt;
    return std::make_pair(wm.info.x11.display, wm.info.x11.window);
}

void release_grab_of(const Viewport& v) {
    if (g_layer && g_layer->keyboard_owner != kMainViewport && g_layer->keyboard_owner == v.id) release_keyboard();
}

}  // namespace

bool grab_keyboard(ViewportId id) {
    Layer* l = g_layer;
    if (!l || id == kMainViewport) return false;
    auto it = l->extras.find(id);
    if (it == l->extras.end() || it->second.parked || !it->second.window) return false;
    if (l->keyboard_owner == id) return true;
    const auto x = x11_window(it->second);
    if (!x) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x->first, x->second, &a) || a.map_state != IsViewable) return false;
    // Every key to this window, also while another client has the focus.
    if (!l->grab_display) l->grab_display = XOpenDisplay(XDisplayString(x->first));
    if (!l->grab_display) return false;
    // Every key to this window, also while another client has the focus.
    if (XGrabKeyboard(l->grab_display, x->second, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess)
        return false;
    XFlush(l->grab_display);
    if (l->keyboard_owner != kMainViewport) release_keyboard();
    l->keyboard_owner = id;
    return true;
}

void release_keyboard() {
    Layer* l = g_layer;
    if (!l || l->keyboard_owner == kMainViewport) return;
    l->keyboard_owner = kMainViewport;
    if (l->grab_display) {
        XUngrabKeyboard(l->grab_display, CurrentTime);
        XFlush(l->grab_display);
    }
}

bool main_window_has_gl() { return g_layer && g_layer->main.gl; }

bool has_window(ViewportId id) {
    if (!g_layer || id == kMainViewport) return g_layer && g_layer->main.window;
    auto it = g_layer->extras.find(id);
    return it != g_layer->extras.end() && it->second.window;
}

void when_idle(std::function<void()> task, double not_before_seconds) {
    if (!g_layer || !task) return;
    const double s = std::clamp(not_before_seconds, 0.0, 1e6);
    g_layer->idle_tasks.push_back({now_ns() + std::int64_t(s * 1e9), std::move(task)});
    if (s > 0) request_repaint_after(s);  // a loop iteration then, to find it due
}

std::vector<DisplayRect> displays() {
    std::vector<DisplayRect> out;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return out;
    for (int d = 0, n = SDL_GetNumVideoDisplays(); d < n; ++d) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(d, &r) == 0 && r.w > 0 && r.h > 0)
            out.push_back({Vec2{float(r.x), float(r.y)}, Vec2{float(r.w), float(r.h)}});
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

const FrameInput& frame_input() {
    static const FrameInput empty;
    Layer* l = g_layer;
    return l && l->current ? l->current->input : empty;
}

float zoom_factor(const FrameInput& input) {
    float f = input.pinch;
    for (const PointerEvent& p : input.pointer)
        if (p.kind == PointerKind::Wheel && p.mods.ctrl && p.wheel.y != 0) f *= std::pow(1.1f, p.wheel.y);
    return f;
}

void consume_key(std::size_t index) {
    Layer* l = g_layer;
    if (!l || !l->current || index >= l->current->key_codes.size() || !l->in_frame) return;
    // The backend has already set the key's state for this frame: take the
    // press back so no widget sees it, also not as held in the next frame.
    ImGuiIO& io = ImGui::GetIO();
    const int code = l->current->key_codes[index];
    if (code > 0 && code < int(IM_ARRAYSIZE(io.KeysDown))) {
        io.KeysDown[code] = false;
        io.KeysDownDuration[code] = -1.0f;
    }
}

void hold_keys() {
    if (Layer* l = g_layer) l->key_hold.hold_next();
}

std::uint64_t frame_count() { return g_layer ? g_layer->frames : 0; }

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

// [SECTION] The run loop --------------------------------------------------------

namespace {

bool usable_driver(const char* d) { return d && (std::strcmp(d, "x11") == 0 || std::strcmp(d, "wayland") == 0); }

int fail(const std::string& what) {
    std::fprintf(stderr, "Error: %s\n", what.c_str());
    return 1;
}

// Waits for the next event, or until a frame is due; false when nothing came.
bool wait_event(Layer& l, SDL_Event& e) {
    if (l.frames_wanted > 0 || wake().repaint.load()) return SDL_PollEvent(&e);
    std::int64_t at = wake().repaint_at.load();
    // The grab's keys come on a connection the windowing layer does not watch.
    if (l.keyboard_owner != kMainViewport) at = std::min(at, now_ns() + 16'000'000);
    // An idle task's own time: the repaint deadline holds only the earliest
    // request, so a later one made meanwhile would be lost.
    for (const Layer::IdleTask& t : l.idle_tasks) at = std::min(at, t.not_before);
    if (at == INT64_MAX) return SDL_WaitEvent(&e);
    const std::int64_t left_ms = (at - now_ns() + 999'999) / 1'000'000;
    if (left_ms <= 0) return SDL_PollEvent(&e);
    return SDL_WaitEventTimeout(&e, int(std::min<std::int64_t>(left_ms, 1 << 30)));
}

void take_due_repaints(Layer& l) {
    Wake& w = wake();
    if (w.repaint.exchange(false)) l.frames_wanted = std::max(l.frames_wanted, 1);
    const std::int64_t at = w.repaint_at.load();
    if (at != INT64_MAX && at <= now_ns()) {
        std::int64_t expected = at;
        w.repaint_at.compare_exchange_strong(expected, INT64_MAX);
        l.frames_wanted = std::max(l.frames_wanted, 1);
    }
}

// The place of an input event in the ordered queue (detail::KeyHold); none
// for events that do not wait.
std::optional<detail::KeyInput> queued_as(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN: return detail::KeyInput::Down;
        case SDL_KEYUP: return detail::KeyInput::Up;
        case SDL_TEXTINPUT: return detail::KeyInput::Text;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return detail::KeyInput::Button;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEWHEEL: return detail::KeyInput::Pointer;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_ENTER || e.window.event == SDL_WINDOWEVENT_LEAVE)
                return detail::KeyInput::Pointer;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Hands an event to its viewport's frame input and toolkit, now or, when the
// queue holds it back, at a later pump.
void to_toolkit(Layer& l, Viewport& v, const SDL_Event& e) {
    if (const auto input = queued_as(e)) {
        const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
        const int code = key ? int(e.key.keysym.scancode) : 0;
        const bool modifier = code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI;
        if (!l.key_hold.offer(*input, code, modifier, e)) return;
    }
    record_input(v, e);
    ImGui::SetCurrentContext(v.ctx);
    ImGui_ImplSDL2_ProcessEvent(&e);
    // The backend reads the modifiers SDL holds now, but a held key is handed
    // on after SDL has seen its later events: Shift+Left would arrive with
    // Shift already up and select nothing. The key's own modifiers hold.
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
        io.KeyAlt = (e.key.keysym.mod & KMOD_ALT) != 0;
        io.KeySuper = (e.key.keysym.mod & KMOD_GUI) != 0;
    }
}

void pump_events(Layer& l) {
    SDL_Event e;
    const Uint32 wake_type = wake().event_type;
    for (const SDL_Event& held : l.key_hold.start_pump()) {
        Viewport& v = viewport_of(l, held);
        if (v.parked || !v.ctx) continue;
        // Input the toolkit gets now: its frames to settle count from here.
        l.frames_wanted = 2;
        to_toolkit(l, v, held);
    }
    for (bool got = wait_event(l, e); got; got = SDL_PollEvent(&e)) {
        if (e.type == wake_type) continue;  // its cause is in the queue or the repaint flags
        Viewport& v = viewport_of(l, e);
        if (v.parked) continue;  // its input would reach its next use
        // The toolkit needs about two frames to settle after input.
        l.frames_wanted = 2;
        if (e.type == SDL_QUIT) {
            l.main.info.close_requested = true;
            continue;
        }
        to_toolkit(l, v, e);
    }
    detail::flush_typed_text();
    ImGui::SetCurrentContext(l.main.ctx);
    if (take_grabbed_keys(l)) l.frames_wanted = 2;
}

// Nothing to do: no frame wanted or due, no command and no event waiting.
bool loop_idle(Layer& l) {
    if (l.frames_wanted > 0 || wake().repaint.load() || wake().repaint_at.load() <= now_ns()) return false;
    {
        Wake& w = wake();
        std::lock_guard lock(w.mutex);
        if (!w.commands.empty()) return false;
    }
    SDL_PumpEvents();
    return !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void run_due_idle_tasks(Layer& l) {
    const std::int64_t now = now_ns();
    std::vector<Layer::IdleTask> due;
    for (auto it = l.idle_tasks.begin(); it != l.idle_tasks.end();) {
        if (it->not_before <= now) {
            due.push_back(std::move(*it));
            it = l.idle_tasks.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& task : due) {
        make_current(l.main);
        l.current = nullptr;
        task.run();
    }
    make_current(l.main);
}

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

void watch_display(SDL_Window* window) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    // Without it Xlib ends the process at once and the exit steps never run.
    if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11)
        XSetIOErrorExitHandler(wm.info.x11.display, display_lost, nullptr);
}

void set_gl_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The toolkit draws without depth or stencil tests: no such buffers, which
    // a software rasteriser would allocate (and a 4K window carries).
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
}

void shut_down(Layer& l) {
    {
        Wake& w = wake();
        std::lock_guard lock(w.mutex);
        w.alive = false;
        w.commands.clear();
    }
    wake().applied_cv.notify_all();
    for (auto& [id, v] : l.extras) destroy_viewport(v);
    l.extras.clear();
    make_current(l.main);
    if (l.grab_display) XCloseDisplay(l.grab_display);
    l.grab_display = nullptr;
    for (const auto& s : l.spare_textures) glDeleteTextures(1, &s.tex);
    l.spare_textures.clear();
    detail::destroy_canvas_text(l.canvas_text);
    l.canvas_text = nullptr;
    detail::destroy_texture_levels(l.texture_levels);
    l.texture_levels = nullptr;
    l.cursors.release();
    if (l.own_font_texture) glDeleteTextures(1, &l.own_font_texture);
    destroy_viewport(l.main);  // owner of the atlas texture: last
    if (l.atlas) IM_DELETE(l.atlas);
    g_layer = nullptr;
    detail::stop_typed_text();
    SDL_Quit();
}

}  // namespace

namespace {

// The C library gives the top of its heap back to the system once more than
// its trim threshold is free there, and raises that threshold only after a
// large mapped block was freed. Until then the software rasteriser's working
// memory of each frame (8 MB and more at 1920 × 1080) went back and was
// faulted in again every frame, most of the UI thread's time. Freeing one
// such block at the start puts the library where it gets to by itself after
// the first large picture is freed.
void settle_heap() {
    constexpr std::size_t kBlock = std::size_t(8) << 20;
    void* volatile block = std::malloc(kBlock + 4096);
    std::free(block);
}

}  // namespace

int run(const ViewportBuilder& main, const std::function<std::unique_ptr<Application>()>& create) {
    if (g_layer) return fail("the gui loop is already running");
    settle_heap();
    XInitThreads();  // before SDL opens X: other threads use Xlib too
    if (!main.app_id.empty()) {
        SDL_SetHint(SDL_HINT_APP_NAME, main.app_id.c_str());
        // The window class on X11 and the app id on Wayland; a value from
        // the environment stays.
        setenv("SDL_VIDEO_X11_WMCLASS", main.app_id.c_str(), 0);
        setenv("SDL_VIDEO_WAYLAND_WMCLASS", main.app_id.c_str(), 0);
    }
    // A signal ends the process as usual instead of becoming a close request
    // the application could cancel.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A software viewport's pixels go to the X server as they are; the
    // windowing layer would otherwise route them through a GL renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(std::string("cannot start the windowing layer: ") + SDL_GetError());
    // Without a display SDL quietly falls back to a driver that shows nothing.
    if (const char* d = SDL_GetCurrentVideoDriver(); !usable_driver(d)) {
        SDL_Quit();
        return fail(std::string("no usable display (video driver \"") + (d ? d : "none") + "\")");
    }
    set_gl_attributes();

    Layer l;
    l.atlas = IM_NEW(ImFontAtlas)();
    l.atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    l.main_builder = main;
    // Started hidden on X11: no GL until the window is first shown.
    const bool later_gl = !main.visible && video_driver() == "x11";
    if (!later_gl) detail::note_files_before_gl();
    l.main.window = create_window(main, !later_gl);
    if (l.main.window && later_gl) {
        init_soft_context(l.main, l.atlas, false);
    } else if (!l.main.window || !init_context(l.main, l.atlas, nullptr)) {
        std::string why = SDL_GetError();
        destroy_viewport(l.main);
        IM_DELETE(l.atlas);
        detail::stop_typed_text();
        SDL_Quit();
        return fail("cannot open the main window: " + why);
    }
    l.font_texture = l.atlas->TexID;  // set by CreateDeviceObjects
    l.primary = primary_monitor_of(l.main.window);
    g_ui_thread = std::this_thread::get_id();
    watch_display(l.main.window);
    g_layer = &l;
    {
        Wake& w = wake();
        std::lock_guard lock(w.mutex);
        w.event_type = SDL_RegisterEvents(1);
        w.alive = w.event_type != Uint32(-1);
    }
    if (main.visible) show_window(l.main.window, main.activate);
    refresh_info(l.main);

    l.current = &l.main;
    std::unique_ptr<Application> app = create ? create() : nullptr;
    l.current = nullptr;
    if (!app) {
        shut_down(l);
        return fail("no application");
    }

    while (!l.quit) {
        if (l.main_gl_wanted) ensure_main_gl(l);
        if (!l.idle_tasks.empty() && loop_idle(l)) run_due_idle_tasks(l);
        pump_events(l);
        apply_commands(l);
        take_due_repaints(l);
        if (l.main.close_now) break;
        if (l.frames_wanted <= 0 && !l.main.info.close_requested) continue;

        refresh_info(l.main);
        for (auto& [id, v] : l.extras)
            if (!v.parked) refresh_info(v);
        make_current(l.main);
        l.current = &l.main;
        app->logic();
        if (l.fonts_dirty) rebuild_fonts(l);
        begin_frame(l, l.main);
        l.in_frame = true;
        app->ui();
        end_frame(l, l.main, true);
        l.in_frame = false;
        l.current = nullptr;
        if (l.fonts_dirty) rebuild_fonts(l);
        if (l.canvas_text) detail::canvas_text_between_frames(*l.canvas_text);
        close_unshown_extras(l);
        ++l.frames;
        if (l.frames_wanted > 0) --l.frames_wanted;

        // The answer to a close request (CancelClose) was queued during this frame.
        apply_commands(l);
        if (l.main.close_now || (l.main.info.close_requested && !l.main.cancel_close)) break;
        l.main.info.close_requested = false;
        l.main.cancel_close = false;
    }
    make_current(l.main);
    app->on_exit();
    app.reset();
    shut_down(l);
    return 0;
}

// [SECTION] Textures and pixels -------------------------------------------------

// A texture's pixels in memory: its own copy (until GL exists) or a borrowed
// picture (for software viewports).
struct detail::MemoryTexture {
    std::vector<std::uint8_t> own;
    std::shared_ptr<const Image> borrowed;
    SoftTexture soft;
    bool to_gpu = false;  // goes up once GL exists
    MemoryTexture() {
        if (g_layer) g_layer->memory_textures.insert(this);
    }
    ~MemoryTexture() {
        if (g_layer) g_layer->memory_textures.erase(this);
    }
    MemoryTexture(const MemoryTexture&) = delete;
    MemoryTexture& operator=(const MemoryTexture&) = delete;
};

namespace {

const detail::SoftTexture* soft_texture(const Layer& l, ImTextureID id) {
    if (id == &l.font_soft || (id && id == l.atlas->TexID)) return l.font_alpha.empty() ? nullptr : &l.font_soft;
    if (!l.memory_textures.count(id)) return nullptr;
    return &static_cast<const detail::MemoryTexture*>(id)->soft;
}

// Whether every pixel of the rows has alpha 255.
bool opaque_rows(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba, std::uint32_t stride_pixels) {
    const std::size_t stride = std::size_t(stride_pixels ? stride_pixels : w) * 4;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = rgba + std::size_t(y) * stride + 3;
        unsigned all = 255;
        for (std::uint32_t x = 0; x < w; ++x) all &= s[std::size_t(x) * 4];
        if (all != 255) return false;
    }
    return true;
}

// Rows of straight RGBA from premultiplied ones; one pass. Straight pixels
// need no copy: they go up as they are.
void straight_rows(std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                   std::uint32_t stride_pixels) {
    const std::size_t row = std::size_t(w) * 4;
    const std::size_t stride = std::size_t(stride_pixels ? stride_pixels : w) * 4;
    out.resize(row * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = rgba + y * stride;
        std::uint8_t* d = out.data() + y * row;
        for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            if (a == 255 || a == 0) {
                d[0] = a ? s[0] : 0, d[1] = a ? s[1] : 0, d[2] = a ? s[2] : 0, d[3] = std::uint8_t(a);
                continue;
            }
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(std::min(255u, (s[c] * 255u + a / 2) / a));
            d[3] = std::uint8_t(a);
        }
    }
}

// Large textures leave their storage for the next one of their size; a few
// are kept, enough for the covers of several monitors.
constexpr std::size_t kSpareMinBytes = std::size_t(4) << 20;
constexpr std::size_t kSpareMax = 4;

// A texture with reduced copies is not kept: the next one of its size would
// carry a third more memory it may never use.
void release_texture(unsigned tex, std::uint32_t w, std::uint32_t h, bool with_levels) {
    if (!tex || !g_layer) return;  // after the loop the contexts took it along
    auto& spares = g_layer->spare_textures;
    if (with_levels || std::size_t(w) * h * 4 < kSpareMinBytes) return glDeleteTextures(1, &tex);
    if (spares.size() >= kSpareMax) {
        glDeleteTextures(1, &spares.front().tex);
        spares.erase(spares.begin());
    }
    spares.push_back({tex, w, h});
}

unsigned take_spare_texture(std::uint32_t w, std::uint32_t h) {
    if (!g_layer) return 0;
    auto& spares = g_layer->spare_textures;
    for (auto it = spares.end(); it != spares.begin();) {
        --it;
        if (it->w == w && it->h == h) {
            const unsigned t = it->tex;
            spares.erase(it);
            return t;
        }
    }
    return 0;
}

}  // namespace

void release_spare_textures(std::span<const Vec2> keep) {
    Layer* l = g_layer;
    if (!l || l->spare_textures.empty() || !l->main.gl) return;
    std::vector<Layer::Spare> kept, dropped;
    std::vector<bool> taken(keep.size(), false);
    for (const Layer::Spare& s : l->spare_textures) {
        bool wanted = false;
        for (std::size_t i = 0; i < keep.size() && !wanted; ++i)
            if (!taken[i] && keep[i].x == float(s.w) && keep[i].y == float(s.h)) taken[i] = wanted = true;
        (wanted ? kept : dropped).push_back(s);
    }
    l->spare_textures = std::move(kept);
    if (dropped.empty()) return;
    Viewport* back = l->current;
    make_current(l->main);
    for (const Layer::Spare& s : dropped) glDeleteTextures(1, &s.tex);
    glFinish();
    if (back) make_current(*back);
}

namespace {

// The GL texture of `w` × `h` straight pixels (none: storage only).
unsigned make_gl_texture(std::uint32_t w, std::uint32_t h, const std::uint8_t* data, Filter filter) {
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    GLuint t = take_spare_texture(w, h);
    const bool reused = t != 0;
    if (!reused) glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    const GLint f = filter == Filter::Nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (!reused)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    else if (data)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, data);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    if (g_layer) ++g_layer->texture_generation;
    return t;
}

// The layer's shader for patches of reduced copies, made on first use; null
// when the driver refused it (patches then make the copies whole).
detail::TextureLevels* texture_levels() {
    Layer* l = g_layer;
    if (!l || l->texture_levels_refused) return nullptr;
    if (!l->texture_levels && !(l->texture_levels = detail::make_texture_levels())) l->texture_levels_refused = true;
    return l->texture_levels;
}

void make_levels(unsigned tex, int count) {
    detail::generate_texture_levels(tex, count);
    if (g_layer) ++g_layer->texture_generation;
}

}  // namespace

Texture::Texture(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba, Alpha alpha, Filter filter)
    : m_w(w), m_h(h) {
    if (w == 0 || h == 0) return;
    std::vector<std::uint8_t> px;
    if (rgba && alpha == Alpha::Premultiplied) straight_rows(px, w, h, rgba, 0);
    const std::uint8_t* data = rgba && alpha == Alpha::Premultiplied ? px.data() : rgba;
    if (g_layer && g_layer->main.gl) {
        m_tex = make_gl_texture(w, h, data, filter);
        return;
    }
    // No GL yet: the pixels wait here.
    auto mem = std::make_shared<detail::MemoryTexture>();
    if (!px.empty()) mem->own = std::move(px);
    else if (data) mem->own.assign(data, data + std::size_t(w) * h * 4);
    else mem->own.assign(std::size_t(w) * h * 4, 0);
    mem->soft = detail::SoftTexture{w, h, mem->own.data(), w * 4, false, filter == Filter::Nearest, 1};
    mem->to_gpu = true;
    m_mem = std::move(mem);
}

Texture Texture::in_memory(std::shared_ptr<const Image> picture, Filter filter) {
    Texture t;
    if (!picture || picture->width == 0 || picture->height == 0 ||
        picture->pixels.size() < std::size_t(picture->width) * picture->height * 4)
        return t;
    auto mem = std::make_shared<detail::MemoryTexture>();
    mem->soft = detail::SoftTexture{picture->width, picture->height, picture->pixels.data(), picture->width * 4, false,
                                    filter == Filter::Nearest, 1};
    mem->borrowed = std::move(picture);
    t.m_w = mem->soft.width, t.m_h = mem->soft.height;
    t.m_mem = std::move(mem);
    return t;
}

Texture::~Texture() { release_texture(m_tex, m_w, m_h, m_levels > 1); }

Texture::Texture(Texture&& o) noexcept
    : m_tex(o.m_tex), m_w(o.m_w), m_h(o.m_h), m_levels(o.m_levels), m_levels_pending(o.m_levels_pending),
      m_mem(std::move(o.m_mem)) {
    o.m_tex = 0, o.m_w = o.m_h = 0, o.m_levels = o.m_levels_pending = 0;
}

Texture& Texture::operator=(Texture&& o) noexcept {
    if (this != &o) {
        release_texture(m_tex, m_w, m_h, m_levels > 1);
        m_tex = o.m_tex, m_w = o.m_w, m_h = o.m_h, m_levels = o.m_levels, m_levels_pending = o.m_levels_pending;
        m_mem = std::move(o.m_mem);
        o.m_tex = 0, o.m_w = o.m_h = 0, o.m_levels = o.m_levels_pending = 0;
    }
    return *this;
}

void Texture::use_mipmaps(float scale) {
    if (m_w == 0 || m_h == 0) return;
    const int count = detail::texture_level_count(m_w, m_h, scale);
    if (count <= std::max(m_levels, m_levels_pending)) return;
    if (m_tex) make_levels(m_tex, m_levels = count);
    else if (m_mem && m_mem->to_gpu) m_levels_pending = count;  // made when it goes up
}

void Texture::update(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                     Alpha alpha, std::uint32_t stride_pixels) {
    if (!rgba || w == 0 || h == 0 || x >= m_w || y >= m_h || w > m_w - x || h > m_h - y) return;
    if (!m_tex && m_mem && m_mem->to_gpu) {
        // Waiting for GL: its own copy takes the change.
        std::vector<std::uint8_t> px;
        if (alpha == Alpha::Premultiplied) straight_rows(px, w, h, rgba, stride_pixels);
        const std::size_t src_stride = px.empty() ? std::size_t(stride_pixels ? stride_pixels : w) * 4 : std::size_t(w) * 4;
        const std::uint8_t* src = px.empty() ? rgba : px.data();
        for (std::uint32_t r = 0; r < h; ++r)
            std::memcpy(&m_mem->own[(std::size_t(y + r) * m_w + x) * 4], src + r * src_stride, std::size_t(w) * 4);
        ++m_mem->soft.generation;
        if (g_layer) ++g_layer->texture_generation;
        return;
    }
    if (!m_tex) return;
    std::vector<std::uint8_t> px;
    // Opaque premultiplied pixels are already straight: no copy to make.
    if (alpha == Alpha::Premultiplied && !opaque_rows(w, h, rgba, stride_pixels)) straight_rows(px, w, h, rgba, stride_pixels);
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, m_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, px.empty() ? GLint(stride_pixels) : 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE,
                    px.empty() ? rgba : px.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    if (m_levels > 1) detail::update_texture_levels(texture_levels(), m_tex, m_w, m_h, m_levels, x, y, w, h);
    if (g_layer) ++g_layer->texture_generation;
}

std::uint32_t max_texture_side() {
    static std::uint32_t gl_side = 0;  // read once a GL context exists
    // Before then, a side every GL 3.3 driver takes in practice.
    constexpr std::uint32_t kBeforeGl = 4096;
    if (!gl_side && g_layer && g_layer->main.gl) {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        gl_side = std::uint32_t(std::max(v, 0));
    }
    static const std::uint32_t limit = [] {
        const char* s = std::getenv("ORVANTA_MAX_TEXTURE_SIDE");
        char* end = nullptr;
        const unsigned long v = s && *s ? std::strtoul(s, &end, 10) : 0;
        return end && *end == '\0' && v > 0 && v <= 0xFFFFFFFFul ? std::uint32_t(v) : 0u;
    }();
    const std::uint32_t side = gl_side ? gl_side : (g_layer ? kBeforeGl : 0);
    return limit && (!side || limit < side) ? limit : side;
}

void* Texture::id() const {
    if (m_tex) return reinterpret_cast<void*>(std::uintptr_t(m_tex));
    if (!m_mem) return nullptr;
    if (m_mem->to_gpu && g_layer && g_layer->main.gl) {
        m_tex = make_gl_texture(m_w, m_h, m_mem->own.data(), m_mem->soft.nearest ? Filter::Nearest : Filter::Linear);
        m_mem.reset();
        if (m_levels_pending > 1) make_levels(m_tex, m_levels = m_levels_pending);
        m_levels_pending = 0;
        return reinterpret_cast<void*>(std::uintptr_t(m_tex));
    }
    return m_mem.get();
}

namespace {

// Paints what `paint` adds to the list with blending off, so that it replaces
// what lies under it: a software rasteriser then drops the earlier work on
// the screen tiles it covers.
template <typename Paint>
void paint_opaque(ImDrawList* dl, Vec2 p0, Vec2 p1, Paint&& paint) {
    if (Layer* l = g_layer; l && l->current) {
        // Covered only when neither the rectangle nor the list's clipping
        // leaves a part of the window unpainted.
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const ImVec2 c0 = dl->GetClipRectMin(), c1 = dl->GetClipRectMax();
        auto covers = [&](float x0, float y0, float x1, float y1) { return x0 <= 0 && y0 <= 0 && x1 >= size.x && y1 >= size.y; };
        if (covers(p0.x, p0.y, p1.x, p1.y) && covers(c0.x, c0.y, c1.x, c1.y)) l->current->covered = true;
    }
    dl->AddCallback(blend_off, nullptr);
    paint();
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace

void add_opaque_image(ImDrawList* dl, const Texture& t, Vec2 p0, Vec2 p1) {
    if (!dl || !t) return;
    paint_opaque(dl, p0, p1, [&] { dl->AddImage(t.id(), ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y)); });
}

void add_opaque_rect(ImDrawList* dl, Vec2 p0, Vec2 p1, std::uint32_t colour) {
    if (!dl) return;
    if ((colour >> IM_COL32_A_SHIFT) != 255) return dl->AddRectFilled(ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y), colour);
    paint_opaque(dl, p0, p1, [&] { dl->AddRectFilled(ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y), colour); });
}

}  // namespace gui
