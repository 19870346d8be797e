// Region effects on straight-alpha pixels: text marker, spotlight, grey-out,
// magnifier, blur and pixelation, and the effect-rectangle rule they share
// with the editor's effects preview.
//
// [SECTION] Rectangles and worker count
// [SECTION] Box blur
// [SECTION] Pixelation
// [SECTION] Effects

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/threads.h"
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
    return pixels >= kParallelPixels ? core::worker_count() : 1;
}

}  // namespace

std::optional<EffectRect> effect_rect(geom::PointF a, geom::PointF b, std::uint32_t width, std::uint32_t height) {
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

//-----------------------------------------------------------------------------
// [SECTION] Box blur
//-----------------------------------------------------------------------------
// Both passes average in 8.8 fixed point and truncate: a row pass from the
// bytes, then a column pass of the row results, whose integer part is the
// new byte. Windows are cut at the rectangle's edges.

namespace {

// floor(n / d) for 0 <= n <= 65280 d by a multiply and a shift: with
// m = ceil(2^k / d) and 2^k > 65280 d (d - 1), the excess n (m d - 2^k) / 2^k
// stays below 1 and so below the next multiple of d. m fits 32 bits while
// d < 32 768; wider windows divide.
struct Divider {
    std::uint64_t m = 0;  // below 2^32; 0: divide
    int k = 0;
    std::uint64_t d = 1;
    explicit Divider(long long divisor) : d(std::uint64_t(divisor)) {
        if (divisor >= 32768) return;
        while ((std::uint64_t(1) << k) <= 65280 * d * (d - 1)) ++k;
        m = ((std::uint64_t(1) << k) + d - 1) / d;
    }
};

// Spotlight dimming of red, green and blue: trunc(v × 0.9) in single precision.
struct DimTable {
    std::uint8_t v[256];
    DimTable() {
        for (int i = 0; i < 256; ++i) v[i] = std::uint8_t(float(i) * 0.9f);
    }
};
const DimTable& dim_table() {
    static const DimTable table;
    return table;
}

struct BlurJob {
    Image* picture;
    EffectRect rect;
    long long half;
    bool dim;     // dim the rectangle's red, green and blue before the blur
    int ring;     // rows of row-pass results a band keeps
};

// Per band: row results of the window (ring), those of the rows below the
// band that the band after it overwrites (tail), column sums, a dimmed row.
template <typename Sum>
struct BlurBand {
    std::vector<std::uint16_t> ring, tail;
    std::vector<Sum> sums;
    std::vector<std::uint8_t> dimmed;
    int r0 = 0, r1 = 0;
};

// The row's `w` pixels with red, green and blue dimmed, into `dimmed`.
void dim_row(const std::uint8_t* src, long long w, std::uint8_t* dimmed) {
    const std::uint8_t* t = dim_table().v;
    long long i = 0;
#if defined(__SSE2__)
    // trunc(v × 0.9f) is (9 v × 6 554) >> 16 for every byte v.
    const __m128i zero = _mm_setzero_si128(), nine = _mm_set1_epi16(9), tenth = _mm_set1_epi16(6554);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    for (; i + 16 <= w * 4; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i lo = _mm_mulhi_epu16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), nine), tenth);
        const __m128i hi = _mm_mulhi_epu16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), nine), tenth);
        const __m128i d = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dimmed + i),
                         _mm_or_si128(_mm_andnot_si128(alpha, d), _mm_and_si128(alpha, v)));
    }
#endif
    for (; i < w * 4; i += 4) {
        dimmed[i] = t[src[i]], dimmed[i + 1] = t[src[i + 1]], dimmed[i + 2] = t[src[i + 2]];
        dimmed[i + 3] = src[i + 3];
    }
}

