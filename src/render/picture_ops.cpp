// Whole-picture operations of the editor's image menu: greyscale, invert,
// border and drop shadow. Straight alpha in and out; the exact numbers come
// from single-precision arithmetic (the build has -ffp-contract=off).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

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

// The box blur of an all-black canvas touches only alpha: the same sums as
// box_blur (8.8 fixed point, windows cut at the edges) on one channel
// instead of four. Rows are filtered, then columns through running sums of
// whole rows, so both passes walk memory in order.
void blur_alpha(Image& canvas, long long half) {
    const std::size_t w = canvas.width, h = canvas.height;
    if (w == 0 || h == 0) return;
    std::vector<std::uint16_t> rows(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* a = canvas.row(std::uint32_t(y)) + 3;
        std::uint16_t* out = rows.data() + y * w;
        std::uint32_t s = 0, count = 0;
        const long long first_end = std::min<long long>((long long)w - 1, half);
        for (long long i = 0; i <= first_end; ++i, ++count) s += std::uint32_t(a[i * 4]) << 8;
        for (long long x = 0; x < (long long)w; ++x) {
            out[x] = std::uint16_t(s / count);
            if (const long long enter = x + half + 1; enter < (long long)w) s += std::uint32_t(a[enter * 4]) << 8, ++count;
            if (x >= half) s -= std::uint32_t(a[(x - half) * 4]) << 8, --count;
        }
    }
    std::vector<std::uint32_t> sums(w, 0);
    std::uint32_t count = 0;
    const long long first_end = std::min<long long>((long long)h - 1, half);
    for (long long y = 0; y <= first_end; ++y, ++count)
        for (std::size_t x = 0; x < w; ++x) sums[x] += rows[std::size_t(y) * w + x];
    for (long long y = 0; y < (long long)h; ++y) {
        std::uint8_t* dst = canvas.row(std::uint32_t(y)) + 3;
        for (std::size_t x = 0; x < w; ++x) dst[x * 4] = std::uint8_t(std::uint16_t(sums[x] / count) >> 8);
        if (const long long enter = y + half + 1; enter < (long long)h) {
            const std::uint16_t* r = rows.data() + std::size_t(enter) * w;
            for (std::size_t x = 0; x < w; ++x) sums[x] += r[x];
            ++count;
        }
        if (y >= half) {
            const std::uint16_t* r = rows.data() + std::size_t(y - half) * w;
            for (std::size_t x = 0; x < w; ++x) sums[x] -= r[x];
            --count;
        }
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

ShadowResult drop_shadow(const Image& picture) {
    Image canvas(picture.width + 14, picture.height + 14);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.row(y);
        std::uint8_t* dst = canvas.row(y + 7) + 7 * 4;
        for (std::uint32_t x = 0; x < picture.width; ++x) dst[std::size_t(x) * 4 + 3] = std::uint8_t(src[std::size_t(x) * 4 + 3] * 3 / 5);
    }
    blur_alpha(canvas, 7 / 2);
    composite_at(picture, canvas, 5, 5);
    return ShadowResult{share(std::move(canvas)), 5};
}

}  // namespace render

namespace render {

namespace {

// For each output position along one axis: the first source index and the
// normalised weights of the triangle filter.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // count[i] weights for output i, in order
    std::vector<std::size_t> offset;
};

Taps triangle_taps(std::uint32_t src, std::uint32_t dst) {
    Taps t;
    const float ratio = float(src) / float(dst);
    const float reach = std::max(ratio, 1.0f);  // in source pixels
    t.first.resize(dst), t.count.resize(dst), t.offset.resize(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const float centre = (float(i) + 0.5f) * ratio;
        const long lo = std::max(0L, long(std::floor(centre - reach)));
        const long hi = std::min(long(src), long(std::ceil(centre + reach)));
        t.first[i] = std::uint32_t(lo);
        t.offset[i] = t.weights.size();
        float sum = 0;
        for (long s = lo; s < hi; ++s) {
            const float w = std::max(0.0f, 1.0f - std::fabs((float(s) + 0.5f - centre) / reach));
            t.weights.push_back(w);
            sum += w;
        }
        t.count[i] = std::uint32_t(hi - lo);
        if (sum > 0)
            for (std::size_t k = t.offset[i]; k < t.weights.size(); ++k) t.weights[k] /= sum;
        else if (hi > lo)
            t.weights[t.offset[i]] = 1.0f;
    }
    return t;
}

}  // namespace

SharedImage resized(const Image& picture, std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u), height = std::max(height, 1u);
    if (picture.width == 0 || picture.height == 0) return share(Image(width, height));
    const Taps tx = triangle_taps(picture.width, width), ty = triangle_taps(picture.height, height);
    // One pass down the source rows: each is filtered across once and added
    // into the few output rows whose taps hold it, which are written out as
    // soon as their last source row was added (no picture-sized buffer).
    Image img(width, height);
    const std::size_t n = std::size_t(width) * 4;
    std::vector<float> across(n);
    std::deque<std::pair<std::uint32_t, std::vector<float>>> open;  // output rows in progress, in order
    std::vector<std::vector<float>> spare;  // finished rows' storage, reused
    std::uint32_t next = 0;
    const auto emit_done = [&](std::uint64_t rows_added) {
        while (!open.empty() && std::uint64_t(ty.first[open.front().first]) + ty.count[open.front().first] <= rows_added) {
            std::uint8_t* out = img.row(open.front().first);
            const std::vector<float>& acc = open.front().second;
            for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(std::clamp(std::round(acc[i]), 0.0f, 255.0f));
            spare.push_back(std::move(open.front().second));
            open.pop_front();
        }
    };
    for (std::uint32_t sy = 0; sy < picture.height; ++sy) {
        while (next < height && ty.first[next] <= sy) {
            std::vector<float> acc = spare.empty() ? std::vector<float>(n) : std::move(spare.back());
            if (!spare.empty()) spare.pop_back();
            std::fill(acc.begin(), acc.end(), 0.0f);
            open.emplace_back(next++, std::move(acc));
        }
        if (open.empty()) continue;
        const std::uint8_t* row = picture.row(sy);
        for (std::uint32_t x = 0; x < width; ++x) {
            float px[4] = {0, 0, 0, 0};
            const float* wx = &tx.weights[tx.offset[x]];
            const std::uint8_t* src = row + std::size_t(tx.first[x]) * 4;
            for (std::uint32_t j = 0; j < tx.count[x]; ++j, src += 4)
                for (int c = 0; c < 4; ++c) px[c] += wx[j] * float(src[c]);
            std::memcpy(&across[std::size_t(x) * 4], px, sizeof px);
        }
        for (auto& [y, acc] : open) {
            if (sy >= ty.first[y] + ty.count[y]) continue;
            const float w = ty.weights[ty.offset[y] + (sy - ty.first[y])];
            for (std::size_t i = 0; i < n; ++i) acc[i] += w * across[i];
        }
        emit_done(std::uint64_t(sy) + 1);
    }
    emit_done(UINT64_MAX);
    return share(std::move(img));
}

}  // namespace render
