// The software painter: the toolkit's draw data decoded once a frame into
// primitives (axis-aligned quads, which most of a frame is, and triangles),
// hashed per screen tile to find what changed, then painted per dirty region
// in draw order.
//
// [SECTION] Numbers and texels
// [SECTION] Primitives
// [SECTION] Drawing one primitive into a box
// [SECTION] Decoding draw data
// [SECTION] Tiles and regions
// [SECTION] SoftPainter
#include "gui/soft_paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/threads.h"

namespace gui::detail {
namespace {

// [SECTION] Numbers and texels ---------------------------------------------------

// Vertices snap to 1/256 pixel, as the GL rasteriser does; with that, edges
// through pixel centres fall on exact ties and the fill rule decides them.
constexpr int kSub = 256;
constexpr int kHalf = kSub / 2;
// Which horizontal edge owns the pixel centres on it (the left edge always
// does). GL's rule is top-left with rows counted from the bottom: in the
// window's rows, top down, the bottom edge owns them.
constexpr bool kTopInclusive = false;
// Beyond this a vertex (in pixels) would overflow the edge arithmetic; the
// toolkit never draws that far out.
constexpr float kMaxCoord = float(1 << 20);
constexpr int kTile = 32;
// Paints this large are shared among a few threads, in bands of rows.
constexpr std::int64_t kThreadedArea = 1 << 18;
constexpr unsigned kMaxThreads = 4;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {  // b > 0
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

// NaN goes to `lo`.
float clampf(float x, float lo, float hi) { return x >= lo ? (x <= hi ? x : hi) : lo; }

int div255(int t) {
    t += 128;
    return (t + (t >> 8)) >> 8;
}

int to_byte(float x) { return int(clampf(x, 0.f, 255.f) + 0.5f); }

std::uint32_t pack(int r, int g, int b) {
    return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

std::uint32_t blend_px(std::uint32_t d, int r, int g, int b, int a) {
    const int ia = 255 - a;
    return pack(div255(r * a + int((d >> 16) & 255) * ia), div255(g * a + int((d >> 8) & 255) * ia),
                div255(b * a + int(d & 255) * ia));
}

void put(std::uint32_t& d, int r, int g, int b, int a, bool blend) {
    if (!blend || a == 255) d = pack(r, g, b);
    else if (a > 0) d = blend_px(d, r, g, b, a);
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::int64_t area() const { return empty() ? 0 : std::int64_t(x1 - x0) * (y1 - y0); }
    bool contains(const Box& o) const { return x0 <= o.x0 && y0 <= o.y0 && x1 >= o.x1 && y1 >= o.y1; }
};

Box meet(const Box& a, const Box& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int clamp_int(std::int64_t v) { return int(std::clamp<std::int64_t>(v, -(1 << 30), 1 << 30)); }

void fetch(const SoftTexture& t, int x, int y, float out[4]) {
    const std::uint8_t* row = t.pixels + std::size_t(y) * t.stride;
    if (t.alpha_only) {
        out[0] = out[1] = out[2] = 255.f;
        out[3] = row[x];
        return;
    }
    const std::uint8_t* p = row + std::size_t(x) * 4;
    for (int c = 0; c < 4; ++c) out[c] = p[c];
}

// At (s, r) in texels (u·width, v·height): clamp to edge, texel centres at
// i + 0.5, as GL samples.
void sample_at(const SoftTexture* t, float s, float r, float out[4]) {
    if (!t) {
        out[0] = out[1] = out[2] = out[3] = 255.f;
        return;
    }
    const float w = float(t->width), h = float(t->height);
    if (t->nearest) {
        const int x = int(clampf(std::floor(s), 0.f, w - 1.f));
        const int y = int(clampf(std::floor(r), 0.f, h - 1.f));
        fetch(*t, x, y, out);
        return;
    }
    s = clampf(s - 0.5f, -1.f, w), r = clampf(r - 0.5f, -1.f, h);
    const float fs = std::floor(s), fr = std::floor(r);
    const float ax = s - fs, ay = r - fr;
    const int xi = int(fs), yi = int(fr);
    const int xa = std::clamp(xi, 0, int(t->width) - 1), xb = std::clamp(xi + 1, 0, int(t->width) - 1);
    const int ya = std::clamp(yi, 0, int(t->height) - 1), yb = std::clamp(yi + 1, 0, int(t->height) - 1);
    if (t->alpha_only) {
        // The atlas: only the alpha to mix.
        const std::uint8_t *r0 = t->pixels + std::size_t(ya) * t->stride, *r1 = t->pixels + std::size_t(yb) * t->stride;
        const float top = r0[xa] + (float(r0[xb]) - r0[xa]) * ax, bottom = r1[xa] + (float(r1[xb]) - r1[xa]) * ax;
        out[0] = out[1] = out[2] = 255.f;
        out[3] = top + (bottom - top) * ay;
        return;
    }
    float p00[4], p10[4], p01[4], p11[4];
    fetch(*t, xa, ya, p00);
    fetch(*t, xb, ya, p10);
    fetch(*t, xa, yb, p01);
    fetch(*t, xb, yb, p11);
    for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * ax, bottom = p01[c] + (p11[c] - p01[c]) * ax;
        out[c] = top + (bottom - top) * ay;
    }
}

void sample(const SoftTexture* t, float u, float v, float out[4]) {
    if (t) sample_at(t, u * float(t->width), v * float(t->height), out);
    else sample_at(t, 0, 0, out);
}

// A texel times a vertex colour, both straight, as the backend's shader does.
void modulate(const float col[4], const float tex[4], int out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = to_byte(col[c] * tex[c] * (1.f / 255.f));
}

struct Hasher {
    std::uint64_t h = 0x6A09E667F3BCC908ull;
    void add(std::uint64_t v) {
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 31;
    }
    void add_float(float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        add(b);
    }
};

// [SECTION] Primitives --------------------------------------------------------------

enum class QuadKind { Solid, Copy, Textured };

struct Prim {
    std::uint64_t hash = 0;
    Box box;                           // what it may write: its pixels within scissor and target
    const SoftTexture* tex = nullptr;  // null: white texels
    bool blend = true;
    bool quad = false;
    // Quads: one colour, texture coordinates affine in position.
    QuadKind kind = QuadKind::Solid;
    float col[4] = {};                 // the vertex colour
    int solid[4] = {};                 // Solid: the fragment colour
    int copy_dx = 0, copy_dy = 0;      // Copy: texel = pixel + (copy_dx, copy_dy)
    // Textured: at a pixel centre (cx, cy), s = s0 + s_x·(cx - x0) + s_y·(cy - y0)
    // in texels, t alike. Exact where the picture sits on half pixels, as GL
    // is there: every centre then falls on a texel edge.
    double x0 = 0, y0 = 0, s0 = 0, s_x = 0, s_y = 0, t0 = 0, t_x = 0, t_y = 0;
    double ux = 0, uy = 0, vx = 0, vy = 0;  // du/dx, du/dy, dv/dx, dv/dy
    // Triangles: edge functions over fixed-point pixel centres, inside where
    // positive (or zero on an edge that owns its centres).
    std::int64_t ea[3] = {}, eb[3] = {}, ec[3] = {};
    bool incl[3] = {};
    float plane[6][3] = {};            // r, g, b, a, u, v as c + x·cx + y·cy
    bool flat_tex = false;             // one texel for the whole triangle
    bool flat_col = false;             // one colour for it (plane[c][0])
    float texel[4] = {};
};

// [SECTION] Drawing one primitive into a box -------------------------------------

std::uint32_t* row_of(const SoftTarget& t, int y) {
    return reinterpret_cast<std::uint32_t*>(t.pixels + std::size_t(y) * std::size_t(t.pitch));
}

// The row loops that a 4K frame spends its time in, also built for wider
// vector units, picked at load time where the processor has them. Not under
// ThreadSanitizer: the picking runs before its runtime is up and crashes.
#if defined(__SANITIZE_THREAD__)
#define SOFT_PAINT_ROW_LOOP
#else
#define SOFT_PAINT_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#endif

SOFT_PAINT_ROW_LOOP void fill_row(std::uint32_t* d, int n, const int s[4], bool blend) {
    if (!blend || s[3] == 255) {
        const std::uint32_t p = pack(s[0], s[1], s[2]);
        for (int i = 0; i < n; ++i) d[i] = p;
        return;
    }
    if (s[3] == 0) return;
    const int a = s[3], ia = 255 - a;
    const int sr = s[0] * a + 128, sg = s[1] * a + 128, sb = s[2] * a + 128;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t v = d[i];
        const int r = sr + int((v >> 16) & 255) * ia, g = sg + int((v >> 8) & 255) * ia, b = sb + int(v & 255) * ia;
        d[i] = 0xFF000000u | (std::uint32_t((r + (r >> 8)) >> 8) << 16) | (std::uint32_t((g + (g >> 8)) >> 8) << 8) |
               std::uint32_t((b + (b >> 8)) >> 8);
    }
}

// An image at 1:1, straight RGBA rows.
SOFT_PAINT_ROW_LOOP void copy_row(std::uint32_t* d, const std::uint8_t* src, int n, const float col[4], bool blend) {
    const bool white = col[0] == 255.f && col[1] == 255.f && col[2] == 255.f && col[3] == 255.f;
    if (white && !blend) {
        for (int i = 0; i < n; ++i) {
            std::uint32_t p;
            std::memcpy(&p, src + std::size_t(i) * 4, 4);
            d[i] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = src + std::size_t(i) * 4;
        if (white) {
            put(d[i], p[0], p[1], p[2], p[3], blend);
            continue;
        }
        const float tex[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
        int f[4];
        modulate(col, tex, f);
        put(d[i], f[0], f[1], f[2], f[3], blend);
    }
}

// One fragment of a textured quad. Every path computes it alike, so that a
// pixel comes out the same whatever box it is painted in.
void fragment(const Prim& p, int x, int y, int f[4]) {
    const double dx = double(x) + 0.5 - p.x0, dy = double(y) + 0.5 - p.y0;
    float tex[4];
    sample_at(p.tex, float((p.s0 + p.s_y * dy) + p.s_x * dx), float((p.t0 + p.t_y * dy) + p.t_x * dx), tex);
    modulate(p.col, tex, f);
}

void draw_textured(const Prim& p, const Box& b, const SoftTarget& t) {
    const int n = b.x1 - b.x0;
    if (p.s_x == 0 && p.t_x == 0) {
        // Texels change down the rows only (a horizontal textured line): a fill per row.
        for (int y = b.y0; y < b.y1; ++y) {
            int f[4];
            fragment(p, b.x0, y, f);
            fill_row(row_of(t, y) + b.x0, n, f, p.blend);
        }
        return;
    }
    if (p.s_y == 0 && p.t_y == 0) {
        // Along the row only (a vertical textured line): one row of fragments serves all.
        constexpr int kChunk = 256;
        int f[kChunk][4];
        for (int x0 = b.x0; x0 < b.x1; x0 += kChunk) {
            const int m = std::min(kChunk, b.x1 - x0);
            for (int i = 0; i < m; ++i) fragment(p, x0 + i, b.y0, f[i]);
            for (int y = b.y0; y < b.y1; ++y) {
                std::uint32_t* d = row_of(t, y) + x0;
                for (int i = 0; i < m; ++i) put(d[i], f[i][0], f[i][1], f[i][2], f[i][3], p.blend);
            }
        }
        return;
    }
    if (p.tex->nearest && p.s_y == 0 && p.t_x == 0) {
        // A picture scaled along the axes (the magnifier): one texel row a
        // row, the column as sample_at picks it.
        const bool white = p.col[0] == 255.f && p.col[1] == 255.f && p.col[2] == 255.f && p.col[3] == 255.f;
        const float w = float(p.tex->width), h = float(p.tex->height);
        for (int y = b.y0; y < b.y1; ++y) {
            const double dy = double(y) + 0.5 - p.y0;
            const int ty = int(clampf(std::floor(float(p.t0 + p.t_y * dy)), 0.f, h - 1.f));
            const double sr = p.s0 + p.s_y * dy;
            std::uint32_t* d = row_of(t, y) + b.x0;
            for (int x = b.x0; x < b.x1; ++x) {
                const int tx = int(clampf(std::floor(float(sr + p.s_x * (double(x) + 0.5 - p.x0))), 0.f, w - 1.f));
                float tex[4];
                fetch(*p.tex, tx, ty, tex);
                int f[4];
                if (white) {
                    for (int c = 0; c < 4; ++c) f[c] = int(tex[c]);
                } else {
                    modulate(p.col, tex, f);
                }
                put(d[x - b.x0], f[0], f[1], f[2], f[3], p.blend);
            }
        }
        return;
    }
    for (int y = b.y0; y < b.y1; ++y) {
        std::uint32_t* d = row_of(t, y) + b.x0;
        for (int x = b.x0; x < b.x1; ++x) {
            int f[4];
            fragment(p, x, y, f);
            put(d[x - b.x0], f[0], f[1], f[2], f[3], p.blend);
        }
    }
}

void draw_quad(const Prim& p, const Box& b, const SoftTarget& t) {
    if (p.kind == QuadKind::Textured) return draw_textured(p, b, t);
    const int n = b.x1 - b.x0;
    for (int y = b.y0; y < b.y1; ++y) {
        std::uint32_t* d = row_of(t, y) + b.x0;
        switch (p.kind) {
        case QuadKind::Solid: fill_row(d, n, p.solid, p.blend); break;
        case QuadKind::Copy: {
            const std::uint8_t* src = p.tex->pixels + std::size_t(y + p.copy_dy) * p.tex->stride + std::size_t(b.x0 + p.copy_dx) * 4;
            copy_row(d, src, n, p.col, p.blend);
            break;
        }
        case QuadKind::Textured: break;
        }
    }
}

void draw_triangle(const Prim& p, const Box& b, const SoftTarget& t) {
    for (int y = b.y0; y < b.y1; ++y) {
        const std::int64_t fy = std::int64_t(y) * kSub + kHalf;
        std::int64_t lo = b.x0, hi = b.x1;
        for (int e = 0; e < 3 && lo < hi; ++e) {
            const std::int64_t a = p.ea[e] * kSub, k = p.ea[e] * kHalf + p.eb[e] * fy + p.ec[e];
            if (a == 0) {
                if (!(k > 0 || (p.incl[e] && k == 0))) hi = lo;
            } else if (a > 0) {
                lo = std::max(lo, p.incl[e] ? ceil_div(-k, a) : floor_div(-k, a) + 1);
            } else {
                hi = std::min(hi, p.incl[e] ? floor_div(k, -a) + 1 : ceil_div(k, -a));
            }
        }
        if (lo >= hi) continue;
        const float cy = float(y) + 0.5f;
        float rc[6];
        for (int c = 0; c < 6; ++c) rc[c] = p.plane[c][0] + p.plane[c][2] * cy;
        std::uint32_t* d = row_of(t, y);
        for (int x = int(lo); x < int(hi); ++x) {
            const float cx = float(x) + 0.5f;
            float col[4];
            if (p.flat_col) {
                for (int c = 0; c < 4; ++c) col[c] = p.plane[c][0];
            } else {
                for (int c = 0; c < 4; ++c) col[c] = clampf(rc[c] + p.plane[c][1] * cx, 0.f, 255.f);
            }
            float sampled[4];
            const float* tex = p.texel;
            if (!p.flat_tex) {
                sample(p.tex, rc[4] + p.plane[4][1] * cx, rc[5] + p.plane[5][1] * cx, sampled);
                tex = sampled;
            }
            int f[4];
            modulate(col, tex, f);
            put(d[x], f[0], f[1], f[2], f[3], p.blend);
        }
    }
}

void draw(const Prim& p, const Box& b, const SoftTarget& t) {
    if (p.quad) draw_quad(p, b, t);
    else draw_triangle(p, b, t);
}

// [SECTION] Decoding draw data --------------------------------------------------------

struct Vert {
    std::int64_t x = 0, y = 0;  // fixed point, kSub to a pixel
    float u = 0, v = 0;
    ImU32 col = 0;
};

float channel(ImU32 c, int shift) { return float((c >> shift) & 0xFF); }

void colour_of(ImU32 c, float out[4]) {
    out[0] = channel(c, IM_COL32_R_SHIFT);
    out[1] = channel(c, IM_COL32_G_SHIFT);
    out[2] = channel(c, IM_COL32_B_SHIFT);
    out[3] = channel(c, IM_COL32_A_SHIFT);
}

// To the nearest 1/kSub, halves up; inline where llround is a library call.
std::int64_t snap(float v) {
    const double t = double(v) * kSub;
    std::int64_t i = std::int64_t(t);
    const double f = t - double(i);
    if (f >= 0.5) ++i;
    else if (f < -0.5) --i;
    return i;
}

struct Decoder {
    float ox = 0, oy = 0, sx = 1, sy = 1;
    Box target;
    std::vector<Prim>* out = nullptr;

    // Identity of what the primitive samples, folded into its hash.
    std::uint64_t tex_key = 0;
    const SoftTexture* tex = nullptr;
    Box scissor;
    bool blend = true;

    bool vert(const ImDrawVert& v, Vert& o) const {
        const float x = (v.pos.x - ox) * sx, y = (v.pos.y - oy) * sy;
        if (!(std::fabs(x) <= kMaxCoord && std::fabs(y) <= kMaxCoord)) return false;
        o.x = snap(x);
        o.y = snap(y);
        o.u = v.uv.x;
        o.v = v.uv.y;
        o.col = v.col;
        return true;
    }

    Prim start(std::initializer_list<const Vert*> vs, bool quad) const {
        Prim p;
        p.tex = tex;
        p.blend = blend;
        p.quad = quad;
        Hasher h;
        h.add(tex_key);
        h.add((std::uint64_t(std::uint32_t(scissor.x0)) << 32) | std::uint32_t(scissor.y0));
        h.add((std::uint64_t(std::uint32_t(scissor.x1)) << 32) | std::uint32_t(scissor.y1));
        h.add((blend ? 1u : 0u) | (quad ? 2u : 0u));
        for (const Vert* v : vs) {
            h.add(std::uint64_t(v->x));
            h.add(std::uint64_t(v->y));
            h.add_float(v->u);
            h.add_float(v->v);
            h.add(v->col);
        }
        p.hash = h.h;
        return p;
    }

    // Two triangles that tile an axis-aligned rectangle with one colour and
    // texture coordinates affine in position, the way the toolkit draws
    // rectangles, images, glyphs and textured lines.
    bool quad(const Vert* t0[3], const Vert* t1[3]) {
        const Vert* all[6] = {t0[0], t0[1], t0[2], t1[0], t1[1], t1[2]};
        const Vert* distinct[4];
        int n = 0, shared = 0;
        const Vert* sh[2] = {};
        for (const Vert* v : all) {
            bool seen = false;
            for (int i = 0; i < n; ++i) seen = seen || distinct[i] == v;
            if (!seen) {
                if (n == 4) return false;
                distinct[n++] = v;
            }
        }
        if (n != 4) return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (t0[i] == t1[j]) {
                    if (shared == 2) return false;
                    sh[shared++] = t0[i];
                }
        if (shared != 2 || sh[0]->x == sh[1]->x || sh[0]->y == sh[1]->y) return false;
        const std::int64_t x0 = std::min(sh[0]->x, sh[1]->x), x1 = std::max(sh[0]->x, sh[1]->x);
        const std::int64_t y0 = std::min(sh[0]->y, sh[1]->y), y1 = std::max(sh[0]->y, sh[1]->y);
        const Vert* corner[2][2] = {};  // [row][column]
        for (const Vert* v : distinct) {
            if ((v->x != x0 && v->x != x1) || (v->y != y0 && v->y != y1)) return false;
            const Vert*& c = corner[v->y == y1][v->x == x1];
            if (c) return false;
            c = v;
        }
        const ImU32 col = corner[0][0]->col;
        for (const Vert* v : distinct)
            if (v->col != col) return false;
        const Vert &tl = *corner[0][0], &tr = *corner[0][1], &bl = *corner[1][0], &br = *corner[1][1];
        constexpr float eps = 1e-6f;
        if (std::fabs(tl.u + br.u - tr.u - bl.u) > eps || std::fabs(tl.v + br.v - tr.v - bl.v) > eps) return false;

        Prim p = start({&tl, &tr, &br, &bl}, true);
        // The rectangle's own fill rule: left and owning edges take the centres on them.
        const auto first = [](std::int64_t e, bool incl) { return incl ? ceil_div(e - kHalf, kSub) : floor_div(e - kHalf, kSub) + 1; };
        const Box cover{clamp_int(first(x0, true)), clamp_int(first(y0, kTopInclusive)), clamp_int(first(x1, true)),
                        clamp_int(first(y1, kTopInclusive))};
        p.box = meet(cover, scissor);
        if (p.box.empty()) return true;
        colour_of(col, p.col);
        const double X0 = double(x0) / kSub, X1 = double(x1) / kSub, Y0 = double(y0) / kSub, Y1 = double(y1) / kSub;
        p.ux = (double(tr.u) - tl.u) / (X1 - X0), p.uy = (double(bl.u) - tl.u) / (Y1 - Y0);
        p.vx = (double(tr.v) - tl.v) / (X1 - X0), p.vy = (double(bl.v) - tl.v) / (Y1 - Y0);
        p.x0 = X0, p.y0 = Y0;
        if (tex) {
            const double w = tex->width, h = tex->height;
            p.s0 = tl.u * w, p.s_x = p.ux * w, p.s_y = p.uy * w;
            p.t0 = tl.v * h, p.t_x = p.vx * h, p.t_y = p.vy * h;
        }
        const bool flat = p.ux == 0 && p.uy == 0 && p.vx == 0 && p.vy == 0;
        if (!tex || flat) {
            p.kind = QuadKind::Solid;
            float texel[4];
            sample(tex, tl.u, tl.v, texel);
            modulate(p.col, texel, p.solid);
        } else if (copy_offsets(p, cover)) {
            p.kind = QuadKind::Copy;
        } else {
            p.kind = QuadKind::Textured;
        }
        out->push_back(p);
        return true;
    }

    // A nearest-sampled picture at one texel a pixel, with pixel centres well
    // inside texels (no rounding tie) and every texel inside the picture.
    bool copy_offsets(Prim& p, const Box& cover) const {
        if (!tex->nearest || tex->alpha_only || p.s_y != 0 || p.t_x != 0) return false;
        if (std::fabs(p.s_x - 1) > 1e-6 || std::fabs(p.t_y - 1) > 1e-6) return false;
        // texel(i) = floor(s0 + (i + 0.5 - x0)) = i + floor(s0 + 0.5 - x0)
        const double cu = p.s0 + 0.5 - p.x0, cv = p.t0 + 0.5 - p.y0;
        const double fu = cu - std::floor(cu), fv = cv - std::floor(cv);
        if (fu < 0.05 || fu > 0.95 || fv < 0.05 || fv > 0.95) return false;
        if (std::fabs(cu) > 1e9 || std::fabs(cv) > 1e9) return false;
        p.copy_dx = int(std::floor(cu));
        p.copy_dy = int(std::floor(cv));
        return std::int64_t(cover.x0) + p.copy_dx >= 0 && std::int64_t(cover.x1) + p.copy_dx <= std::int64_t(tex->width) &&
               std::int64_t(cover.y0) + p.copy_dy >= 0 && std::int64_t(cover.y1) + p.copy_dy <= std::int64_t(tex->height);
    }

    void triangle(const Vert* v0, const Vert* v1, const Vert* v2) {
        const auto cross = [](const Vert* a, const Vert* b, const Vert* c) {
            return (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
        };
        const std::int64_t area = cross(v0, v1, v2);
        if (area == 0) return;  // GL draws nothing for a degenerate triangle
        if (area < 0) std::swap(v1, v2);
        Prim p = start({v0, v1, v2}, false);
        const std::int64_t minx = std::min({v0->x, v1->x, v2->x}), maxx = std::max({v0->x, v1->x, v2->x});
        const std::int64_t miny = std::min({v0->y, v1->y, v2->y}), maxy = std::max({v0->y, v1->y, v2->y});
        const Box bound{clamp_int(ceil_div(minx - kHalf, kSub)), clamp_int(ceil_div(miny - kHalf, kSub)),
                        clamp_int(floor_div(maxx - kHalf, kSub) + 1), clamp_int(floor_div(maxy - kHalf, kSub) + 1)};
        p.box = meet(bound, scissor);
        if (p.box.empty()) return;
        const Vert* v[3] = {v0, v1, v2};
        for (int e = 0; e < 3; ++e) {
            const Vert* a = v[e];
            const Vert* b = v[(e + 1) % 3];
            // E(X, Y) = (bx - ax)(Y - ay) - (by - ay)(X - ax), positive inside.
            p.ea[e] = -(b->y - a->y);
            p.eb[e] = b->x - a->x;
            p.ec[e] = (b->y - a->y) * a->x - (b->x - a->x) * a->y;
            p.incl[e] = p.ea[e] > 0 || (p.ea[e] == 0 && (p.eb[e] > 0) == kTopInclusive);
        }
        const double x0 = double(v0->x) / kSub, y0 = double(v0->y) / kSub;
        const double dx1 = double(v1->x) / kSub - x0, dy1 = double(v1->y) / kSub - y0;
        const double dx2 = double(v2->x) / kSub - x0, dy2 = double(v2->y) / kSub - y0;
        const double det = dx1 * dy2 - dx2 * dy1;
        float a0[6], a1[6], a2[6];
        colour_of(v0->col, a0);
        colour_of(v1->col, a1);
        colour_of(v2->col, a2);
        a0[4] = v0->u, a0[5] = v0->v, a1[4] = v1->u, a1[5] = v1->v, a2[4] = v2->u, a2[5] = v2->v;
        for (int c = 0; c < 6; ++c) {
            const double d1 = double(a1[c]) - a0[c], d2 = double(a2[c]) - a0[c];
            const double ax = (d1 * dy2 - d2 * dy1) / det, ay = (d2 * dx1 - d1 * dx2) / det;
            p.plane[c][0] = float(a0[c] - ax * x0 - ay * y0);
            p.plane[c][1] = float(ax);
            p.plane[c][2] = float(ay);
        }
        p.flat_tex = !tex || (a0[4] == a1[4] && a0[4] == a2[4] && a0[5] == a1[5] && a0[5] == a2[5]);
        if (p.flat_tex) sample(tex, a0[4], a0[5], p.texel);
        p.flat_col = v0->col == v1->col && v0->col == v2->col;
        if (p.flat_col)
            for (int c = 0; c < 4; ++c) p.plane[c][0] = a0[c], p.plane[c][1] = p.plane[c][2] = 0;
        out->push_back(p);
    }

    void command(const ImDrawList& list, const ImDrawCmd& cmd) {
        const int nv = list.VtxBuffer.Size, ni = list.IdxBuffer.Size;
        const std::size_t first = cmd.IdxOffset, count = cmd.ElemCount / 3 * 3;
        if (first + count > std::size_t(ni)) return;
        const ImDrawIdx* idx = list.IdxBuffer.Data + first;
        const ImDrawVert* vtx = list.VtxBuffer.Data;
        const std::size_t base = cmd.VtxOffset;
        Vert tri[2][3];
        const Vert* tp[2][3];
        // Reads triangle `t` of the command into slot `s`.
        const auto load = [&](std::size_t t, int s) {
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = base + idx[t * 3 + k];
                if (i >= std::size_t(nv) || !vert(vtx[i], tri[s][k])) return false;
                tp[s][k] = &tri[s][k];
            }
            return true;
        };
        const std::size_t n = count / 3;
        for (std::size_t t = 0; t < n;) {
            if (!load(t, 0)) {
                ++t;
                continue;
            }
            if (t + 1 < n && load(t + 1, 1)) {
                // Shared corners are the same index; pointers of one slot
                // stand for them in the other.
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j)
                        if (idx[(t + 1) * 3 + k] == idx[t * 3 + j]) tp[1][k] = tp[0][j];
                if (quad(tp[0], tp[1])) {
                    t += 2;
                    continue;
                }
            }
            triangle(tp[0][0], tp[0][1], tp[0][2]);
            ++t;
        }
    }
};

// [SECTION] Tiles and regions ------------------------------------------------------------

// What to paint in each tile (empty: nothing) merged into rectangles: boxes
// that meet side by side along a row of tiles, then equal widths stacked down.
std::vector<Box> merge_boxes(const std::vector<Box>& part, int tx, int ty) {
    std::vector<Box> done, open, row, next;
    for (int y = 0; y < ty; ++y) {
        row.clear();
        for (int x = 0; x < tx;) {
            Box r = part[std::size_t(y) * tx + x];
            if (r.empty()) {
                ++x;
                continue;
            }
            for (++x; x < tx; ++x) {
                const Box& n = part[std::size_t(y) * tx + x];
                if (n.empty() || n.x0 != r.x1 || n.y0 != r.y0 || n.y1 != r.y1) break;
                r.x1 = n.x1;
            }
            row.push_back(r);
        }
        next.clear();
        for (const Box& r : row) {
            auto it = std::find_if(open.begin(), open.end(), [&](const Box& o) { return o.x0 == r.x0 && o.x1 == r.x1 && o.y1 == r.y0; });
            if (it != open.end()) {
                next.push_back({r.x0, it->y0, r.x1, r.y1});
                open.erase(it);
            } else {
                next.push_back(r);
            }
        }
        done.insert(done.end(), open.begin(), open.end());
        std::swap(open, next);
    }
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

struct Mark {
    std::uint64_t hash;
    Box box;
};

// Folds each primitive's hash, in order, into the tiles its box touches;
// `keep` picks the primitives.
template <typename Keep>
void hash_tiles(const std::vector<Mark>& marks, std::vector<std::uint64_t>& tiles, int tx, int ty, Keep&& keep) {
    tiles.assign(std::size_t(tx) * ty, 0x243F6A8885A308D3ull);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (!keep(i)) continue;
        const Box& b = marks[i].box;
        for (int y = b.y0 / kTile; y <= (b.y1 - 1) / kTile; ++y) {
            std::uint64_t* row = tiles.data() + std::size_t(y) * tx;
            for (int x = b.x0 / kTile; x <= (b.x1 - 1) / kTile; ++x) {
                Hasher h{row[x]};
                h.add(marks[i].hash);
                row[x] = h.h;
            }
        }
    }
}

// Scratch of the search for what changed, kept between frames.
struct Scratch {
    std::vector<std::uint64_t> ha, hb, sa, sb, unshared;
    std::vector<bool> shared_a, shared_b;
    std::vector<Box> part;
};

// Where `now` paints differently from `last`, given their tile hashes `a`
// and `b`: a tile whose sequence of primitives changed is painted where the
// primitives that came or went lie, or whole when the ones both frames
// share are in another order there.
std::vector<Box> changed_boxes(const std::vector<Mark>& last, const std::vector<Mark>& now, const std::vector<std::uint64_t>& a,
                               const std::vector<std::uint64_t>& b, int w, int h, Scratch& s) {
    const int tx = (w + kTile - 1) / kTile, ty = (h + kTile - 1) / kTile;
    if (a == b) return {};
    // A primitive is shared when its hash comes as often in both frames.
    s.ha.resize(last.size());
    s.hb.resize(now.size());
    for (std::size_t i = 0; i < last.size(); ++i) s.ha[i] = last[i].hash;
    for (std::size_t i = 0; i < now.size(); ++i) s.hb[i] = now[i].hash;
    std::sort(s.ha.begin(), s.ha.end());
    std::sort(s.hb.begin(), s.hb.end());
    // The hashes whose counts differ, from one walk over both sorted lists.
    s.unshared.clear();
    for (std::size_t i = 0, j = 0; i < s.ha.size() || j < s.hb.size();) {
        const std::uint64_t x = j == s.hb.size() || (i < s.ha.size() && s.ha[i] < s.hb[j]) ? s.ha[i] : s.hb[j];
        std::size_t na = 0, nb = 0;
        while (i < s.ha.size() && s.ha[i] == x) ++i, ++na;
        while (j < s.hb.size() && s.hb[j] == x) ++j, ++nb;
        if (na != nb) s.unshared.push_back(x);
    }
    const auto shared = [&](std::uint64_t x) { return !std::binary_search(s.unshared.begin(), s.unshared.end(), x); };
    s.shared_a.assign(last.size(), false);
    s.shared_b.assign(now.size(), false);
    for (std::size_t i = 0; i < last.size(); ++i) s.shared_a[i] = shared(last[i].hash);
    for (std::size_t i = 0; i < now.size(); ++i) s.shared_b[i] = shared(now[i].hash);
    hash_tiles(last, s.sa, tx, ty, [&](std::size_t i) { return bool(s.shared_a[i]); });
    hash_tiles(now, s.sb, tx, ty, [&](std::size_t i) { return bool(s.shared_b[i]); });
    s.part.assign(a.size(), Box{});
    const auto mark = [&](const std::vector<Mark>& marks, const std::vector<bool>& shared) {
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (shared[i]) continue;
            const Box& m = marks[i].box;
            for (int y = m.y0 / kTile; y <= (m.y1 - 1) / kTile; ++y)
                for (int x = m.x0 / kTile; x <= (m.x1 - 1) / kTile; ++x) {
                    const std::size_t k = std::size_t(y) * tx + x;
                    if (a[k] == b[k]) continue;
                    const Box tile{x * kTile, y * kTile, std::min(w, (x + 1) * kTile), std::min(h, (y + 1) * kTile)};
                    const Box c = meet(m, tile);
                    Box& p = s.part[k];
                    p = p.empty() ? c : Box{std::min(p.x0, c.x0), std::min(p.y0, c.y0), std::max(p.x1, c.x1), std::max(p.y1, c.y1)};
                }
        }
    };
    mark(last, s.shared_a);
    mark(now, s.shared_b);
    for (int y = 0; y < ty; ++y)
        for (int x = 0; x < tx; ++x) {
            const std::size_t k = std::size_t(y) * tx + x;
            if (a[k] != b[k] && (s.sa[k] != s.sb[k] || s.part[k].empty()))
                s.part[k] = {x * kTile, y * kTile, std::min(w, (x + 1) * kTile), std::min(h, (y + 1) * kTile)};
        }
    return merge_boxes(s.part, tx, ty);
}

// The scissor of `cmd` as the backend sets it: truncated to integers, rows
// counted from the bottom of the framebuffer (the target, when their sizes
// agree); empty when it lets nothing through.
Box backend_scissor(const ImDrawCmd& cmd, const Decoder& dec, int fb_h) {
    const auto lim = [](float v) { return clampf(v, -1e9f, 1e9f); };
    const float cx0 = lim((cmd.ClipRect.x - dec.ox) * dec.sx), cy0 = lim((cmd.ClipRect.y - dec.oy) * dec.sy);
    const float cx1 = lim((cmd.ClipRect.z - dec.ox) * dec.sx), cy1 = lim((cmd.ClipRect.w - dec.oy) * dec.sy);
    if (cx1 <= cx0 || cy1 <= cy0) return {};
    const int gx = int(cx0), gy = int(lim(float(fb_h) - cy1)), gw = int(cx1 - cx0), gh = int(cy1 - cy0);
    return meet({gx, fb_h - gy - gh, gx + gw, fb_h - gy}, dec.target);
}

// What a command's texels depend on: the texture's id and, when it can be
// sampled, its generation, size, memory and sampling.
std::uint64_t texels_key(ImTextureID id, const SoftTexture* tex) {
    Hasher th;
    th.add(reinterpret_cast<std::uintptr_t>(id));
    if (tex) {
        th.add(tex->generation);
        th.add((std::uint64_t(tex->width) << 32) | tex->height);
        th.add(reinterpret_cast<std::uintptr_t>(tex->pixels));
        th.add(std::uint64_t(tex->stride) << 2 | (tex->alpha_only ? 2u : 0u) | (tex->nearest ? 1u : 0u));
    }
    return th.h;
}

}  // namespace

// [SECTION] SoftPainter ----------------------------------------------------------------------

struct SoftPainter::State {
    ImDrawCallback blend_off = nullptr;
    std::vector<Prim> prims;
    std::vector<Mark> marks, last_marks;  // the primitives' hashes and boxes, in order
    std::vector<std::uint64_t> tiles, last_tiles;  // per tile, a hash of the primitives touching it, in order
    Scratch scratch;
    int last_w = -1, last_h = -1;
    const std::uint8_t* last_pixels = nullptr;  // other memory does not hold the last frame
    int last_pitch = 0;