// The middle of a row, where the whole window lies inside it, so that one
// divisor serves every pixel: `s` holds the window's sums at mid0 and is
// left with those at mid1.
template <typename Sum>
void blur_middle(const std::uint8_t* src, std::uint16_t* out, Sum* s, long long mid0, long long mid1, long long half,
                 const Divider& div) {
    const std::uint8_t* enter = src + (mid0 + half + 1) * 4;
    const std::uint8_t* leave = src + (mid0 - half) * 4;
    std::uint16_t* o = out + mid0 * 4;
    std::uint32_t t[4] = {std::uint32_t(s[0]), std::uint32_t(s[1]), std::uint32_t(s[2]), std::uint32_t(s[3])};
    long long x = mid0;
#if defined(__SSE2__)
    {
        // The four channels' sums in one register; quotients below 2^16
        // are packed to 16 bits through a signed pack of q - 32 768.
        const __m128i mul = _mm_set1_epi32(int(std::uint32_t(div.m))), by = _mm_cvtsi32_si128(div.k);
        const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(-32768);
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const auto pixel = [&](const std::uint8_t* p) {
            std::int32_t word;
            std::memcpy(&word, p, 4);
            return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        };
        for (; x + 2 <= mid1; x += 2, enter += 8, leave += 8, o += 8) {
            const auto quotients = [&](__m128i sums) {
                const __m128i n = _mm_slli_epi32(sums, 8);
                const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, mul), by);
                const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), mul), by);
                return _mm_sub_epi32(_mm_or_si128(even, _mm_slli_epi64(odd, 32)), bias);
            };
            const __m128i q0 = quotients(v);
            v = _mm_sub_epi32(_mm_add_epi32(v, pixel(enter)), pixel(leave));
            const __m128i q1 = quotients(v);
            v = _mm_sub_epi32(_mm_add_epi32(v, pixel(enter + 4)), pixel(leave + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_xor_si128(_mm_packs_epi32(q0, q1), flip));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t), v);
    }
#endif
    for (; x < mid1; ++x, enter += 4, leave += 4, o += 4)
        for (int c = 0; c < 4; ++c) {
            o[c] = std::uint16_t((std::uint64_t(t[c] << 8) * div.m) >> div.k);
            t[c] += std::uint32_t(enter[c]) - std::uint32_t(leave[c]);
        }
    for (int c = 0; c < 4; ++c) s[c] = t[c];
}

// Row pass of rectangle row y into out (w × 4 values).
template <typename Sum>
void blur_row(const BlurJob& job, int y, std::uint16_t* out, std::uint8_t* dimmed) {
    const long long w = job.rect.width();
    const long long half = job.half, window = 2 * half + 1;
    const std::uint8_t* src = job.picture->row(std::uint32_t(job.rect.y0 + y)) + std::size_t(job.rect.x0) * 4;
    if (job.dim) {
        dim_row(src, w, dimmed);
        src = dimmed;
    }
    Sum s[4] = {0, 0, 0, 0};
    long long count = 0;
    const long long first_end = std::min<long long>(w - 1, half);
    for (long long i = 0; i <= first_end; ++i, ++count)
        for (int c = 0; c < 4; ++c) s[c] += src[i * 4 + c];
    // Where the whole window lies inside the row, one divisor serves.
    const long long mid0 = std::min(half, w), mid1 = std::max(mid0, w - half - 1);
    const auto edge = [&](long long x) {
        for (int c = 0; c < 4; ++c) out[x * 4 + c] = std::uint16_t((std::uint64_t(s[c]) << 8) / std::uint64_t(count));
        const long long enter = x + half + 1;
        if (enter < w) {
            for (int c = 0; c < 4; ++c) s[c] += src[enter * 4 + c];
            ++count;
        }
        if (x >= half) {
            for (int c = 0; c < 4; ++c) s[c] -= src[(x - half) * 4 + c];
            --count;
        }
    };
    for (long long x = 0; x < mid0; ++x) edge(x);
    const Divider div(window);
    if (div.m && mid0 < mid1) {
        blur_middle(src, out, s, mid0, mid1, half, div);
    } else {
        for (long long x = mid0; x < mid1; ++x) edge(x);
    }
    for (long long x = mid1; x < w; ++x) edge(x);
}

