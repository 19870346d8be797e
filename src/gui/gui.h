#pragma once
// The gui layer: the thin frame joining the windowing layer and the
// immediate-mode toolkit. It is the only code that touches SDL and OpenGL;
// the rest of the program sees windows (viewports), a frame loop, textures,
// a pixel read-back and the frame's input through this header.
//
// Colours handed to the toolkit's painter are premultiplied; the layer turns
// every draw list back into the straight alpha the GL backend blends, once,
// just before rendering.
//
// [SECTION] Viewports and commands
// [SECTION] Frame input
// [SECTION] The application and the run loop
// [SECTION] Textures and pixels

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geom/geom.h"
#include "render/image.h"

struct ImDrawList;
struct ImFont;
struct ImFontAtlas;
struct ImFontConfig;

namespace gui {

// [SECTION] Viewports and commands ------------------------------------------

using ViewportId = std::uint64_t;
inline constexpr ViewportId kMainViewport = 0;

struct IconData {  // straight-alpha RGBA
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// How a viewport is created. Positions and sizes are in points.
struct ViewportBuilder {
    std::string title;
    std::optional<geom::Vec2> position;
    std::optional<geom::Vec2> inner_size;
    std::optional<geom::Vec2> min_inner_size;
    std::optional<IconData> icon;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool fullscreen = false;        // fullscreen on the output holding `position` (Wayland covers)
    bool visible = true;            // false: created hidden
    bool activate = true;           // false: shown without taking the focus
    std::string app_id;             // main window only: application name and window class
    // Extra viewports: when not shown in a frame, the window is hidden and kept
    // with its GL context, and the next show of this id reuses it (moved and
    // resized to this builder). A fresh full-screen window costs hundreds of
    // milliseconds under a software rasteriser before its first frame is up.
    bool keep = false;
    // Extra viewports: a frame that would paint exactly what the window shows
    // (same draw lists, no texture changed, the window neither exposed nor
    // resized since, no command for it waiting) is not presented; the window
    // keeps its picture. A software rasteriser spends whole cores repainting
    // a still full-screen window otherwise.
    bool present_changes_only = false;
    // Extra viewports on X11: no GL context; the layer paints the frame into
    // the window's own pixels, only where it changed. Such a window draws
    // only textures made `in_memory`. A process whose windows are all of
    // this kind (and whose main window was never shown) holds no GL driver,
    // which under a software rasteriser alone is most of its memory.
    bool software = false;
};

enum class CommandKind : std::uint8_t {
    Nothing,        // no effect but that the viewport is processed again
    Title,          // text
    Icon,           // icon
    InnerSize,      // vec
    MinInnerSize,   // vec
    OuterPosition,  // vec
    Visible,        // shown
    Focus,
    Minimized,      // minimized
    CancelClose,    // answer to a close request in this frame: keep the window
    Close,          // close the viewport (for the main window: end the run loop)
};

struct ViewportCommand {
    CommandKind kind = CommandKind::Nothing;
    std::string text;        // Title
    geom::Vec2 vec;          // InnerSize, MinInnerSize, OuterPosition
    bool shown = false;      // Visible: show, else hide
    bool minimized = false;  // Minimized: minimise, else restore
    IconData icon;           // Icon

