#pragma once
// The display-session layer the capture worker talks to. One interface for
// every back-end (X11 now, the screenshot portal under Wayland), so the
// worker has no session-specific code and no #ifdef.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/snapshot.h"
#include "core/result.h"

namespace platform {

// Whether the session is Wayland: WAYLAND_DISPLAY set, valid UTF-8 and not
// empty, and XDG_SESSION_TYPE "wayland" in any ASCII case. Computed once.
bool detect_wayland();
// The same rule on given values (nullptr = unset); not cached.
bool is_wayland_session(const char* wayland_display, const char* session_type);

// Blocking, at most about 330 ms: waits until the main window (already told
// to hide) is gone from the screen, as well as the session lets us tell.
void wait_main_window_gone();

// The pointer position in root coordinates, when the session tells it.
// Any thread.
std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position();
// Moves the pointer there (root coordinates); false when the session does
// not let us. Any thread.
bool warp_pointer(std::int32_t x, std::int32_t y);

struct TopWindows {
    std::vector<WindowInfo> windows;  // topmost first
    std::optional<WindowInfo> active;
};

// An open capture back-end, owned by the capture thread.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // The monitors, in the server's order; possibly empty. Never fails.
    virtual std::vector<MonitorInfo> list_monitors() = 0;
    // One picture per monitor, same order, or the failure (ready for
    // failure_text).
    virtual Result<std::vector<MonitorImage>> grab_monitors(const std::vector<MonitorInfo>& monitors) = 0;
    // Visible top-level windows and the active one; empty where unknown.
    virtual TopWindows list_top_windows() = 0;
    // The pointer's picture as the server draws it, when it can be read.
    virtual std::optional<PointerPicture> pointer_picture() = 0;
    // Gives back storage kept from earlier grabs for the next one.
    virtual void release_spare_memory() {}
    // Has the server fill its side of the grab once, before the first
    // capture needs it; keeps nothing in this process.
    virtual void warm_up() {}
};

// Opens the back-end of this session (X11 or Wayland).
Result<std::unique_ptr<CaptureBackend>> open_capture_backend();

// The text a user sees for a failure: the key's message with the detail as
// {0}; the detail alone when there is no key.
std::string failure_text(const Error& error);

}  // namespace platform
