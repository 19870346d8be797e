#pragma once
// The interface every capture back-end implements (X11, the screenshot
// portal under Wayland): the capture worker talks to it alone, so it has no
// session-specific code and no #ifdef.

#include <memory>
#include <optional>
#include <vector>

#include "capture/snapshot.h"
#include "core/result.h"

namespace capture {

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
    // Gives back storage earlier grabs left, but for one grab's worth.
    virtual void release_spare_memory() {}
    // Readies the storage of one grab (the server's side and this
    // process's), before the first capture needs it.
    virtual void warm_up() {}
};

}  // namespace capture
