// Frame input: the windowing layer's events and the keyboard grab's own X
// events translated into each viewport's FrameInput and handed to its
// toolkit context, in order.
//
// [SECTION] Keys and modifiers
// [SECTION] Recording a viewport's input
// [SECTION] The keyboard grab
// [SECTION] The pointer's place from the server's events
// [SECTION] Handing events to the toolkit
// [SECTION] The frame's input (public)

#include "gui/gui.h"

#include "gui/layer_state.h"
#include "gui/x11_text_input.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace gui {

using namespace detail;

// [SECTION] Keys and modifiers ------------------------------------------------------

namespace {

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
        case SDLK_KP_0: return Key::Keypad0;
        case SDLK_KP_1: return Key::Keypad1;
        case SDLK_KP_2: return Key::Keypad2;
        case SDLK_KP_3: return Key::Keypad3;
        case SDLK_KP_4: return Key::Keypad4;
        case SDLK_KP_5: return Key::Keypad5;
        case SDLK_KP_6: return Key::Keypad6;
        case SDLK_KP_7: return Key::Keypad7;
        case SDLK_KP_8: return Key::Keypad8;
        case SDLK_KP_9: return Key::Keypad9;
        case SDLK_KP_PERIOD: return Key::KeypadPeriod;
        case SDLK_HASH: return Key::Hash;
        case SDLK_LESS: return Key::Less;
        case 0xdf: return Key::SharpS;  // the layout's own letters come as their code points
        case 0xe4: return Key::ADiaeresis;
        case 0xf6: return Key::ODiaeresis;
        case 0xfc: return Key::UDiaeresis;
        default: return Key::Unknown;
    }
}

Modifiers mods_of(Uint16 m) {
    return {(m & KMOD_SHIFT) != 0, (m & KMOD_CTRL) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0,
            (m & KMOD_LALT) != 0};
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

}  // namespace

// [SECTION] Recording a viewport's input --------------------------------------------

namespace detail {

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

}  // namespace detail