// One output row of the column pass, then the window moved a row down, in
// one walk (the pointers never overlap).
template <typename Sum>
void column_step(std::uint8_t* __restrict dst, Sum* __restrict s, const std::uint16_t* __restrict in,
                 const std::uint16_t* __restrict out, std::size_t n, std::uint32_t m, int shift) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Sum, std::uint32_t>) {
        const __m128i mul = _mm_set1_epi32(int(m)), by = _mm_cvtsi32_si128(shift), zero = _mm_setzero_si128();
        // Four 32-bit lanes times m, each product shifted: lanes 0 and 2, then 1 and 3.
        const auto quotients = [&](__m128i v) {
            const __m128i even = _mm_srl_epi64(_mm_mul_epu32(v, mul), by);
            const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), mul), by);
            return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
        };
        for (; i + 8 <= n; i += 8) {
            __m128i* sv = reinterpret_cast<__m128i*>(s + i);
            __m128i lo = _mm_loadu_si128(sv), hi = _mm_loadu_si128(sv + 1);
            const __m128i bytes = _mm_packs_epi32(quotients(lo), quotients(hi));  // each below 256
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(bytes, bytes));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
            lo = _mm_sub_epi32(_mm_add_epi32(lo, _mm_unpacklo_epi16(a, zero)), _mm_unpacklo_epi16(b, zero));
            hi = _mm_sub_epi32(_mm_add_epi32(hi, _mm_unpackhi_epi16(a, zero)), _mm_unpackhi_epi16(b, zero));
            _mm_storeu_si128(sv, lo);
            _mm_storeu_si128(sv + 1, hi);
        }
    }
#endif
    for (; i < n; ++i) {
        dst[i] = std::uint8_t((std::uint64_t(s[i]) * m) >> shift);
        s[i] += Sum(in[i]) - Sum(out[i]);
    }
}

template <typename Sum>
std::uint16_t* row_result(const BlurJob& job, BlurBand<Sum>& band, long long y) {
    const std::size_t n = std::size_t(job.rect.width()) * 4;
    if (y >= band.r1) return band.tail.data() + std::size_t(y - band.r1) * n;
    return band.ring.data() + std::size_t(y % job.ring) * n;
}

// Before any band writes: the row results this band needs of its
// neighbours' rows.
template <typename Sum>
void blur_halo(const BlurJob& job, BlurBand<Sum>& band) {
    const int h = job.rect.height();
    for (long long y = std::max<long long>(0, band.r0 - job.half); y < band.r0; ++y)
        blur_row<Sum>(job, int(y), row_result(job, band, y), band.dimmed.data());
    for (long long y = band.r1; y < std::min<long long>(h, band.r1 + job.half); ++y)
        blur_row<Sum>(job, int(y), row_result(job, band, y), band.dimmed.data());
}

// Column pass of the band's rows, written back as each row is done: the row
// pass only reads rows below it, which this band alone writes, later.
template <typename Sum>
void blur_band(const BlurJob& job, BlurBand<Sum>& band) {
    const int w = job.rect.width(), h = job.rect.height();
    const std::size_t n = std::size_t(w) * 4;
    const long long half = job.half;
    Sum* s = band.sums.data();
    std::fill(band.sums.begin(), band.sums.end(), Sum(0));
    const long long lo = std::max<long long>(0, band.r0 - half), hi = std::min<long long>(h - 1, band.r0 + half);
    long long count = 0;
    for (long long y = lo; y <= hi; ++y, ++count) {
        std::uint16_t* r = row_result(job, band, y);
        if (y >= band.r0 && y < band.r1) blur_row<Sum>(job, int(y), r, band.dimmed.data());
        for (std::size_t i = 0; i < n; ++i) s[i] += r[i];
    }
    for (long long y = band.r0; y < band.r1; ++y) {
        std::uint8_t* dst = job.picture->row(std::uint32_t(job.rect.y0 + y)) + std::size_t(job.rect.x0) * 4;
        // After the band's last row the window stays: the rows it would take
        // belong to the next band.
        const bool last = y + 1 == band.r1;
        const long long enter = y + half + 1, leave = y - half;
        const std::uint16_t* in = nullptr;
        const std::uint16_t* out = nullptr;
        if (enter < h && !last) {
            std::uint16_t* r = row_result(job, band, enter);
            if (enter < band.r1) blur_row<Sum>(job, int(enter), r, band.dimmed.data());
            in = r;
        }
        if (leave >= 0 && !last) out = row_result(job, band, leave);
        const Divider div(count);
        if (div.m && in && out) {
            column_step(dst, s, in, out, n, std::uint32_t(div.m), div.k + 8);
            continue;
        }
        if (div.m) {
            for (std::size_t i = 0; i < n; ++i) dst[i] = std::uint8_t((std::uint64_t(s[i]) * div.m) >> (div.k + 8));
        } else {
            for (std::size_t i = 0; i < n; ++i) dst[i] = std::uint8_t((std::uint64_t(s[i]) / div.d) >> 8);
        }
        if (in) {
            for (std::size_t i = 0; i < n; ++i) s[i] += in[i];
            ++count;
        }
        if (out) {
            for (std::size_t i = 0; i < n; ++i) s[i] -= out[i];
            --count;
        }
    }
}

