/*
 * Picks the Wayland portal or X11 for the back-end and the hide wait, from one cached look at the
 * environment; pointer calls go to X11 in both sessions.
 */
#include "platform/platform.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "i18n/i18n.h"
#include "platform/wayland/portal.h"
#include "platform/x11/x11.h"
#include "core/text.h"

namespace platform {

namespace {


}  // namespace

bool is_wayland_session(const char* wayland_display, const char* session_type) {
    // Both variables must agree: WAYLAND_DISPLAY "wayland-0" beside XDG_SESSION_TYPE "x11" gives
    // false, so the X11 branch is taken.
    if (!wayland_display || !*wayland_display || !text::valid_utf8(wayland_display)) return false;
    if (!session_type || !text::valid_utf8(session_type)) return false;
    return text::ascii_lower(session_type) == "wayland";
}

bool detect_wayland() {
    // A function-local static is initialised once even with several threads calling, and later
    // changes to the environment go unnoticed.
    static const bool wayland = is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
    return wayland;
}

void wait_main_window_gone() {
    if (detect_wayland()) {
        // The portal session gives no way to watch our own surface vanish.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return;
    }
    x11::wait_main_window_gone();
}

std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() { return x11::pointer_position(); }

bool warp_pointer(std::int32_t x, std::int32_t y) { return x11::warp_pointer(x, y); }

Result<std::unique_ptr<capture::CaptureBackend>> open_capture_backend() {
    if (detect_wayland()) return wayland::open_portal_backend();
    return x11::connect();
}

capture::SessionPort capture_session() { return {open_capture_backend, wait_main_window_gone, pointer_position}; }

}  // namespace platform
