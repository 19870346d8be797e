// The gui layer on SDL2, OpenGL 3.3 core and the toolkit's SDL/GL3 backends:
// its state, the wake-ups other threads send, and the run loop.
//
// [SECTION] State
// [SECTION] Wake-ups and repaints (any thread)
// [SECTION] The run loop
//
// The rest of the loop: window.cpp (windows and their GL contexts),
// commands.cpp (viewport commands), input.cpp (frame input and the keyboard
// grab), frame.cpp (drawing a viewport), extra_viewports.cpp, textures.cpp;
// layer_state.h holds what they share. What they call on lives beside them:
// soft_paint.cpp (the software painter), text_ladder.cpp (canvas text),
// texture_levels.cpp, give_back.cpp (a hidden GL window's memory),
// x11_text_input.cpp (typed text under X11), cursor.cpp and painter.cpp.

#include "gui/gui.h"

#include "gui/layer_state.h"
#include "gui/x11_text_input.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace gui {

using namespace detail;

// [SECTION] State ---------------------------------------------------------------

namespace detail {

Layer* g_layer = nullptr;

Wake& wake() {
    static Wake* w = new Wake;
    return *w;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace detail

namespace {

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

// Xlib's answer to an X error before ours: by default it prints the error
// and ends the process.
std::atomic<XErrorHandler> g_next_x_error{nullptr};

// A wake-up from another thread is a message the windowing layer sends to
// its newest window, which the UI thread may destroy before the server
// takes the message. The error that comes back is harmless: the UI thread
// is awake then and finds the posted event. Every other error is handed on.
int x_error(Display* d, XErrorEvent* e) {
    if (e->request_code == X_SendEvent && e->error_code == BadWindow) return 0;
    const XErrorHandler next = g_next_x_error.load();
    return next ? next(d, e) : 0;
}

// Before the windowing layer starts: it keeps the handler it finds as the
// one to hand on to, and puts it back when it stops.
void handle_x_errors() {
    const XErrorHandler before = XSetErrorHandler(x_error);
    if (before != x_error) g_next_x_error.store(before);
}

}  // namespace

// [SECTION] Wake-ups and repaints (any thread) ----------------------------------

namespace detail {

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

}  // namespace detail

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

void set_display_lost_hook(std::function<void()> hook) { g_display_lost = std::move(hook); }

std::function<void()> make_wake_hook() {
    return [] { push_wake(); };
}

void when_idle(std::function<void()> task, double not_before_seconds) {
    if (!g_layer || !task) return;
    const double s = std::clamp(not_before_seconds, 0.0, 1e6);
    g_layer->idle_tasks.push_back({now_ns() + std::int64_t(s * 1e9), std::move(task)});
    if (s > 0) request_repaint_after(s);  // a loop iteration then, to find it due
}

std::uint64_t frame_count() { return g_layer ? g_layer->frames : 0; }

// [SECTION] The run loop --------------------------------------------------------

namespace detail {

void watch_display(SDL_Window* window) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    // Without it Xlib ends the process at once and the exit steps never run.
    if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11)
        XSetIOErrorExitHandler(wm.info.x11.display, display_lost, nullptr);
}

}  // namespace detail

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
    detail::stop_window_events();
    SDL_Quit();
}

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

// The window class, the app id and the windowing layer's own choices, set
// before it starts.
void set_hints(const ViewportBuilder& main) {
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
}

// Starts the windowing layer on a real display; the failure's text when it
// cannot (then nothing is left started).
std::optional<std::string> start_video() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("cannot start the windowing layer: ") + SDL_GetError();
    // Without a display SDL quietly falls back to a driver that shows nothing.
    if (const char* d = SDL_GetCurrentVideoDriver(); !usable_driver(d)) {
        SDL_Quit();
        return std::string("no usable display (video driver \"") + (d ? d : "none") + "\")";
    }
    return std::nullopt;
}

// The shared font atlas and the main window with its toolkit context; the
// failure's text when the window cannot be made (then the windowing layer
// is stopped as well).
std::optional<std::string> open_main_window(Layer& l, const ViewportBuilder& main) {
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
        detail::stop_window_events();
        SDL_Quit();
        return "cannot open the main window: " + why;
    }
    l.font_texture = l.atlas->TexID;  // set by CreateDeviceObjects
    l.primary = primary_monitor_of(l.main.window);
    return std::nullopt;
}

// The layer goes live: other threads may wake it from here on, and the main
// window is shown when asked for.
void go_live(Layer& l, const ViewportBuilder& main) {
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
}

// What a turn of the loop found once events, commands and due repaints are in.
enum class LoopTurn : std::uint8_t {
    Wait,   // no frame is due
    Frame,  // draw one
    Close,  // the main window closes
};

LoopTurn take_turn(Layer& l) {
    if (l.main_gl_wanted) ensure_main_gl(l);
    if (!l.idle_tasks.empty() && loop_idle(l)) run_due_idle_tasks(l);
    pump_events(l);
    apply_commands(l);
    take_due_repaints(l);
    if (l.main.close_now) return LoopTurn::Close;
    if (l.frames_wanted <= 0 && !l.main.info.close_requested) return LoopTurn::Wait;
    return LoopTurn::Frame;
}

// One frame: the application's logic, then its drawing into the main window
// (and the extra viewports it shows).
void draw_frame(Layer& l, Application& app) {
    refresh_info(l.main);
    for (auto& [id, v] : l.extras)
        if (!v.parked) refresh_info(v);
    make_current(l.main);
    l.current = &l.main;
    app.logic();
    if (l.fonts_dirty) rebuild_fonts(l);
    begin_frame(l, l.main);
    l.in_frame = true;
    app.ui();
    end_frame(l, l.main, true);
    l.in_frame = false;
    l.current = nullptr;
    if (l.fonts_dirty) rebuild_fonts(l);
    if (l.canvas_text) detail::canvas_text_between_frames(*l.canvas_text);
    close_unshown_extras(l);
    ++l.frames;
    if (l.frames_wanted > 0) --l.frames_wanted;
}

// Whether the main window closes after the frame: the answer to a close
// request (CancelClose) was queued during it.
bool closes_after_frame(Layer& l) {
    apply_commands(l);
    if (l.main.close_now || (l.main.info.close_requested && !l.main.cancel_close)) return true;
    l.main.info.close_requested = false;
    l.main.cancel_close = false;
    return false;
}

void run_loop(Layer& l, Application& app) {
    while (!l.quit) {
        const LoopTurn turn = take_turn(l);
        if (turn == LoopTurn::Close) break;
        if (turn == LoopTurn::Wait) continue;
        draw_frame(l, app);
        if (closes_after_frame(l)) break;
    }
}

}  // namespace

int run(const ViewportBuilder& main, const std::function<std::unique_ptr<Application>()>& create) {
    if (g_layer) return fail("the gui loop is already running");
    settle_heap();
    XInitThreads();  // before SDL opens X: other threads use Xlib too
    handle_x_errors();
    set_hints(main);
    if (auto why = start_video()) return fail(*why);
    set_gl_attributes();

    Layer l;
    if (auto why = open_main_window(l, main)) return fail(*why);
    go_live(l, main);

    l.current = &l.main;
    std::unique_ptr<Application> app = create ? create() : nullptr;
    l.current = nullptr;
    if (!app) {
        shut_down(l);
        return fail("no application");
    }
    run_loop(l, *app);
    make_current(l.main);
    app->on_exit();
    app.reset();
    shut_down(l);
    return 0;
}

}  // namespace gui