template <typename Sum>
void blur_with(const BlurJob& job, unsigned bands) {
    const int w = job.rect.width(), h = job.rect.height();
    const std::size_t n = std::size_t(w) * 4;
    std::vector<BlurBand<Sum>> parts(bands);
    for (unsigned k = 0; k < bands; ++k) {
        BlurBand<Sum>& b = parts[k];
        std::tie(b.r0, b.r1) = core::band_rows(h, bands, k);
        b.ring.resize(std::size_t(job.ring) * n);
        b.tail.resize(std::size_t(std::max<long long>(0, std::min<long long>(h, b.r1 + job.half) - b.r1)) * n);
        b.sums.resize(n);
        if (job.dim) b.dimmed.resize(n);
    }
    if (bands > 1) core::run_bands(bands, [&](unsigned k) { blur_halo(job, parts[k]); });
    core::run_bands(bands, [&](unsigned k) { blur_band(job, parts[k]); });
}

void blur_rect(Image& picture, const EffectRect& rect, int radius, bool dim, unsigned workers) {
    const int w = rect.width(), h = rect.height();
    if (w <= 0 || h <= 0 || rect.x0 < 0 || rect.y0 < 0 || std::uint32_t(rect.x1) > picture.width ||
        std::uint32_t(rect.y1) > picture.height)
        return;
    const long long half = radius / 2, window = 2 * half + 1;
    BlurJob job{&picture, rect, half, dim, int(std::min<long long>(window + 1, h))};
    // Bands at least a window high, or the halos outweigh the split.
    unsigned bands = std::min<unsigned>(pick_workers(workers, std::size_t(w) * std::size_t(h)), unsigned(h));
    bands = unsigned(std::min<long long>(bands, std::max<long long>(1, h / window)));
    // 32-bit sums hold any window of up to 65 793 values of 65 280.
    if (std::max(w, h) <= 65793)
        blur_with<std::uint32_t>(job, bands);
    else
        blur_with<std::uint64_t>(job, bands);
}

}  // namespace

void box_blur(Image& picture, const EffectRect& rect, int radius, unsigned workers) {
    if ((radius | 1) < 3) return;
    blur_rect(picture, rect, radius, false, workers);
}

//-----------------------------------------------------------------------------
// [SECTION] Pixelation
//-----------------------------------------------------------------------------

