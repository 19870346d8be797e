#pragma once
// The interface every capture back-end implements (X11, the screenshot
// portal under Wayland): the capture worker talks to it alone, so it has no
// session-specific code and no #ifdef.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture/snapshot.h"
#include "core/result.h"

namespace capture {

struct TopWindows {
    std::vector<geom::WindowInfo> windows;  // topmost first
    std::optional<geom::WindowInfo> active;
};

// An open capture back-end, owned by the capture thread.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // The monitors, in the server's order; possibly empty. Never fails.
    virtual std::vector<geom::MonitorInfo> list_monitors() = 0;
    // One picture per monitor, same order, or the failure (ready for
    // i18n::failure_text).
    virtual Result<std::vector<MonitorImage>> grab_monitors(const std::vector<geom::MonitorInfo>& monitors) = 0;
    // Visible top-level windows and the active one; empty where unknown.
    virtual TopWindows list_top_windows() = 0;
    // The pointer's picture as the server draws it, when it can be read.
    virtual std::optional<PointerPicture> pointer_picture() = 0;
    // Gives back storage earlier grabs left, but for one grab's worth.
    virtual void release_spare_memory() {}
    // Readies the storage of one grab (the server's side and this
    // process's), before the first capture needs it.
    virtual void warm_up() {}
};

// What the capture worker needs of the display session besides the
// back-end. Its starter fills it (platform::capture_session()), so capture
// knows no session and the session code may build on capture's records.
// Every member must be set.
struct SessionPort {
    // Opens the session's back-end (X11 or the portal).
    std::function<Result<std::unique_ptr<CaptureBackend>>()> open_backend;
    // Blocking, bounded: waits until the main window, already told to hide,
    // is gone from the screen as far as the session lets us tell.
    std::function<void()> wait_main_window_gone;
    // The pointer in root coordinates, when the session tells it.
    std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()> pointer_position;
};

}  // namespace capture
