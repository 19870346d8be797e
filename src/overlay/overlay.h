#pragma once
// The selection cover: one borderless, always-on-top window per monitor, each
// showing its monitor's frozen picture, all sharing one selection in desktop
// pixels. UI thread only.
//
// How the shell drives a session:
//   auto session = overlay::open_session(std::move(snapshot), mode, settings.zoomer);
//   // App::ui, every frame while `session` is held:  overlay::show_covers(session);
//   // App::logic, every frame:  if (auto end = overlay::take_outcome(session)) { ...; session.reset(); }
//
// [SECTION] Records
// [SECTION] The shared session
// [SECTION] Passes (used by the shared session and by tests)

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/snapshot.h"
#include "gui/gui.h"
#include "render/image.h"
#include "select/select.h"

// What happens to the editor once the capture is saved.
enum class EditorChoice : std::uint8_t { DontOpen = 0, Open = 1, FromSettings = 2 };

namespace overlay {

// [SECTION] Records -----------------------------------------------------------

using selection::Point;

struct Cancelled {};
struct Selected {
    Image image;       // straight RGBA
    std::string title;
    geom::Rect32 rect;  // desktop pixels, as asked for
    EditorChoice choice = EditorChoice::FromSettings;
};
using SelectionOutcome = std::variant<Cancelled, Selected>;

struct CoverWindow {
    gui::Texture texture;      // "overlay-{i}": the monitor's picture
    std::string title;         // "Orvanta zone {i}"
    geom::MonitorInfo monitor;
    std::size_t monitor_index = 0;
    float pixels_per_point = 1.0f;
    std::uint32_t waited = 0;  // frames counted while waiting to reveal, at most 30
    std::uint32_t passes_drawn = 0;
    bool ready = false;
    bool shown = false;
    bool shown_notified = false;
};

struct MagnifierCache {
    gui::Texture texture;  // "zoom", 25 × 25
    Point cursor;
    std::uint8_t centre[4] = {0, 0, 0, 0};
    bool show_pointer = false;
};

// Asked whether window `title` may be revealed: its monitor rectangle, whether
// the pointer is on it, and whether this is the last frame before the limit
// (also set for the one call after the window is shown).
using RevealCheck = std::function<bool(const std::string& title, const geom::Rect32& monitor, bool pointer_here, bool last)>;

// The real pointer, where the session can tell it (X11). Empty hooks mean the
// cover follows the pointer from its own windows' input only.
struct PointerIo {
    std::function<std::optional<Point>()> query;
    std::function<bool(Point)> warp;  // true when the pointer was moved
};

struct CoverState {
    Snapshot snapshot;
    std::vector<CoverWindow> windows;  // empty until the first pass
    std::optional<gui::Texture> pointer_texture;  // "overlay-cursor", premultiplied
    std::optional<MagnifierCache> magnifier_cache;
    std::optional<SelectionOutcome> outcome;  // set at most once
    RevealCheck reveal_check;
    std::function<void()> wake;
    PointerIo pointer_io;
    Point cursor;       // clamped to the snapshot's bounds
    Point pointer;      // after the axis lock
    Point own_pointer;  // what the cover's own input says
    std::optional<Point> live_pointer;  // read from the server this pass
    std::optional<geom::Rect32> preset_selection;
    selection::Drag drag;
    std::uint32_t passes = 0;
    bool closing = false;
    bool magnifier = false;
    bool show_pointer = false;
    bool debug = false;
    // Drawn inside a GL window (the documentation picture) rather than in
    // covers of its own, which paint in software: its textures go up to GL.
    bool in_gl_window = false;
    CoverMode mode = CoverMode::Region;
    AxisLock axis_lock = AxisLock::Off;
    // Runs at the start of every pass; a test can make a pass fail here.
    std::function<void()> pass_hook;
    // The keyboard grab of the session: held by a cover window, or tried
    // until `grab_until` (steady clock, ns; 0 before the first try).
    bool keyboard_held = false;
    std::int64_t grab_until = 0;
    // What the previous pass found; a pass finding the same asks for the
    // next one a little later instead of at once.
    std::uint64_t scene = 0;
};

// The pointer hooks of this session type: the X11 server's pointer where
// there is one, else none.
PointerIo default_pointer_io();

// A fresh session over `snapshot`; the pointer is read again through `io`,
// else the snapshot's pointer is used.
CoverState new_cover(Snapshot snapshot, CoverMode mode, bool magnifier, PointerIo io = default_pointer_io());

// [SECTION] The shared session ------------------------------------------------

// A session shared by the App and the cover windows' passes. A failure inside
// a pass poisons it: later passes draw nothing and take_outcome ends it.
class CoverSession {
public:
    explicit CoverSession(CoverState state) : m_state(std::move(state)) {}
    std::mutex& mutex() { return m_mutex; }
    CoverState& state_locked() { return m_state; }
    bool poisoned_locked() const { return m_poisoned; }
    void poison_locked() { m_poisoned = true; }

private:
    std::mutex m_mutex;
    CoverState m_state;
    bool m_poisoned = false;
};
using SharedCover = std::shared_ptr<CoverSession>;

// new_cover wrapped for sharing. The App keeps it in `cover_session` (dropping
// any earlier one) and sets its cover wake count to 0.
SharedCover open_session(Snapshot snapshot, CoverMode mode, bool magnifier, PointerIo io = default_pointer_io());

// App::ui while a session is held: declares monitor 0's window and runs the
// pass that draws every cover. Takes the session's lock.
void show_covers(const SharedCover& session);

// What a finished session hands to App::logic.
struct SessionEnd {
    SelectionOutcome outcome;
    bool magnifier = false;  // copied back into the `zoomer` setting
    // The session failed inside a pass: the outcome is Cancelled and the shell
    // shows app.capture_failed with capture.unexpected_failure.
    bool failed = false;
};
// Takes the outcome when there is one (locks the session); the App then drops
// its reference, which closes every cover window from the next frame on.
std::optional<SessionEnd> take_outcome(const SharedCover& session);

// For Upkeep::repaint_until_covers_painted: whether every cover window is shown;
// none when the session is busy (try-lock). A session without windows counts
// as not shown.
std::optional<bool> all_windows_shown(const SharedCover& session);

// UI thread, outside a frame (say, when the loop is idle after start-up):
// makes the kept cover window of every display and paints one hidden frame of
// a cover in it, so the first session's windows, GL contexts and compiled
// drawing states are ready and its first frame is an ordinary one.
void warm_covers();

// [SECTION] Passes (used by the shared session and by tests) ------------------

// Builds `windows` and the pointer texture on the first call; later calls do
// nothing.
void upload_textures(CoverState& cover);

// Viewport id and description of window i (i in range).
struct ViewportDesc {
    gui::ViewportId id = 0;
    gui::ViewportBuilder builder;
};
ViewportDesc monitor_viewport(const std::vector<CoverWindow>& windows, std::size_t i);

// One pass of the session, in the viewport of window 0.
void show(CoverSession& session);
// Input, reveal and drawing of window i for one frame.
void handle_input(CoverState& cover, std::size_t i);
// Paints window i (changes only the magnifier cache).
void draw_cover(CoverState& cover, std::size_t i);
// Ends the session with `outcome`; a second outcome is dropped.
void close_cover(CoverState& cover, std::optional<SelectionOutcome> outcome);

// The picture of `rect` with its title, or Cancelled when the rectangle misses
// the desktop.
SelectionOutcome crop_selection(const CoverState& cover, const geom::Rect32& rect, EditorChoice choice);
// What a toolbar action makes of the frame's outcome.
std::optional<SelectionOutcome> finish(FinishAction action, std::optional<SelectionOutcome> earlier,
                                       const CoverState& cover, const geom::Rect32& rect);
std::optional<selection::Target> pick_target(const CoverState& cover);

}  // namespace overlay
