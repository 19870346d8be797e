#pragma once
// Inside the gui layer only: the layer's state and what its files share.
// One process runs one loop, so that state is one record owned by run() and
// reached through g_layer while it runs; what other threads touch (the
// command queue, the repaint deadline, the wake event) lives in a record that
// is never destroyed, so a late call from a worker is harmless.
//
// [SECTION] State
// [SECTION] Shared with every thread (gui.cpp)
// [SECTION] Windows and their GL contexts (window.cpp)
// [SECTION] Viewport commands (commands.cpp)
// [SECTION] Frame input (input.cpp)
// [SECTION] Drawing a viewport (frame.cpp)
// [SECTION] Extra viewports (extra_viewports.cpp)
// [SECTION] Textures (textures.cpp)

#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gui/gui.h"
#include "gui/key_hold.h"
#include "gui/layer_detail.h"
#include "gui/soft_paint.h"

struct _XDisplay;  // Xlib's Display

namespace gui::detail {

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
    // The modifiers of the last key event while it was a press: text that
    // comes next is that press's (it may come a pump later, from the X11
    // watch). Kept across frames.
    std::optional<Modifiers> text_key;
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
    _XDisplay* grab_display = nullptr;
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
extern Layer* g_layer;

// [SECTION] Shared with every thread (gui.cpp) ------------------------------------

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
Wake& wake();
std::int64_t now_ns();  // steady clock
// Wakes the loop; `_locked`: with wake().mutex held.
void push_wake_locked(Wake& w);
void push_wake();
// Makes Xlib's end at a broken display connection run the exit steps.
void watch_display(SDL_Window* window);

// [SECTION] Windows and their GL contexts (window.cpp) ------------------------

void set_icon(SDL_Window* win, const IconData& icon);
void set_title(SDL_Window* win, const std::string& title);
// Writes the states `b` asks for (above the others, out of the taskbar,
// fullscreen) on the unmapped window `win`, as the window manager reads them
// when it maps it: the manager drops them when it hides a window, and the
// windowing layer writes them only when it makes one. X11 only.
void set_window_states(SDL_Window* win, const ViewportBuilder& b);
void show_window(SDL_Window* win, bool activate);
SDL_Window* create_window(const ViewportBuilder& b, bool gl);
// A viewport without GL: the toolkit only, painted in software (or, for a
// main window not shown yet, not at all).
void init_soft_context(Viewport& v, ImFontAtlas* atlas, bool painted);
// A GL context and the toolkit for `v`; `shared_font`: the main context's
// atlas texture, drawn with instead of an own copy. False without GL.
bool init_context(Viewport& v, ImFontAtlas* atlas, ImTextureID shared_font);
void destroy_viewport(Viewport& v);
// Gives the main window GL (made anew with a context); false when it cannot.
bool ensure_main_gl(Layer& l);
// The primary monitor as the X server's RandR monitors name it; none elsewhere.
std::optional<DisplayRect> primary_monitor_of(SDL_Window* window);
void refresh_info(Viewport& v);

// [SECTION] Viewport commands (commands.cpp) ----------------------------------

void apply_command(Viewport& v, const ViewportCommand& c);
// Applies every queued command and tells the waiters.
void apply_commands(Layer& l);
// The queued commands of one viewport, taken out in order; the others stay
// queued.
std::vector<ViewportCommand> take_commands_of(const Viewport& v);

// [SECTION] Frame input (input.cpp) -------------------------------------------

// The viewport an event is for: the grabbing one for keys under a grab, else
// the window it names, else the main one.
Viewport& viewport_of(Layer& l, const SDL_Event& e);
// Hands an event to its viewport's frame input and toolkit, now or, when the
// queue holds it back, at a later pump.
void to_toolkit(Layer& l, Viewport& v, const SDL_Event& e);
// The keys of the grab, read from its own connection, into the grabbing
// viewport's input; true when there were any.
bool take_grabbed_keys(Layer& l);
void clear_input(Viewport& v);
// Ends the keyboard grab when `v` holds it.
void release_grab_of(const Viewport& v);
// The X11 events of `window` (nothing elsewhere) through the layer's event
// filter, installed the first time; the typed text's watch with them.
void watch_window_events(SDL_Window* window);
// Removes the filter and ends the watch; before the windowing layer closes.
void stop_window_events();

// [SECTION] Drawing a viewport (frame.cpp) --------------------------------------

void make_current(Viewport& v);
void begin_frame(Layer& l, Viewport& v);
void end_frame(Layer& l, Viewport& v, bool is_main);
// Uploads the atlas's kept pixels as the shared font texture (main GL context).
void upload_fonts(Layer& l);
void rebuild_fonts(Layer& l);
// A draw callback: what follows replaces the pixels under it.
void blend_off(const ImDrawList*, const ImDrawCmd*);

// [SECTION] Extra viewports (extra_viewports.cpp) -------------------------------

// Hides a kept window out of use; it keeps its GL context and buffers.
void park(Viewport& v);
// After a frame: parks the kept viewports not shown in it, closes the others.
void close_unshown_extras(Layer& l);

// [SECTION] Textures (textures.cpp) -----------------------------------------------

// What a software viewport samples for a texture id; null for none it knows.
const SoftTexture* soft_texture(const Layer& l, ImTextureID id);

}  // namespace gui::detail
