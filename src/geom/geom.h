#pragma once
// Plane geometry shared by the screens.

#include <cstddef>
#include <span>

namespace geom {

struct MonitorRect {
    double left = 0, top = 0, width = 0, height = 0;
};

// Index of the monitor holding (x, y) (the first in list order), else of the
// nearest one (the earliest on a tie); 0 for an empty list.
std::size_t monitor_at(std::span<const MonitorRect> monitors, double x, double y);

}  // namespace geom