namespace {

// An event's stamp (the windowing layer's milliseconds, which wrap) as
// seconds on the input clock; a stamp ahead of now counts as now.
double input_seconds(Uint32 stamp) {
    const Uint64 now = SDL_GetTicks64();
    const Uint32 age = Uint32(now) - stamp;
    return double(now - (Sint32(age) > 0 ? age : 0)) / 1000.0;
}

// A pointer event at (x, y) with the modifiers as of this event: the
// windowing layer's own state is read after the whole queue was taken in,
// so a Ctrl released in the same burst would already be up.
PointerEvent& add_pointer(FrameInput& in, PointerKind kind, float x, float y, Uint32 stamp) {
    PointerEvent p;
    p.kind = kind;
    p.pos = {x, y};
    p.mods = in.mods;
    p.time = input_seconds(stamp);
    in.pointer.push_back(p);
    return in.pointer.back();
}

void record_key(Viewport& v, const SDL_KeyboardEvent& e) {
    KeyEvent k;
    k.key = key_of(e.keysym.sym);
    k.down = e.type == SDL_KEYDOWN;
    k.repeat = e.repeat != 0;
    k.mods = mods_of(e.keysym.mod);
    v.input.keys.push_back(k);
    v.key_codes.push_back(e.keysym.scancode);
    v.input.mods = k.mods;
    // Text right after a modifier key's own press is that key's (a layout
    // or a typing tool can give it a letter): its own modifier does not
    // make it a shortcut.
    Uint16 own = 0;
    switch (e.keysym.scancode) {
        case SDL_SCANCODE_LSHIFT: own = KMOD_LSHIFT; break;
        case SDL_SCANCODE_RSHIFT: own = KMOD_RSHIFT; break;
        case SDL_SCANCODE_LCTRL: own = KMOD_LCTRL; break;
        case SDL_SCANCODE_RCTRL: own = KMOD_RCTRL; break;
        case SDL_SCANCODE_LALT: own = KMOD_LALT; break;
        case SDL_SCANCODE_RALT: own = KMOD_RALT; break;
        case SDL_SCANCODE_LGUI: own = KMOD_LGUI; break;
        case SDL_SCANCODE_RGUI: own = KMOD_RGUI; break;
        default: break;
    }
    if (k.down) v.text_key = mods_of(Uint16(e.keysym.mod & ~own));
    else v.text_key.reset();
}

void record_button(FrameInput& in, const SDL_MouseButtonEvent& e) {
    PointerEvent& p = add_pointer(in, e.type == SDL_MOUSEBUTTONDOWN ? PointerKind::Press : PointerKind::Release,
                                  float(e.x), float(e.y), e.timestamp);
    p.button = e.button == SDL_BUTTON_LEFT     ? 1
               : e.button == SDL_BUTTON_MIDDLE ? 2
               : e.button == SDL_BUTTON_RIGHT  ? 3
                                               : int(e.button);
    p.clicks = e.clicks;
    in.pointer_pos = geom::Vec2{float(e.x), float(e.y)};
}

// The pointer leaving or entering, a close request, and what asks for a
// paint.
void record_window_event(Viewport& v, const SDL_WindowEvent& e) {
    FrameInput& in = v.input;
    if (e.event == SDL_WINDOWEVENT_LEAVE) {
        const geom::Vec2 at = in.pointer_pos.value_or(geom::Vec2{});
        add_pointer(in, PointerKind::Leave, at.x, at.y, e.timestamp);
        in.pointer_inside = false;
    } else if (e.event == SDL_WINDOWEVENT_ENTER) {
        in.pointer_inside = true;
    } else if (e.event == SDL_WINDOWEVENT_CLOSE) {
        v.info.close_requested = true;
    } else if (e.event == SDL_WINDOWEVENT_EXPOSED || e.event == SDL_WINDOWEVENT_SHOWN ||
               e.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.event == SDL_WINDOWEVENT_RESIZED) {
        v.needs_paint = true;
    }
}

void record_input(Viewport& v, const SDL_Event& e) {
    FrameInput& in = v.input;
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: record_key(v, e.key); break;
        case SDL_TEXTINPUT: in.typed.push_back({e.text.text, v.text_key}); break;
        case SDL_MOUSEMOTION:
            add_pointer(in, PointerKind::Move, float(e.motion.x), float(e.motion.y), e.motion.timestamp).primary_held =
                (e.motion.state & SDL_BUTTON_LMASK) != 0;
            in.pointer_pos = geom::Vec2{float(e.motion.x), float(e.motion.y)};
            in.pointer_inside = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: record_button(in, e.button); break;
        case SDL_MOUSEWHEEL: {
            const geom::Vec2 at = in.pointer_pos.value_or(geom::Vec2{});
            add_pointer(in, PointerKind::Wheel, at.x, at.y, e.wheel.timestamp).wheel = {e.wheel.preciseX, e.wheel.preciseY};
            break;
        }
        case SDL_MULTIGESTURE:
            // Two fingers apart or together: the change of their distance,
            // normalised to the touch device.
            if (e.mgesture.numFingers >= 2) {
                in.pinch *= std::max(0.1f, 1.0f + e.mgesture.dDist);
                in.pinch_time = input_seconds(e.mgesture.timestamp);
            }
            break;
        case SDL_WINDOWEVENT: record_window_event(v, e.window); break;
        case SDL_QUIT: v.info.close_requested = true; break;
        default: break;
    }
}

}  // namespace

namespace detail {

void clear_input(Viewport& v) {
    v.input.keys.clear();
    v.input.pointer.clear();
    v.input.typed.clear();
    v.input.pinch = 1.0f;
    v.input.pinch_time = 0;
    v.key_codes.clear();
}

}  // namespace detail

// [SECTION] The keyboard grab -------------------------------------------------------

namespace {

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
    k.mods = {(st & ShiftMask) != 0, (st & ControlMask) != 0, (st & Mod1Mask) != 0, (st & Mod4Mask) != 0,
              (st & Mod1Mask) != 0};
    if (k.key == Key::LeftShift || k.key == Key::RightShift) k.mods.shift = is;
    if (k.key == Key::LeftCtrl || k.key == Key::RightCtrl) k.mods.ctrl = is;
    if (k.key == Key::LeftAlt || k.key == Key::RightAlt) k.mods.alt = is;
    if (k.key == Key::LeftAlt) k.mods.left_alt = is;
    if (k.key == Key::LeftSuper || k.key == Key::RightSuper) k.mods.super = is;
    v.input.keys.push_back(k);
    v.key_codes.push_back(SDL_SCANCODE_UNKNOWN);
    v.input.mods = k.mods;
}

