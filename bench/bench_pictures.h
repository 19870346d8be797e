#pragma once
// Pictures shared by the benchmarks.

#include "render/element.h"
#include "support/picture.h"

namespace bench {

// An opaque desktop-like picture: ramps and 64-pixel checks.
inline Image desktop(std::uint32_t w, std::uint32_t h) {
    return testsupport::picture(w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = std::uint8_t(x >> 4);
        p[1] = std::uint8_t(y >> 3);
        p[2] = ((x / 64 + y / 64) & 1) ? 230 : 40;
        p[3] = 255;
    });
}

// A blur (radius `amount`) or pixelation (block `amount`) over a–b.
inline Element obfuscation(bool blur, PointF a, PointF b, std::uint32_t amount) {
    Element e;
    e.shape.emplace<shape::Obfuscate>();
    e.style.obfuscation = blur ? Obfuscation::Blur : Obfuscation::Pixelize;
    e.style.blur_radius = amount;
    e.style.pixel_size = amount;
    e.a = a;
    e.b = b;
    return e;
}

}  // namespace bench
