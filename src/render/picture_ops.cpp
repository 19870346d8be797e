// Whole-picture operations of the editor's image menu: greyscale, invert,
// border and drop shadow. Straight alpha in and out; the exact numbers come
// from single-precision arithmetic (the build has -ffp-contract=off).

#include <algorithm>
#include <cstring>

#include "render/render.h"

namespace render {

void source_over(const std::uint8_t* f, std::uint8_t* b) {
    if (f[3] == 0) return;
    if (f[3] == 255) {
        std::memcpy(b, f, 4);
        return;
    }
    const float af = float(f[3]) / 255.0f, ab = float(b[3]) / 255.0f;
    const float ao = af + ab - af * ab;
    for (int c = 0; c < 3; ++c) {
        const float v = (float(f[c]) / 255.0f * af + float(b[c]) / 255.0f * ab * (1.0f - af)) / ao * 255.0f;
        b[c] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
    }
    // In single precision ao * 255 comes out just below 255 for many alphas
    // over an opaque pixel (254 for 128, 132 … 252): a translucent edge would
    // leave a not-quite-opaque ring. Over opaque, the result is opaque.
    b[3] = b[3] == 255 ? 255 : std::uint8_t(std::clamp(ao * 255.0f, 0.0f, 255.0f));
}

namespace {

// `picture` over `canvas` with its top-left corner at (ox, oy); the canvas
// holds the whole picture there.
void composite_at(const Image& picture, Image& canvas, std::uint32_t ox, std::uint32_t oy) {
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.row(y);
        std::uint8_t* dst = canvas.row(oy + y) + std::size_t(ox) * 4;
        for (std::uint32_t x = 0; x < picture.width; ++x, src += 4, dst += 4) source_over(src, dst);
    }
}

}  // namespace

SharedImage grayscale(const Image& picture) {
    Image out(picture.width, picture.height, std::vector<std::uint8_t>(picture.pixels.size()));
    const std::uint8_t* s = picture.pixels.data();
    std::uint8_t* d = out.pixels.data();
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        const float g = (0.299f * float(s[i]) + 0.587f * float(s[i + 1])) + 0.114f * float(s[i + 2]);
        const auto v = std::uint8_t(std::clamp(g, 0.0f, 255.0f));
        d[i] = d[i + 1] = d[i + 2] = v;
        d[i + 3] = s[i + 3];
    }
    return share(std::move(out));
}

SharedImage invert(const Image& picture) {
    Image out(picture.width, picture.height, std::vector<std::uint8_t>(picture.pixels.size()));
    const std::size_t n = picture.pixels.size() / 4;
    const auto* s = reinterpret_cast<const std::uint32_t*>(picture.pixels.data());
    auto* d = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    // Little-endian: R, G, B are the low three bytes of each word.
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i] ^ 0x00ffffffu;
    return share(std::move(out));
}

SharedImage add_border(const Image& picture) {
    Image canvas(picture.width + 4, picture.height + 4);
    auto* p = reinterpret_cast<std::uint32_t*>(canvas.pixels.data());
    std::fill(p, p + canvas.pixels.size() / 4, 0xff000000u);  // opaque black
    composite_at(picture, canvas, 2, 2);
    return share(std::move(canvas));
}

ShadowResult drop_shadow(const Image& picture, unsigned workers) {
    Image canvas(picture.width + 14, picture.height + 14);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.row(y);
        std::uint8_t* dst = canvas.row(y + 7) + 7 * 4;
        for (std::uint32_t x = 0; x < picture.width; ++x) dst[std::size_t(x) * 4 + 3] = std::uint8_t(src[std::size_t(x) * 4 + 3] * 3 / 5);
    }
    box_blur(canvas, EffectRect{0, 0, int(canvas.width), int(canvas.height)}, 7, workers);
    composite_at(picture, canvas, 5, 5);
    return ShadowResult{share(std::move(canvas)), 5};
}

}  // namespace render