namespace {

// Block rows [j0, j1) of a grid of a x a blocks that starts half a block
// before the rectangle. Blocks do not overlap and each reads only its own
// pixels, so they are averaged in place.
void pixelate_blocks(Image& picture, const EffectRect& rect, int a, long long j0, long long j1) {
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
                const std::uint8_t* p = picture.row(std::uint32_t(y)) + std::size_t(bx0) * 4;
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

void pixelate(Image& picture, const EffectRect& rect, std::uint32_t size, unsigned workers) {
    if (size < 2) return;
    const int w = rect.width(), h = rect.height();
    long long a = std::min<long long>({(long long)size, w, h});
    if (a < 2) return;  // blocks of one pixel average each pixel with itself
    const long long rows = (h + a + 2 * (a / 2) - 1) / a;
    const unsigned bands = unsigned(std::min<long long>(pick_workers(workers, std::size_t(w) * h), rows));
    const long long per = (rows + bands - 1) / bands;
    core::run_bands(bands, [&](unsigned k) {
        const long long first = per * k, last = std::min(rows, per * (k + 1));
        if (first < last) pixelate_blocks(picture, rect, int(a), first, last);
    });
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Effects
//-----------------------------------------------------------------------------

namespace {

inline std::uint8_t grey_of(const std::uint8_t* p) {
    const float v = (0.299f * float(p[0]) + 0.587f * float(p[1])) + 0.114f * float(p[2]);
    return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
}

template <typename Fn>
void for_each_pixel(Image& picture, const EffectRect& r, unsigned workers, Fn&& fn) {
    const unsigned bands =
        std::min<unsigned>(pick_workers(workers, std::size_t(r.width()) * std::size_t(r.height())), unsigned(r.height()));
    core::run_bands(bands, [&](unsigned k) {
        const auto [b0, b1] = core::band_rows(r.height(), bands, k);
        for (int y = r.y0 + b0; y < r.y0 + b1; ++y) {
            std::uint8_t* p = picture.row(std::uint32_t(y)) + std::size_t(r.x0) * 4;
            for (int x = r.x0; x < r.x1; ++x, p += 4) fn(p);
        }
    });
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

std::uint32_t obfuscation_amount(const Style& style, std::uint32_t side) {
    const std::uint32_t amount = style.obfuscation == Obfuscation::Blur ? style.blur_radius : style.pixel_size;
    // Blocks or a window of two thirds of the box leave nothing to read, by
    // eye or by a text reader, of letters that fill its height.
    if (!style.grow_with_box) return amount;
    return std::max(amount, std::uint32_t((2 * std::uint64_t(side) + 2) / 3));
}

namespace {
std::uint32_t smaller_side(const EffectRect& r) { return std::uint32_t(std::min(r.width(), r.height())); }
}  // namespace

std::optional<std::uint32_t> obfuscation_amount(const Element& element, std::uint32_t width, std::uint32_t height) {
    const auto rect = effect_rect(element.a, element.b, width, height);
    if (!rect) return std::nullopt;
    return obfuscation_amount(element.style, smaller_side(*rect));
}

void apply_effect(Image& picture, const Element& element, unsigned workers) {
    if (!is_effect(element)) return;
    const bool highlight = std::holds_alternative<shape::Highlight>(element.shape);
    if (picture.pixels.size() < std::size_t(picture.width) * picture.height * 4) return;
    const auto rect = effect_rect(element.a, element.b, picture.width, picture.height);
    if (!rect) return;
    const Style& st = element.style;
    if (!highlight) {
        const std::uint32_t amount = obfuscation_amount(st, smaller_side(*rect));
        if (st.obfuscation == Obfuscation::Blur) {
            // A grown blur runs twice: one box pass leaves faint stripes where
            // the strokes stood.
            for (int pass = st.grow_with_box ? 2 : 1; pass > 0; --pass)
                box_blur(picture, *rect, int(std::min<std::uint32_t>(amount, INT_MAX)), workers);
        } else if (st.obfuscation == Obfuscation::Pixelize) {
            pixelate(picture, *rect, amount, workers);
        }
        return;
    }
    switch (st.highlighting) {
    case Highlighting::Text: {
        const std::uint8_t h[3] = {st.highlight.r, st.highlight.g, st.highlight.b};
        for_each_pixel(picture, *rect, workers, [&](std::uint8_t* p) {
            for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], h[c]);
        });
        break;
    }
    case Highlighting::Area:
        // Dimmed as each row enters the blur: one pass over the pixels.
        for (const EffectRect& out : outside_rects(picture.width, picture.height, *rect))
            blur_rect(picture, out, 3, true, workers);
        break;
    case Highlighting::Grayscale:
        for (const EffectRect& out : outside_rects(picture.width, picture.height, *rect))
            for_each_pixel(picture, out, workers, [](std::uint8_t* p) { p[0] = p[1] = p[2] = grey_of(p); });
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