    void decode(const ImDrawData& dd, int w, int h, const Lookup& textures);
    std::vector<Box> boxes_to_paint(const SoftTarget& target, bool full);

    void paint_part(const std::vector<Box>& rects, const SoftTarget& t, unsigned part, unsigned parts) const {
        for (const Box& r : rects) {
            const int h = r.y1 - r.y0;
            const Box band{r.x0, r.y0 + int(std::int64_t(h) * part / parts), r.x1, r.y0 + int(std::int64_t(h) * (part + 1) / parts)};
            if (band.empty()) continue;
            // A first primitive that replaces the whole band leaves nothing of the clear to see.
            const auto first = std::find_if(prims.begin(), prims.end(), [&](const Prim& p) { return !meet(p.box, band).empty(); });
            if (first == prims.end() || !(first->quad && !first->blend && first->box.contains(band))) {
                for (int y = band.y0; y < band.y1; ++y) std::fill_n(row_of(t, y) + band.x0, band.x1 - band.x0, 0xFF000000u);
            }
            for (auto p = first; p != prims.end(); ++p) {
                const Box b = meet(p->box, band);
                if (!b.empty()) draw(*p, b, t);
            }
        }
    }
};

SoftPainter::SoftPainter(ImDrawCallback blend_off) : m(std::make_unique<State>()) { m->blend_off = blend_off; }

SoftPainter::~SoftPainter() = default;

void SoftPainter::forget() { m->last_w = m->last_h = -1; }

// The draw data's primitives, in draw order, into `prims`.
void SoftPainter::State::decode(const ImDrawData& dd, int w, int h, const Lookup& textures) {
    prims.clear();
    Decoder dec;
    dec.ox = dd.DisplayPos.x, dec.oy = dd.DisplayPos.y;
    dec.sx = dd.FramebufferScale.x, dec.sy = dd.FramebufferScale.y;
    dec.target = {0, 0, w, h};
    dec.out = &prims;
    // The backend draws nothing for an empty framebuffer; the frame stays black.
    const float fw = dd.DisplaySize.x * dec.sx, fh = dd.DisplaySize.y * dec.sy;
    if (!(dd.Valid && fw >= 1 && fh >= 1 && fw < 1e6f && fh < 1e6f)) return;
    const int fb_h = int(fh);
    std::vector<std::pair<ImTextureID, const SoftTexture*>> known;
    for (int n = 0; n < dd.CmdListsCount; ++n) {
        const ImDrawList& list = *dd.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) dec.blend = true;
                else if (cmd.UserCallback == blend_off) dec.blend = false;
                continue;
            }
            dec.scissor = backend_scissor(cmd, dec, fb_h);
            if (dec.scissor.empty()) continue;
            auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == cmd.TextureId; });
            if (it == known.end()) {
                const SoftTexture* t = textures ? textures(cmd.TextureId) : nullptr;
                if (t && (!t->pixels || t->width == 0 || t->height == 0 || t->stride < t->width * (t->alpha_only ? 1u : 4u)))
                    t = nullptr;
                known.emplace_back(cmd.TextureId, t);
                it = known.end() - 1;
            }
            dec.tex = it->second;
            dec.tex_key = texels_key(cmd.TextureId, dec.tex);
            dec.command(list, cmd);
        }
    }
}

