#pragma once
// Test pictures made pixel by pixel.

#include <cstdint>

#include "render/image.h"

namespace testsupport {

// A w × h picture, each pixel written by `pixel(x, y, p)` with p its four
// straight RGBA bytes; rows top to bottom, each left to right.
template <typename F>
Image picture(std::uint32_t w, std::uint32_t h, F&& pixel) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) pixel(x, y, img.row(y) + std::size_t(x) * 4);
    return img;
}

}  // namespace testsupport
