#pragma once
// The records one capture job produces, and the capture request code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/local_time.h"
#include "render/image.h"

// The capture commands' numbers, taken from them, so that a mode and its
// command cannot drift apart.
enum class CaptureMode : std::uint8_t {
    Region = code_of(Command::Region),
    ActiveWindow = code_of(Command::ActiveWindow),
    WindowPick = code_of(Command::WindowPick),
    ScreenUnderPointer = code_of(Command::ScreenUnderPointer),
    ScreenPick = code_of(Command::ScreenPick),
    AllScreens = code_of(Command::AllScreens),
    LastRegion = code_of(Command::LastRegion),
};

// The capture command of a mode: the same number.
constexpr Command capture_command(CaptureMode m) { return static_cast<Command>(static_cast<std::uint8_t>(m)); }
// The mode of a capture command; none for the other commands.
constexpr std::optional<CaptureMode> capture_mode_of(Command c) {
    if (!is_capture(c)) return std::nullopt;
    return static_cast<CaptureMode>(code_of(c));
}

// The capture words of the command line and the single-instance protocol:
// region, window, screen, all, last (exact, lower case).
std::optional<CaptureMode> capture_mode_from_word(std::string_view word);

struct Rect32 {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect32&, const Rect32&) = default;
};

struct MonitorInfo {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    float scale = 1.0f;
    bool primary = false;
};

using MonitorImage = SharedImage;

struct WindowInfo {
    std::string title;
    std::uint32_t id = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // outer rectangle, frame included
};

struct PointerPicture {
    Image picture;  // trimmed to its visible part
    std::int32_t hotspot_x = 0, hotspot_y = 0;
    std::int32_t x = 0, y = 0;  // hot spot on the screen (root coordinates)
};

struct Snapshot {
    std::vector<MonitorInfo> monitors;
    std::vector<MonitorImage> images;  // one per monitor, same order
    std::vector<WindowInfo> windows;   // topmost first
    std::optional<WindowInfo> active_window;
    std::optional<PointerPicture> pointer_picture;
    std::int32_t pointer_x = 0, pointer_y = 0;
    Rect32 bounds{0, 0, 1, 1};
    LocalDateTime captured_at;
    std::uint32_t duration_ms = 0;
};
