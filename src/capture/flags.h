#pragma once
// What the capture worker shares with the UI thread: the flags of a running
// capture, the options the UI publishes every frame, and what the capture
// channel carries.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "geom/geom.h"
#include "core/command.h"

namespace capture {

struct Flags {
    // Set once before the capture thread starts: hides the main window and
    // blocks (a bounded time) until the UI thread has applied it. Unset in
    // tests without a window.
    std::function<void()> hide_main_window;

    std::atomic<std::uint64_t> capture_delay_ms{0};

    std::mutex last_region_mutex;
    std::optional<geom::Rect32> last_region;  // guarded by last_region_mutex

    std::atomic<bool> busy{false};
    std::atomic<bool> shown_before_capture{true};
    std::atomic<bool> window_shown{true};
};

// Once per frame on the UI thread: hands the capture delay and the last
// region to the capture worker.
void publish_capture_options(Flags& flags, std::uint64_t delay_ms, const std::optional<geom::Rect32>& last_region);

}  // namespace capture

// The capture worker's chores beside the captures, each skipped while a
// capture runs.
enum class CaptureChore : std::uint8_t {
    ReleaseSpareMemory = 0,  // give back the storage kept from earlier grabs
    WarmUp = 1,              // ready the back-end for the first capture
};

// What the capture channel carries: a capture command (any other command is
// dropped, and its claim given back), or a chore.
using CaptureRequest = std::variant<CommandPayload, CaptureChore>;
