/*
 * Computes the icon pixel by pixel from shape tests: icon() leaves everything outside the rounded
 * square transparent, and on_mark() chooses ink or gold for the rest.
 */
#include "ui/program_icon.h"

#include <cmath>

namespace ui {
namespace {

// Taking absolute distances from the centre (32, 32) lets one quadrant's test draw all four
// brackets.
bool on_mark(float x, float y) {
    const float ax = std::fabs(x - 32.f), ay = std::fabs(y - 32.f);
    const float r = std::sqrt(ax * ax + ay * ay);
    if (r > 6.f && r < 10.f) return true;
    return (ax > 12.f && ax < 20.f && ay > 17.f && ay < 21.f) || (ax > 17.f && ax < 21.f && ay > 12.f && ay < 20.f);
}

}  // namespace

std::vector<std::uint8_t> icon() {
    std::vector<std::uint8_t> px(kIconSize * kIconSize * 4, 0);
    for (int row = 0; row < kIconSize; ++row) {
        for (int col = 0; col < kIconSize; ++col) {
            const float x = col + 0.5f, y = row + 0.5f;
            // Distance to the inner square from 14 to 50, zero inside it: x = 2.5 gives 11.5. Both
            // parts are non-zero only in the corners, which rounds them.
            const float dx = x < 14.f ? 14.f - x : (x > 50.f ? x - 50.f : 0.f);
            const float dy = y < 14.f ? 14.f - y : (y > 50.f ? y - 50.f : 0.f);
            if (std::sqrt(dx * dx + dy * dy) > 14.f) continue;
            std::uint8_t* p = &px[(row * kIconSize + col) * 4];
            const bool ink = on_mark(x, y);
            p[0] = ink ? 0x1c : 0xd4;
            p[1] = ink ? 0x15 : 0xaf;
            p[2] = ink ? 0x04 : 0x37;
            p[3] = 255;
        }
    }
    return px;
}

}  // namespace ui
