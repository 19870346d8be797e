// Region effects on straight-alpha pixels: text marker, spotlight, grey-out,
// magnifier, blur and pixelation, and the effect-rectangle rule they share
// with the editor's effects preview.
//
// [SECTION] Rectangles and worker count
// [SECTION] Scoped bands
// [SECTION] Box blur
// [SECTION] Pixelation
// [SECTION] Effects

#include <sched.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>

#include "render/render.h"

namespace render {

//-----------------------------------------------------------------------------
// [SECTION] Rectangles and worker count
//-----------------------------------------------------------------------------

namespace {

// Rounds halves away from zero and saturates; a non-finite value becomes 0.
long long to_pixel(float v) {
    if (!std::isfinite(v)) return 0;
    const float r = std::round(v);
    if (r >= 9.0e18f) return LLONG_MAX;
    if (r <= -9.0e18f) return LLONG_MIN;
    return static_cast<long long>(r);
}

constexpr std::size_t kParallelPixels = 65536;

unsigned pick_workers(unsigned forced, std::size_t pixels) {
    if (forced) return forced;
    return pixels >= kParallelPixels ? worker_count() : 1;
}

}  // namespace

std::optional<EffectRect> effect_rect(PointF a, PointF b, std::uint32_t width, std::uint32_t height) {
    // fmin/fmax take the other corner when one is NaN; a NaN left over becomes 0.
    long long x0 = to_pixel(std::fmin(a.x, b.x)), y0 = to_pixel(std::fmin(a.y, b.y));
    long long x1 = to_pixel(std::fmax(a.x, b.x)), y1 = to_pixel(std::fmax(a.y, b.y));
    x0 = std::max(x0, 0LL);
    y0 = std::max(y0, 0LL);
    x1 = std::min(x1, static_cast<long long>(width));
    y1 = std::min(y1, static_cast<long long>(height));
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    return EffectRect{int(x0), int(y0), int(x1), int(y1)};
}

std::vector<EffectRect> outside_rects(std::uint32_t width, std::uint32_t height, const EffectRect& r) {
    const int w = int(width), h = int(height);
    std::vector<EffectRect> out;
    out.reserve(4);
    const EffectRect parts[4] = {{0, 0, w, r.y0}, {0, r.y1, w, h}, {0, r.y0, r.x0, r.y1}, {r.x1, r.y0, w, r.y1}};
    for (const EffectRect& p : parts)
        if (p.x0 < p.x1 && p.y0 < p.y1) out.push_back(p);
    return out;
}

unsigned worker_count() {
    static const unsigned count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            const int n = CPU_COUNT(&set);
            if (n > 0) return unsigned(n);
        }
        const unsigned hw = std::thread::hardware_concurrency();
        return hw ? hw : 1u;
    }();
    return count;
}

//-----------------------------------------------------------------------------
// [SECTION] Scoped bands
//-----------------------------------------------------------------------------