    // A command that takes nothing (Nothing, Focus, CancelClose, Close).
    static ViewportCommand of(CommandKind kind) {
        ViewportCommand c;
        c.kind = kind;
        return c;
    }
    static ViewportCommand visible(bool shown) {
        ViewportCommand c = of(CommandKind::Visible);
        c.shown = shown;
        return c;
    }
    static ViewportCommand minimize(bool minimized) {
        ViewportCommand c = of(CommandKind::Minimized);
        c.minimized = minimized;
        return c;
    }
    static ViewportCommand title(std::string text) {
        ViewportCommand c = of(CommandKind::Title);
        c.text = std::move(text);
        return c;
    }
    // InnerSize, MinInnerSize or OuterPosition.
    static ViewportCommand at(CommandKind kind, geom::Vec2 vec) {
        ViewportCommand c = of(kind);
        c.vec = vec;
        return c;
    }
};

// Any thread: queued and applied by the UI thread before its next frame, or,
// for an extra viewport drawn before then, just before that frame of it is
// presented (a window shown in a frame shows that frame); wakes the loop.
// Returns the command's number.
std::uint64_t send_viewport_command(ViewportId id, ViewportCommand cmd);

// Any thread: waits until the UI thread has applied every command up to
// `number`, at most `limit_seconds`; true when they were applied or no loop runs.
bool wait_commands_applied(std::uint64_t number, double limit_seconds);

// Any thread: a frame soon / after `seconds`, also while windows are hidden.
void request_repaint();
void request_repaint_after(double seconds);

// UI thread, in a frame: the vertices of `list` from `first_vertex` to its
// end, as drawn so far, are an animation (a spinner). A later frame in which
// nothing else changed repaints only where they were and are.
void animated_vertices(const ImDrawList* list, int first_vertex);

// UI thread: what runs when the connection to the X server breaks, on the UI
// thread, before the process ends with status 0 (1 without a hook). It must not touch the
// display; a break seen by another thread waits for the UI thread's own.
void set_display_lost_hook(std::function<void()> hook);

// A hook that wakes the event loop from any thread while the main window
// exists, and does nothing once it is gone. Never keeps the window alive.
std::function<void()> make_wake_hook();

struct DisplayRect {
    geom::Vec2 position, size;
};

// State of a viewport as of this frame.
struct ViewportInfo {
    bool exists = false;
    bool close_requested = false;  // the user asked to close it in this frame
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    geom::Vec2 inner_size;           // points
    geom::Vec2 outer_position;       // points
    geom::Vec2 outer_size;           // inner size plus the frame the window manager reports, points
    std::optional<geom::Vec2> monitor_size;  // of the monitor holding the window, points
    std::optional<DisplayRect> monitor;          // the monitor holding the window, points
    std::optional<DisplayRect> primary_monitor;  // the desktop's primary monitor, when it names one
    float pixels_per_point = 1.0f;
    std::uint32_t frames_painted = 0;  // frames presented so far
};
ViewportInfo viewport_info(ViewportId id);  // UI thread

// UI thread, inside Application::ui: shows another OS window for this frame
// and draws it now with `draw` (its own toolkit context, sharing the font
// atlas). A viewport that is not shown in a frame is closed after it, or
// hidden and kept when its builder says `keep`.
void show_viewport_immediate(ViewportId id, const ViewportBuilder& builder, const std::function<void()>& draw);

// UI thread, outside Application::ui: makes the kept viewport `id` ready
// (created hidden when there is none) and paints one frame of it with `draw`
// without showing it, so its next show starts with an ordinary frame. Does
// nothing when the viewport exists already (shown, or kept from a use).
void warm_viewport(ViewportId id, const ViewportBuilder& builder, const std::function<void()>& draw);

// UI thread: gives the window of the shown extra viewport `id` the keyboard
// (an X11 keyboard grab): every key then reaches that viewport, whichever
// window holds the input focus. False while its window is not mapped yet,
// while another client holds a grab, or where the windowing layer has no
// such grab (Wayland); the caller tries again later. The grab ends with
// release_keyboard and when that viewport is hidden, kept unused or closed.
bool grab_keyboard(ViewportId id);
void release_keyboard();

// Whether viewport `id` has a window: shown, or hidden and kept. UI thread.
bool has_window(ViewportId id);

// Frees the storage large textures left for the next one of their size,
// but for one spare of each size in `keep` (pixels), which stays.
void release_spare_textures(std::span<const geom::Vec2> keep = {});

// UI thread, outside a frame (give_back.cpp): with the main window hidden,
// gives back what only a shown GL window needs: the storage large textures
// left, the resident code pages of the GL driver (they stay in the page
// cache and fault back in at the next show) and the heap's free pages. The
// GL context and the textures made through Texture stay: drop those first
// that can be made again. False when there was nothing to give back (no GL
// yet) or the window is shown.
bool give_back_window_memory();
// Whether the main window holds a GL context (UI thread).
bool main_window_has_gl();

// UI thread: runs `task` once, outside any frame, the first time the loop
// has no event and no frame to run after `not_before_seconds` from now.
void when_idle(std::function<void()> task, double not_before_seconds = 0);

// The displays as the windowing layer sees them: position and size in points.
std::vector<DisplayRect> displays();

// The windowing driver in use ("x11", "wayland", ...).
std::string video_driver();
// The main window's X11 id when it is an X11 window whose id fits 32 bits.
std::optional<std::uint32_t> main_x11_window();

// [SECTION] Frame input -------------------------------------------------------

enum class Key : std::uint16_t {
    Unknown = 0,
    Escape, Enter, KeypadEnter, Space, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    Left, Right, Up, Down,
    LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt, LeftSuper, RightSuper,
    PrintScreen, Pause, ScrollLock, NumLock, CapsLock, Menu,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24,
    Minus, Equals, LeftBracket, RightBracket, Backslash, Semicolon, Apostrophe, Grave, Comma, Period,
    Slash,
    KeypadPlus, KeypadMinus, KeypadMultiply, KeypadDivide,
    Plus,  // a key of its own on some layouts (German), not shifted Equals
    // The keypad's digits and point, whatever the NumLock state.
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9, KeypadPeriod,
    Hash, Less, SharpS, ADiaeresis, ODiaeresis, UDiaeresis,  // unshifted keys of their own on a German layout
};
// The last Key, for tables that walk them all (it moves with a key added at the end).
inline constexpr Key kLastKey = Key::UDiaeresis;

struct Modifiers {
    bool shift = false, ctrl = false, alt = false, super = false;
    // Of `alt`, the left key: the windowing layer names AltGr, which
    // layouts type with, the right Alt.
    bool left_alt = false;
};

struct KeyEvent {
    Key key = Key::Unknown;
    bool down = true;
    bool repeat = false;
    Modifiers mods;
};

enum class PointerKind : std::uint8_t { Move, Press, Release, Wheel, Leave };

struct PointerEvent {
    PointerKind kind = PointerKind::Move;
    geom::Vec2 pos;    // points, in the viewport
    int button = 0;    // 1 left, 2 middle, 3 right (Press/Release)
    int clicks = 0;    // 2 for a double click
    bool primary_held = false;  // Move: the left button is down
    geom::Vec2 wheel;  // Wheel
    Modifiers mods;
    double time = 0;   // seconds on the input clock: a wheel step when the server took it in, else when the layer did
};

// A piece of typed text (UTF-8) and the modifiers of the key press it came
// right after, the press that made it; none when it followed no press (an
// input method's text, given after its keys).
struct TypedText {
    std::string text;
    std::optional<Modifiers> key_mods;
};

// The input of the viewport being drawn, this frame, in arrival order.
struct FrameInput {
    std::vector<KeyEvent> keys;
    std::vector<PointerEvent> pointer;
    std::vector<TypedText> typed;
    Modifiers mods;          // modifiers held now
    std::optional<geom::Vec2> pointer_pos;  // last known pointer position, points
    bool pointer_inside = false;
    float pinch = 1.0f;      // product of this frame's pinch steps (1: none)
    double pinch_time = 0;   // when the last of them happened, input clock
};
const FrameInput& frame_input();
// What frame_input() answers while no layer runs (a toolkit context of its
// own, as the tests of screens make one); null for nothing.
void set_input_without_layer(const FrameInput* input);

// The frame's zoom gesture as one factor: the pinch times 1.1 for each wheel
// notch up (1 / 1.1 down) turned with Ctrl held; 1 when there was none.
float zoom_factor(const FrameInput& input);
// When the last of those happened, seconds on the input clock (0: none).
// The input clock counts when the user acted, not when a frame read it: a
// frame on a busy machine can get input made long before it.
double zoom_time(const FrameInput& input);

// Marks a key event as used so the toolkit does not see it this frame.
void consume_key(std::size_t index);

// The next frame gets no key or typed text: they wait, in order, for a
// later one. For a text field that asked for the keyboard focus, which the
// toolkit gives it only during a later frame: call it each frame until the
// field has it (and stop after a few frames if it never comes).
void hold_keys();
// The next frame gets no pointer button (press or release) either; it waits,
// with all behind it, for a later one. For the frame that asks for the
// keyboard focus: the toolkit gives it during the next one, and a press in
// that frame would be taken from whatever it fell on.
void hold_button();

// [SECTION] The application and the run loop ---------------------------------

class Application {
public:
    virtual ~Application() = default;
    virtual void logic() {}     // before ui, every frame of the main window
    virtual void ui() = 0;      // draw the main window (and any extra viewports)
    virtual void on_exit() {}   // once, when the loop ends
};

// Creates the main window from `main`, calls `create` once (after the window
// and the toolkit exist), then runs frames until the main window is closed
// (Close command) and calls on_exit. Blocks while idle. Returns 0, or 1 after
// printing "Error: {}" when the window or GPU cannot start.
int run(const ViewportBuilder& main, const std::function<std::unique_ptr<Application>()>& create);

// Shows `text` in a message window titled `title` with one button, and
// blocks until the user dismisses it: for a start that ends before its main
// window exists, which a start from a menu would otherwise end unseen. False
// at once when no display can be reached. SIGTERM, SIGINT or SIGHUP
// meanwhile takes the window down and returns false, for the caller to end
// as it would after a click.
bool show_message(const std::string& title, const std::string& text);

// Frame counter of the main window (frames run so far).
std::uint64_t frame_count();

// [SECTION] Textures and pixels -----------------------------------------------

enum class Alpha : std::uint8_t { Straight, Premultiplied };
// Sampling when a texture is drawn larger or smaller than it is.
enum class Filter : std::uint8_t { Linear, Nearest };

namespace detail {
struct MemoryTexture;
}

// A GPU texture in the shared group; usable in every GL viewport. UI thread
// only. The storage of a large texture outlives it for a while and is taken
// again by the next texture of its size (a frozen 4K screen per capture
// would otherwise cost a fresh 33 MB allocation each time). Made while no GL
// context exists yet (the main window not shown so far), it waits in memory
// and goes up when a GL frame first draws it.
class Texture {
public:
    Texture() = default;
    Texture(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba, Alpha alpha, Filter filter = Filter::Linear);
    // A texture for `software` viewports: it samples `picture` (straight
    // RGBA) where it lies, without a copy, and keeps it alive.
    static Texture in_memory(std::shared_ptr<const Image> picture, Filter filter = Filter::Linear);
    ~Texture();
    Texture(Texture&&) noexcept;
    Texture& operator=(Texture&&) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    void update(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                Alpha alpha, std::uint32_t stride_pixels = 0);
    // Drawn at `scale` screen pixels a texel, below 1, the texture samples
    // reduced copies of itself (mipmaps, up to a third more memory) that
    // update() keeps current: fine lines then average out instead of
    // falling between the samples unevenly (moiré). The copies go down to
    // what that scale reads, so a patch redraws no more levels than needed;
    // a smaller scale later adds the missing ones. Costs nothing while they
    // suffice. For GL textures of Filter::Linear; one in memory for
    // software viewports stays as it is.
    void use_mipmaps(float scale);
    bool mipmapped() const { return m_levels > 1; }
    void* id() const;  // the toolkit's texture id
    std::uint32_t width() const { return m_w; }
    std::uint32_t height() const { return m_h; }
    explicit operator bool() const { return m_tex != 0 || m_mem != nullptr; }

private:
    mutable unsigned m_tex = 0;
    std::uint32_t m_w = 0, m_h = 0;
    mutable int m_levels = 0;          // levels held current, the full size included; 0: none
    mutable int m_levels_pending = 0;  // to make once it goes up to GL
    mutable std::shared_ptr<detail::MemoryTexture> m_mem;  // in memory: for software viewports, or until GL exists
};

// The largest texture side the GPU takes: 4096 while the loop runs without a
// GL context so far, 0 without a loop.
// ORVANTA_MAX_TEXTURE_SIDE, a positive number, lowers it, for tests.
std::uint32_t max_texture_side();

// Paints `texture` over p0–p1 (points) of `draw_list`, replacing what lies
// under it instead of blending: for opaque pictures such as a frozen screen,
// which a software rasteriser then writes once per pixel. When it covers the
// whole window, the frame is not cleared first.
void add_opaque_image(ImDrawList* draw_list, const Texture& texture, geom::Vec2 p0, geom::Vec2 p1);
// The same for a rectangle filled with an opaque colour; a translucent one
// is blended as usual.
void add_opaque_rect(ImDrawList* draw_list, geom::Vec2 p0, geom::Vec2 p1, std::uint32_t colour);

// Rebuilds the font atlas texture after fonts were added to it (UI thread).
void fonts_changed();

// Adds the face in `bytes` to `atlas` as the toolkit's AddFontFromMemoryTTF,
// but without the copy of the whole file it makes for every family and size
// (hundreds of megabytes at start with a CJK fallback). `bytes` stay alive
// until shrink_built_atlas, which must follow the next Build, built or not.
ImFont* add_font_borrowed(ImFontAtlas* atlas, std::span<const std::uint8_t> bytes, ImFontConfig& config,
                          float size_pixels, const std::uint16_t* glyph_ranges);

// After a Build of `atlas`: lets go of the faces added borrowed, frees the
// atlas's own copies of others, and each font's glyph tables past its last
// glyph but the fallback (the replacement character would size them to the
// whole basic plane); what lies past them draws as the fallback, as before.
// Glyphs and names stay; a later rebuild adds the fonts again.
void shrink_built_atlas(ImFontAtlas* atlas);

// Reads the main window's pixels at the end of the current frame, before the
// swap, and hands them over (straight RGBA, top row first).
void request_main_pixels(std::function<void(Image)> done);

}  // namespace gui
