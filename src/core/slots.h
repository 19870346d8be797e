#pragma once
// The process-wide slots: set once at start-up by the application, read by
// any thread afterwards. A second set is ignored, so a reader never sees a
// value change under it; only the main window's id is replaced, when the
// window is made anew (the gui layer opens it with GL only once it is shown).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace core {

void set_x11_window_slot(std::uint32_t id);  // replaces the last one
std::optional<std::uint32_t> x11_window_slot();
void set_wake_hook_slot(std::function<void()> hook);
// What a termination signal asks for: the normal quit (set by make_app).
void set_quit_hook_slot(std::function<void()> hook);
// Any thread: runs the quit hook; false while none is set yet.
bool request_quit();

// Set once when exit begins; posts then no longer wake the event loop.
extern std::atomic<bool> quit_flag;

void wake_event_loop();  // calls the wake hook unless quitting (any thread)

}  // namespace core