// The boxes this frame paints: the whole target when asked for or when its
// size or memory changed, else where the primitives changed. This frame's
// marks and tiles become the last ones.
std::vector<Box> SoftPainter::State::boxes_to_paint(const SoftTarget& target, bool full) {
    const int w = target.width, h = target.height;
    marks.resize(prims.size());
    for (std::size_t i = 0; i < prims.size(); ++i) marks[i] = {prims[i].hash, prims[i].box};
    std::vector<Box> rects;
    hash_tiles(marks, tiles, (w + kTile - 1) / kTile, (h + kTile - 1) / kTile, [](std::size_t) { return true; });
    if (full || w != last_w || h != last_h || target.pixels != last_pixels || target.pitch != last_pitch)
        rects.push_back({0, 0, w, h});
    else rects = changed_boxes(last_marks, marks, last_tiles, tiles, w, h, scratch);
    std::swap(marks, last_marks);
    std::swap(tiles, last_tiles);
    last_w = w, last_h = h;
    last_pixels = target.pixels, last_pitch = target.pitch;
    return rects;
}

std::vector<geom::PixelRect> SoftPainter::paint(const ImDrawData& dd, const SoftTarget& target, const Lookup& textures, bool full) {
    const int w = target.width, h = target.height;
    if (!target.pixels || w <= 0 || h <= 0 || target.pitch < w * 4) {
        forget();
        return {};
    }
    State& s = *m;
    s.decode(dd, w, h, textures);
    const std::vector<Box> rects = s.boxes_to_paint(target, full);

    std::int64_t area = 0;
    for (const Box& r : rects) area += r.area();
    const unsigned parts = area >= kThreadedArea ? std::min(core::worker_count(), kMaxThreads) : 1u;
    core::run_bands(parts, [&](unsigned k) { s.paint_part(rects, target, k, parts); });

    std::vector<geom::PixelRect> painted;
    painted.reserve(rects.size());
    for (const Box& r : rects) painted.push_back({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
    return painted;
}

}  // namespace gui::detail
