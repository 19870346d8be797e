#pragma once
// Plane geometry shared by the modules: the point, size and rectangle records,
// the places of monitors and windows, and the monitor lookup. Points on the screen and picture pixels are kept
// apart by type; a scale always stands between them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace geom {

// A point, size or offset on the screen, in points (the toolkit's units).
struct Vec2 {
    float x = 0, y = 0;
};

// A point in picture pixels.
struct PointF {
    float x = 0, y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

// A box in picture pixels, x0 <= x1 and y0 <= y1.
struct BoxF {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(PointF p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// A rectangle of the desktop, in its pixels (the space of a capture).
struct Rect32 {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect32&, const Rect32&) = default;
};

// A rectangle of a picture's or a window's own pixels.
struct PixelRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A monitor's place on the desktop, in desktop pixels.
struct MonitorInfo {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    float scale = 1.0f;
    bool primary = false;
};

// A window's place on the desktop, with its title.
struct WindowInfo {
    std::string title;
    std::uint32_t id = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // outer rectangle, frame included
};

struct MonitorRect {
    double left = 0, top = 0, width = 0, height = 0;
};

// Index of the monitor holding (x, y) (the first in list order), else of the
// nearest one (the earliest on a tie); 0 for an empty list.
std::size_t monitor_at(std::span<const MonitorRect> monitors, double x, double y);

}  // namespace geom