// The X11 display and window of `v`, when it is an X11 window.
std::optional<std::pair<Display*, ::Window>> x11_window(const Viewport& v) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!v.window || !SDL_GetWindowWMInfo(v.window, &wm) || wm.subsystem != SDL_SYSWM_X11) return std::nullopt;
    return std::make_pair(wm.info.x11.display, wm.info.x11.window);
}

}  // namespace

namespace detail {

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

void release_grab_of(const Viewport& v) {
    if (g_layer && g_layer->keyboard_owner != kMainViewport && g_layer->keyboard_owner == v.id) release_keyboard();
}

}  // namespace detail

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

// [SECTION] The pointer's place from the server's events --------------------------

// The windowing layer gives a press or release the place where it last saw
// the pointer, and takes no place from an enter it already counts the
// pointer in for. After another client's grab (a password prompt) the
// pointer comes back with one enter and no motion, so a click on what it
// rests on would land where it was before the grab. The server's own
// events carry the place: an enter becomes a motion to it, and a press or
// release gets the place of its server event.

namespace {

// The server's button event the windowing layer is turning into its own.
struct ServerButton {
    bool pending = false;
    Uint32 window = 0;  // the windowing layer's id
    Uint8 button = 0;   // its number
    int x = 0, y = 0;
};
ServerButton g_server_button;  // UI thread: both events come from its pump
bool g_filtering = false;

// The windowing layer stamps an event when it takes it from the server's
// queue. On a busy machine that can be long after the user made it: a quick
// burst of wheel notches would seem spread over the frames that read it.
// The server's own time says when it happened; it is put on the windowing
// layer's clock by the least delay seen between the two, which may grow by
// 1 ms a second as the clocks drift apart.
struct ServerClock {
    bool known = false;
    Uint32 offset = 0;  // the windowing layer's ms minus the server's
    Uint32 since = 0;   // the windowing layer's ms the offset counts from
};
ServerClock g_server_clock;  // UI thread
std::optional<Uint32> g_wheel_time;  // of the server's wheel step being turned into the layer's event

// The server's time of an event that carries one. An event another client
// sent carries whatever time it chose (often 0): it would skew the clock for
// the rest of the session.
std::optional<Uint32> server_time_of(const XEvent& xe) {
    if (xe.xany.send_event) return std::nullopt;
    switch (xe.type) {
        case KeyPress:
        case KeyRelease: return Uint32(xe.xkey.time);
        case ButtonPress:
        case ButtonRelease: return Uint32(xe.xbutton.time);
        case MotionNotify: return Uint32(xe.xmotion.time);
        case EnterNotify:
        case LeaveNotify: return Uint32(xe.xcrossing.time);
        case PropertyNotify: return Uint32(xe.xproperty.time);
        default: return std::nullopt;
    }
}

// An event of the server's time `server`, taken in at `taken` (the
// windowing layer's ms): its time on the windowing layer's clock.
Uint32 local_time(Uint32 server, Uint32 taken) {
    ServerClock& c = g_server_clock;
    const Uint32 delay = taken - server;
    if (!c.known) c = {true, delay, taken};
    const Uint32 creep = (taken - c.since) / 1000;
    if (Sint32(delay - (c.offset + creep)) < 0) {
        c.offset = delay;
        c.since = taken;
    } else {
        c.offset += creep;
        c.since += creep * 1000;
    }
    return server + c.offset;
}

SDL_Window* window_of(::Window xw) {
    Layer* l = g_layer;
    if (!l) return nullptr;
    const auto is = [&](const Viewport& v) {
        const auto x = x11_window(v);
        return x && x->second == xw;
    };
    if (is(l->main)) return l->main.window;
    for (const auto& [id, v] : l->extras)
        if (is(v)) return v.window;
    return nullptr;
}

Uint32 buttons_of(unsigned state) {
    return ((state & Button1Mask) ? SDL_BUTTON_LMASK : 0) | ((state & Button2Mask) ? SDL_BUTTON_MMASK : 0) |
           ((state & Button3Mask) ? SDL_BUTTON_RMASK : 0);
}

int window_event_filter(void*, SDL_Event* e) {
    if (e->type == SDL_SYSWMEVENT) {
        typed_text_filter(e);
        const XEvent& xe = e->syswm.msg->msg.x11.event;
        g_server_button = {};
        g_wheel_time.reset();
        const auto server_time = server_time_of(xe);
        const Uint32 time = server_time ? local_time(*server_time, e->common.timestamp) : 0;
        if (xe.type == ButtonPress || xe.type == ButtonRelease) {
            // 4 to 7 are wheel steps; 8 and up follow on after the wheel's.
            const unsigned b = xe.xbutton.button;
            SDL_Window* w = b < 4 || b > 7 ? window_of(xe.xbutton.window) : nullptr;
            if (w) g_server_button = {true, SDL_GetWindowID(w), Uint8(b < 4 ? b : b - 4), xe.xbutton.x, xe.xbutton.y};
            if (xe.type == ButtonPress && b >= 4 && b <= 7) g_wheel_time = time;
        }
        if (xe.type != EnterNotify) return 0;
        SDL_Window* w = window_of(xe.xcrossing.window);
        if (!w) return 0;
        const Uint32 at = e->common.timestamp;
        *e = SDL_Event{};
        e->motion.type = SDL_MOUSEMOTION;
        e->motion.timestamp = at;
        e->motion.windowID = SDL_GetWindowID(w);
        e->motion.state = buttons_of(xe.xcrossing.state);
        e->motion.x = xe.xcrossing.x;
        e->motion.y = xe.xcrossing.y;
        return 1;
    }
    if ((e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) && g_server_button.pending &&
        e->button.windowID == g_server_button.window && e->button.button == g_server_button.button) {
        e->button.x = g_server_button.x;
        e->button.y = g_server_button.y;
        g_server_button.pending = false;
    }
    if (e->type == SDL_MOUSEWHEEL && g_wheel_time) e->wheel.timestamp = *std::exchange(g_wheel_time, std::nullopt);
    return typed_text_filter(e);
}

}  // namespace

