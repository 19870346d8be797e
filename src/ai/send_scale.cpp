// The picture made smaller for a service: a triangle filter one output
// pixel wide on each side, the edges clamped, colours weighed by their
// alpha. Two passes (down the columns, then along the row) in single
// precision, four channels at a time, with the output rows split into
// bands over a few threads; a band's pixels never depend on the thread.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ai/task_job.h"
#include "core/threads.h"

namespace ai {

namespace {

using v4 = float __attribute__((vector_size(16)));

// Which source pixels make one output pixel of an axis, and how much each.
struct Taps {
    std::vector<std::uint32_t> first, count, offset;
    std::vector<float> weights;
    std::uint32_t widest = 0;
};

// Output pixel i of `out` (≤ `in`) centres on (i + 0.5) * in / out in the
// source; a source pixel n weighs 1 - |n + 0.5 - centre| / reach, reach being
// one output pixel in source pixels. Pixels beyond an edge count as the edge
// pixel. The weights of a pixel add up to 1.
Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    t.first.resize(out), t.count.resize(out), t.offset.resize(out);
    const double reach = double(in) / double(out);
    std::vector<double> w;
    for (std::uint32_t i = 0; i < out; ++i) {
        const double centre = (double(i) + 0.5) * reach;
        const long long lo = std::llround(std::ceil(centre - reach - 0.5));
        const long long hi = std::llround(std::floor(centre + reach - 0.5));
        const auto clamp = [&](long long n) { return std::uint32_t(std::clamp<long long>(n, 0, in - 1)); };
        const std::uint32_t a = clamp(lo), b = clamp(hi);
        w.assign(b - a + 1, 0.0);
        double sum = 0;
        for (long long n = lo; n <= hi; ++n) {
            const double v = 1.0 - std::abs(double(n) + 0.5 - centre) / reach;
            if (v <= 0) continue;
            w[clamp(n) - a] += v;
            sum += v;
        }
        // Zero weights at either end are left out.
        std::uint32_t s = 0, e = std::uint32_t(w.size());
        while (s + 1 < e && w[s] == 0) ++s;
        while (e > s + 1 && w[e - 1] == 0) --e;
        t.first[i] = a + s;
        t.count[i] = e - s;
        t.offset[i] = std::uint32_t(t.weights.size());
        for (std::uint32_t k = s; k < e; ++k) t.weights.push_back(float(w[k] / sum));
        t.widest = std::max(t.widest, e - s);
    }
    return t;
}

// Tiny weight for every pixel: where all of an output pixel's sources are
// fully transparent its colour is their plain mean, not black.
constexpr float kAlphaFloor = 1.0f / (1 << 20) / (1 << 20) / (1 << 20) / (1 << 20);

// Source row y with the colours multiplied by their alpha.
void premultiplied_row(const Image& src, std::uint32_t y, v4* out) {
    const std::uint8_t* p = src.row(y);
    for (std::uint32_t x = 0; x < src.width; ++x, p += 4) {
        const float a = float(p[3]) + kAlphaFloor;
        out[x] = v4{float(p[0]) * a, float(p[1]) * a, float(p[2]) * a, a};
    }
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

struct Scale {
    const Image* src;
    Image* dst;
    Taps tx, ty;
};

// Output rows [y0, y1).
void scale_band(const Scale& s, std::uint32_t y0, std::uint32_t y1) {
    const Image& src = *s.src;
    const std::uint32_t w = src.width;
    // Source rows in use, kept by row number modulo the ring's size: the
    // rows of one output row never share a slot, and the next output row
    // reuses most of them.
    const std::uint32_t ring = s.ty.widest + 1;
    std::vector<v4> rows(std::size_t(ring) * w), column(w);
    std::vector<long long> held(ring, -1);
    for (std::uint32_t y = y0; y < y1; ++y) {
        std::fill(column.begin(), column.end(), v4{0, 0, 0, 0});
        const float* wy = &s.ty.weights[s.ty.offset[y]];
        for (std::uint32_t k = 0; k < s.ty.count[y]; ++k) {
            const std::uint32_t sy = s.ty.first[y] + k, slot = sy % ring;
            v4* row = &rows[std::size_t(slot) * w];
            if (held[slot] != sy) premultiplied_row(src, sy, row), held[slot] = sy;
            const v4 f = v4{wy[k], wy[k], wy[k], wy[k]};
            for (std::uint32_t x = 0; x < w; ++x) column[x] += f * row[x];
        }
        std::uint8_t* out = s.dst->row(y);
        for (std::uint32_t x = 0; x < s.dst->width; ++x, out += 4) {
            const float* wx = &s.tx.weights[s.tx.offset[x]];
            const v4* in = &column[s.tx.first[x]];
            v4 px{0, 0, 0, 0};
            for (std::uint32_t j = 0; j < s.tx.count[x]; ++j) px += v4{wx[j], wx[j], wx[j], wx[j]} * in[j];
            const float a = px[3];
            out[0] = to_byte(px[0] / a), out[1] = to_byte(px[1] / a), out[2] = to_byte(px[2] / a);
            out[3] = to_byte(a);
        }
    }
}

}  // namespace

SharedImage scale_for_sending(const SharedImage& picture) {
    if (!picture) return picture;
    const auto [w, h] = sent_size(picture->width, picture->height);
    if (w == picture->width && h == picture->height) return picture;
    Image out(w, h);
    const Scale s{picture.get(), &out, triangle_taps(picture->width, w), triangle_taps(picture->height, h)};
    // A few bands of at least 64 rows.
    const std::uint32_t bands = std::clamp<std::uint32_t>(std::min(core::worker_count(), 4u), 1, std::max(h / 64, 1u));
    core::run_bands(bands, [&](unsigned k) {
        scale_band(s, std::uint32_t(std::uint64_t(h) * k / bands), std::uint32_t(std::uint64_t(h) * (k + 1) / bands));
    });
    return share(std::move(out));
}

}  // namespace ai
