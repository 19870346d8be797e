#pragma once
// The records one capture job produces.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/local_time.h"
#include "geom/geom.h"
#include "render/image.h"

using MonitorImage = SharedImage;

struct PointerPicture {
    Image picture;  // trimmed to its visible part
    std::int32_t hotspot_x = 0, hotspot_y = 0;
    std::int32_t x = 0, y = 0;  // hot spot on the screen (root coordinates)
};

struct Snapshot {
    std::vector<geom::MonitorInfo> monitors;
    std::vector<MonitorImage> images;  // one per monitor, same order
    std::vector<geom::WindowInfo> windows;  // topmost first
    std::optional<geom::WindowInfo> active_window;
    std::optional<PointerPicture> pointer_picture;
    std::int32_t pointer_x = 0, pointer_y = 0;
    geom::Rect32 bounds{0, 0, 1, 1};
    LocalDateTime captured_at;
    std::uint32_t duration_ms = 0;
};