namespace detail {

void watch_window_events(SDL_Window* window) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!window || !SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return;
    if (!g_filtering) {
        SDL_SetEventFilter(window_event_filter, nullptr);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        g_filtering = true;
    }
    watch_typed_text(window);
}

void stop_window_events() {
    if (g_filtering) {
        SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
        SDL_SetEventFilter(nullptr, nullptr);  // waits for a filter call under way
        g_filtering = false;
    }
    stop_typed_text();
}

}  // namespace detail

// [SECTION] Handing events to the toolkit --------------------------------------------

namespace {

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
        case SDL_QUIT: return detail::KeyInput::Close;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_ENTER || e.window.event == SDL_WINDOWEVENT_LEAVE)
                return detail::KeyInput::Pointer;
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) return detail::KeyInput::Close;
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

namespace detail {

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

}  // namespace detail

// [SECTION] The frame's input (public) -----------------------------------------------

namespace {
const FrameInput* g_input_without_layer = nullptr;
}

const FrameInput& frame_input() {
    static const FrameInput empty;
    Layer* l = g_layer;
    if (l && l->current) return l->current->input;
    return g_input_without_layer ? *g_input_without_layer : empty;
}

void set_input_without_layer(const FrameInput* input) { g_input_without_layer = input; }

namespace {

bool is_zoom_wheel(const PointerEvent& p) { return p.kind == PointerKind::Wheel && p.mods.ctrl && p.wheel.y != 0; }

}  // namespace

float zoom_factor(const FrameInput& input) {
    float f = input.pinch;
    for (const PointerEvent& p : input.pointer)
        if (is_zoom_wheel(p)) f *= std::pow(1.1f, p.wheel.y);
    return f;
}

double zoom_time(const FrameInput& input) {
    double t = input.pinch != 1.0f ? input.pinch_time : 0;
    for (const PointerEvent& p : input.pointer)
        if (is_zoom_wheel(p)) t = std::max(t, p.time);
    return t;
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

void hold_button() {
    if (Layer* l = g_layer) l->key_hold.hold_next_button();
}

}  // namespace gui
