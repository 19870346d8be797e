#pragma once
// The display session: which one it is, the back-end that captures it (the
// interface is capture::CaptureBackend), and the pointer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/backend.h"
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

// Opens the back-end of this session (X11 or Wayland).
Result<std::unique_ptr<capture::CaptureBackend>> open_capture_backend();

// The capture worker's view of this session: the three functions above.
capture::SessionPort capture_session();

}  // namespace platform
