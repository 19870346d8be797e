#pragma once
// Small PNG reading and writing for the renderer's golden pictures, on libpng
// directly so the goldens do not depend on the program's own codec.

#include <png.h>

#include <cstdio>
#include <optional>
#include <string>

#include "render/image.h"

namespace render_test {

inline bool write_png(const std::string& path, const Image& img) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = img.width;
    png.height = img.height;
    png.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&png, path.c_str(), 0, img.pixels.data(), 0, nullptr) != 0;
}

inline std::optional<Image> read_png(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
    png.format = PNG_FORMAT_RGBA;
    Image img(png.width, png.height);
    if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) return std::nullopt;
    return img;
}

}  // namespace render_test