namespace {

// Runs body(k) for k in [0, bands) on scoped threads and returns when all are
// done. A band whose thread cannot start runs here instead: same pixels.
template <typename Body>
void run_bands(unsigned bands, Body&& body) {
    if (bands <= 1) {
        body(0u);
        return;
    }
    std::vector<std::jthread> threads;
    threads.reserve(bands - 1);
    for (unsigned k = 1; k < bands; ++k) {
        try {
            threads.emplace_back([&body, k] { body(k); });
        } catch (const std::system_error&) {
            body(k);
        }
    }
    body(0u);
}  // the jthreads join here

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Box blur
//-----------------------------------------------------------------------------

namespace {

struct BlurJob {
    Image* picture;
    EffectRect rect;
    long long half;
    std::uint16_t* first;   // w * h * 4, 8.8 fixed point
    std::uint16_t* second;  // the horizontal pass's output
};

}  // namespace

// Horizontal pass of rows [row0, row1) of the rectangle: copy in, then filter.
template <typename Sum>
void blur_rows_worker(const BlurJob& job, int row0, int row1) {
    const int w = job.rect.width();
    const long long half = job.half;
    for (int y = row0; y < row1; ++y) {
        const std::uint8_t* src = job.picture->row(std::uint32_t(job.rect.y0 + y)) + std::size_t(job.rect.x0) * 4;
        std::uint16_t* in = job.first + std::size_t(y) * w * 4;
        std::uint16_t* out = job.second + std::size_t(y) * w * 4;
        for (int i = 0; i < w * 4; ++i) in[i] = std::uint16_t(src[i] << 8);
        Sum s[4] = {0, 0, 0, 0};
        Sum count = 0;
        const long long first_end = std::min<long long>(w - 1, half);
        for (long long i = 0; i <= first_end; ++i, ++count)
            for (int c = 0; c < 4; ++c) s[c] += in[i * 4 + c];
        for (long long x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = std::uint16_t(s[c] / count);
            const long long enter = x + half + 1;
            if (enter < w) {
                for (int c = 0; c < 4; ++c) s[c] += in[enter * 4 + c];
                ++count;
            }
            if (x >= half) {
                const long long leave = x - half;
                for (int c = 0; c < 4; ++c) s[c] -= in[leave * 4 + c];
                --count;
            }
        }
    }
}

// Vertical filter of output rows [row0, row1) for columns [col0, col0 + n),
// n <= 16, read from `in` and written to `out`; each row adds one run of n
// neighbouring pixels.
template <typename Sum>
void box_blur_pass(const std::uint16_t* in, std::uint16_t* out, int w, int h, long long half, int col0, int n,
                   int row0, int row1) {
    Sum s[16 * 4] = {};
    Sum count = 0;
    const long long lo = std::max<long long>(0, row0 - half), hi = std::min<long long>(h - 1, row0 + half);
    for (long long y = lo; y <= hi; ++y, ++count) {
        const std::uint16_t* run = in + (std::size_t(y) * w + col0) * 4;
        for (int i = 0; i < n * 4; ++i) s[i] += run[i];
    }
    for (long long y = row0; y < row1; ++y) {
        std::uint16_t* dst = out + (std::size_t(y) * w + col0) * 4;
        for (int i = 0; i < n * 4; ++i) dst[i] = std::uint16_t(s[i] / count);
        const long long enter = y + half + 1;
        if (enter < h) {
            const std::uint16_t* run = in + (std::size_t(enter) * w + col0) * 4;
            for (int i = 0; i < n * 4; ++i) s[i] += run[i];
            ++count;
        }
        const long long leave = y - half;
        if (leave >= 0) {
            const std::uint16_t* run = in + (std::size_t(leave) * w + col0) * 4;
            for (int i = 0; i < n * 4; ++i) s[i] -= run[i];
            --count;
        }
    }
}

// Vertical pass of output rows [row0, row1), then their write back.
template <typename Sum>
void blur_columns_worker(const BlurJob& job, int row0, int row1) {
    const int w = job.rect.width(), h = job.rect.height();
    for (int col = 0; col < w; col += 16)
        box_blur_pass<Sum>(job.second, job.first, w, h, job.half, col, std::min(16, w - col), row0, row1);
    // Only this band's rows of `first` are read here, and only this band writes them.
    for (int y = row0; y < row1; ++y) {
        std::uint8_t* dst = job.picture->row(std::uint32_t(job.rect.y0 + y)) + std::size_t(job.rect.x0) * 4;
        const std::uint16_t* src = job.first + std::size_t(y) * w * 4;
        for (int i = 0; i < w * 4; ++i) dst[i] = std::uint8_t(src[i] >> 8);
    }
}

namespace {

template <typename Sum>
void blur_with(BlurJob& job, unsigned bands) {
    const int h = job.rect.height();
    const int per = int((h + int(bands) - 1) / int(bands));
    run_bands(bands, [&](unsigned k) {
        const int r0 = std::min(h, int(k) * per), r1 = std::min(h, r0 + per);
        if (r0 < r1) blur_rows_worker<Sum>(job, r0, r1);
    });
    run_bands(bands, [&](unsigned k) {
        const int r0 = std::min(h, int(k) * per), r1 = std::min(h, r0 + per);
        if (r0 < r1) blur_columns_worker<Sum>(job, r0, r1);
    });
}

}  // namespace

void box_blur(Image& picture, const EffectRect& rect, int radius, unsigned workers) {
    if ((radius | 1) < 3) return;
    const int w = rect.width(), h = rect.height();
    if (w <= 0 || h <= 0 || rect.x0 < 0 || rect.y0 < 0 || std::uint32_t(rect.x1) > picture.width ||
        std::uint32_t(rect.y1) > picture.height)
        return;
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    std::vector<std::uint16_t> first(pixels * 4), second(pixels * 4);
    BlurJob job{&picture, rect, radius / 2, first.data(), second.data()};
    const unsigned bands = std::min<unsigned>(pick_workers(workers, pixels), unsigned(h));
    // 32-bit window sums hold any window of up to 65 793 pixels of 65 280.
    if (std::max(w, h) <= 65793)
        blur_with<std::uint32_t>(job, bands);
    else
        blur_with<std::uint64_t>(job, bands);
}

//-----------------------------------------------------------------------------
// [SECTION] Pixelation
//-----------------------------------------------------------------------------

// Block rows [j0, j1) of a grid of a x a blocks that starts half a block
// before the rectangle; averages come from `before`, a copy of the rectangle.
void pixelate_blocks(Image& picture, const EffectRect& rect, const std::vector<std::uint8_t>& before, int a,
                     long long j0, long long j1) {
    const int w = rect.width();
    const long long origin_x = rect.x0 - a / 2, origin_y = rect.y0 - a / 2;
    for (long long j = j0; j < j1; ++j) {
        const long long by0 = std::max<long long>(rect.y0, origin_y + j * a);
        const long long by1 = std::min<long long>(rect.y1, origin_y + (j + 1) * a);
        if (by0 >= by1) continue;
        for (long long bx = origin_x; bx < rect.x1; bx += a) {
            const long long bx0 = std::max<long long>(rect.x0, bx), bx1 = std::min<long long>(rect.x1, bx + a);
            if (bx0 >= bx1) continue;
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (long long y = by0; y < by1; ++y) {
                const std::uint8_t* p = before.data() + (std::size_t(y - rect.y0) * w + std::size_t(bx0 - rect.x0)) * 4;
                for (long long x = bx0; x < bx1; ++x, p += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
            const std::uint64_t count = std::uint64_t((by1 - by0) * (bx1 - bx0));
            std::uint8_t avg[4];
            for (int c = 0; c < 4; ++c) avg[c] = std::uint8_t(sum[c] / count);
            for (long long y = by0; y < by1; ++y) {
                std::uint8_t* p = picture.row(std::uint32_t(y)) + std::size_t(bx0) * 4;
                for (long long x = bx0; x < bx1; ++x, p += 4) std::memcpy(p, avg, 4);
            }
        }
    }
}

// One band of block rows [first, last] of the scoped split.
void pixelate_worker(Image& picture, const EffectRect& rect, const std::vector<std::uint8_t>& before, int a,
                     long long first, long long last) {
    pixelate_blocks(picture, rect, before, a, first, last + 1);
}

namespace {

void pixelate(Image& picture, const EffectRect& rect, std::uint32_t size, unsigned workers) {
    if (size < 2) return;
    const int w = rect.width(), h = rect.height();
    long long a = std::min<long long>({(long long)size, w, h});
    if (a < 2) return;  // blocks of one pixel average each pixel with itself
    std::vector<std::uint8_t> before(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(before.data() + std::size_t(y) * w * 4, picture.row(std::uint32_t(rect.y0 + y)) + std::size_t(rect.x0) * 4,
                    std::size_t(w) * 4);
    const long long rows = (h + a + 2 * (a / 2) - 1) / a;
    const unsigned bands = unsigned(std::min<long long>(pick_workers(workers, std::size_t(w) * h), rows));
    const long long per = (rows + bands - 1) / bands;
    run_bands(bands, [&](unsigned k) {
        const long long first = per * k, last = std::min(rows, per * (k + 1)) - 1;
        if (first <= last) pixelate_worker(picture, rect, before, int(a), first, last);
    });
}

//-----------------------------------------------------------------------------
// [SECTION] Effects
//-----------------------------------------------------------------------------

inline std::uint8_t grey_of(const std::uint8_t* p) {
    const float v = (0.299f * float(p[0]) + 0.587f * float(p[1])) + 0.114f * float(p[2]);
    return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
}

template <typename Fn>
void for_each_pixel(Image& picture, const EffectRect& r, Fn&& fn) {
    for (int y = r.y0; y < r.y1; ++y) {
        std::uint8_t* p = picture.row(std::uint32_t(y)) + std::size_t(r.x0) * 4;
        for (int x = r.x0; x < r.x1; ++x, p += 4) fn(p);
    }
}

void magnify(Image& picture, const EffectRect& r) {
    const float cx = float(r.x0 + r.x1) * 0.5f, cy = float(r.y0 + r.y1) * 0.5f;
    auto source = [](float c, int v, std::uint32_t limit) {
        const float s = c + (float(v) - c) * 0.5f;
        const long long t = s < 0 ? 0 : (long long)s;
        return int(std::min<long long>(limit - 1, t));
    };
    // The centre region that the rectangle shows, copied before it is overwritten.
    const int sx0 = source(cx, r.x0, picture.width), sx1 = source(cx, r.x1 - 1, picture.width);
    const int sy0 = source(cy, r.y0, picture.height), sy1 = source(cy, r.y1 - 1, picture.height);
    const int cw = sx1 - sx0 + 1;
    std::vector<std::uint8_t> centre(std::size_t(cw) * (sy1 - sy0 + 1) * 4);
    for (int y = sy0; y <= sy1; ++y)
        std::memcpy(centre.data() + std::size_t(y - sy0) * cw * 4, picture.row(std::uint32_t(y)) + std::size_t(sx0) * 4,
                    std::size_t(cw) * 4);
    std::vector<int> cols(std::size_t(r.width()));
    for (int x = r.x0; x < r.x1; ++x) cols[std::size_t(x - r.x0)] = source(cx, x, picture.width) - sx0;
    for (int y = r.y0; y < r.y1; ++y) {
        const std::uint8_t* src = centre.data() + std::size_t(source(cy, y, picture.height) - sy0) * cw * 4;
        std::uint8_t* dst = picture.row(std::uint32_t(y)) + std::size_t(r.x0) * 4;
        for (int x = 0; x < r.width(); ++x) std::memcpy(dst + std::size_t(x) * 4, src + std::size_t(cols[x]) * 4, 4);
    }
}

}  // namespace

void apply_effect(Image& picture, const Element& element, unsigned workers) {
    if (!is_effect(element)) return;
    const bool highlight = std::holds_alternative<shape::Highlight>(element.shape);
    if (picture.pixels.size() < std::size_t(picture.width) * picture.height * 4) return;
    const auto rect = effect_rect(element.a, element.b, picture.width, picture.height);
    if (!rect) return;
    const Style& st = element.style;
    if (!highlight) {
        if (st.obfuscation == Obfuscation::Blur) {
            box_blur(picture, *rect, int(std::min<std::uint32_t>(st.blur_radius, INT_MAX)), workers);
        } else if (st.obfuscation == Obfuscation::Pixelize) {
            pixelate(picture, *rect, st.pixel_size, workers);
        }
        return;
    }
    switch (st.highlighting) {
    case Highlighting::Text: {
        const Rgba h = st.highlight;
        for_each_pixel(picture, *rect, [&](std::uint8_t* p) {
            for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], h[c]);
        });
        break;
    }
    case Highlighting::Area:
        for (const EffectRect& out : outside_rects(picture.width, picture.height, *rect)) {
            for_each_pixel(picture, out, [](std::uint8_t* p) {
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(float(p[c]) * 0.9f);
            });
            box_blur(picture, out, 3, workers);
        }
        break;
    case Highlighting::Grayscale:
        for (const EffectRect& out : outside_rects(picture.width, picture.height, *rect))
            for_each_pixel(picture, out, [](std::uint8_t* p) { p[0] = p[1] = p[2] = grey_of(p); });
        break;
    case Highlighting::Magnify:
        magnify(picture, *rect);
        break;
    }
}

SharedImage apply_effects(const SharedImage& picture, const std::vector<Element>& elements) {
    if (!picture || std::none_of(elements.begin(), elements.end(), is_effect)) return picture;
    Image work = *picture;
    for (const Element& e : elements) apply_effect(work, e);
    return share(std::move(work));
}

}  // namespace render
