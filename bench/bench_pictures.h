#pragma once
// Pictures shared by the benchmarks.

#include <algorithm>

#include "output/test_support.h"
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

// The editor benchmarks' 1920 x 1080 picture: a red ramp over blue-green.
inline Image editor_picture() {
    Image img(1920, 1080);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = std::uint8_t(i / 4 % 1920 / 8), img.pixels[i + 1] = 120, img.pixels[i + 2] = 200;
        img.pixels[i + 3] = 255;
    }
    return img;
}

// A desktop-like capture of w x h (at least 3000 x 1400): flat panels, text
// strokes and a 1200 x 800 photographic window at (1800, 600).
inline Image capture_like(std::uint32_t w, std::uint32_t h) {
    Image screen = testing_output::screen_picture(w, h);
    const Image photo = testing_output::photo_picture(1200, 800);
    for (std::uint32_t y = 0; y < photo.height; ++y)
        std::copy(photo.row(y), photo.row(y) + photo.width * 4, screen.row(y + 600) + 1800 * 4);
    return screen;
}

// A blur (radius `amount`) or pixelation (block `amount`) over a–b.
inline Element obfuscation(bool blur, geom::PointF a, geom::PointF b, std::uint32_t amount) {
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
