#pragma once
// SharedImage: a reference-counted, read-only RGBA picture (8 bits a channel,
// straight alpha, rows top to bottom, no padding, sRGB). Once shared it is
// never changed: every operation that alters a picture builds a new one, and
// handing it to another thread only raises the reference count.

#include <cstdint>
#include <memory>
#include <vector>

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, R G B A

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 4, 0) {}
    Image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px)
        : width(w), height(h), pixels(std::move(px)) {}

    std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t(y) * width * 4; }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width * 4; }
};

using SharedImage = std::shared_ptr<const Image>;

inline SharedImage share(Image image) { return std::make_shared<const Image>(std::move(image)); }
