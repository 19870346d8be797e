/*
 * Finds the monitor for a point in two passes, by containment and then by squared distance.
 */
#include "geom/geom.h"

#include <algorithm>

namespace geom {

std::size_t monitor_at(std::span<const MonitorRect> monitors, double x, double y) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        // The right and bottom edges are excluded, so a point on a shared edge belongs to the
        // monitor that starts there.
        if (m.left <= x && x < m.left + m.width && m.top <= y && y < m.top + m.height) return i;
    }
    std::size_t best = 0;
    double best_d = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        // Zero between the edges: with left 0 and width 100, x = 130 gives 30.
        const double dx = std::max({m.left - x, x - (m.left + m.width), 0.0});
        const double dy = std::max({m.top - y, y - (m.top + m.height), 0.0});
        const double d = dx * dx + dy * dy;
        if (i == 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

}  // namespace geom
