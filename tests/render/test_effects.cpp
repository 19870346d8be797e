// Region effects: the rectangle rule, the blur and pixelation arithmetic, and
// the guarantees the effects preview relies on (no writes outside the
// rectangle, identical pixels with one thread or several).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "fixtures.h"

using namespace render_test;
using render::EffectRect;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A fixed seed gives the same picture on every run, since mt19937's sequence is set by the
// standard. Each byte, alpha included, is the low 8 bits of one draw, so pictures of the same size
// and seed are equal.
Image noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Image img(w, h);
    std::mt19937 rng(seed);
    for (auto& b : img.pixels) b = std::uint8_t(rng());
    return img;
}

// Sets both the block size and the blur radius to `amount`, so one helper serves either kind. A
// caller may pass empty corners and fill them in later.
Element obfuscation(Obfuscation kind, std::uint32_t amount, geom::PointF a, geom::PointF b) {
    Style s;
    s.obfuscation = kind;
    s.pixel_size = amount;
    s.blur_radius = amount;
    return make(shape::Obfuscate{}, a, b, s);
}

// The marker arithmetic test depends on this colour: under a per-channel minimum, 255 leaves red
// as it is, 200 caps green and 0 removes blue.
Element highlight(Highlighting kind, geom::PointF a, geom::PointF b) {
    Style s;
    s.highlighting = kind;
    s.highlight = {255, 200, 0, 255};
    return make(shape::Highlight{}, a, b, s);
}

// Returns a copy of all four channels, so comparing two results also checks alpha. It does no
// bounds check of its own; x and y must lie inside the picture.
std::array<std::uint8_t, 4> px(const Image& img, int x, int y) {
    const std::uint8_t* p = img.row(std::uint32_t(y)) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(EffectRect, RoundsHalvesAwayClampsAndRefusesEmpty) {
    struct Case {
        geom::PointF a, b;
        std::optional<EffectRect> want;
    };
    const Case cases[] = {
        {{10.5f, 2.4f}, {0.5f, 20.5f}, EffectRect{1, 2, 11, 21}},   // any corner order, halves away from zero
        {{-0.5f, -7}, {5, 5}, EffectRect{0, 0, 5, 5}},               // -0.5 rounds to -1, then raised to 0
        {{90, 40}, {500, 1e9f}, EffectRect{90, 40, 100, 50}},        // lowered to the picture
        {{-kInf, 3}, {kInf, 4}, EffectRect{0, 3, 0, 4}},             // infinities become 0: empty
        {{kNaN, 5}, {20, 20}, std::nullopt},                         // NaN takes the other corner: no width
        {{kNaN, kNaN}, {kNaN, kNaN}, std::nullopt},
        {{120, 10}, {150, 20}, std::nullopt},                        // wholly outside
        {{30, 10}, {30.2f, 20}, std::nullopt},                       // zero width once rounded
        {{-50, -50}, {-10, -10}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = render::effect_rect(c.a, c.b, 100, 50);
        // A wanted rectangle without width stands for no result. The infinities row is written as
        // {0, 3, 0, 4} to show where its corners land, yet the rule must return nothing for it.
        if (c.want && c.want->x0 >= c.want->x1) {
            EXPECT_FALSE(got);
            continue;
        }
        EXPECT_EQ(got, c.want) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
    }
}

TEST(EffectRect, OutsideRectsInOrderAndOnlyNonEmpty) {
    using V = std::vector<EffectRect>;
    // The top and bottom strips take the full width and the side strips only the rows between, so
    // no pixel is in two strips. Here 30 + 30 + 4 + 8 = 72 pixels, which is the 80 of the picture
    // less the 8 of the box. An overlap would let an effect run strip by strip change a pixel
    // twice.
    EXPECT_EQ(render::outside_rects(10, 8, {2, 3, 6, 5}),
              (V{{0, 0, 10, 3}, {0, 5, 10, 8}, {0, 3, 2, 5}, {6, 3, 10, 5}}));
    EXPECT_EQ(render::outside_rects(10, 8, {0, 0, 10, 8}), V{});
    // A full-height box at the left edge leaves one strip, to its right. The spotlight cases of
    // the two-pass blur test rely on this.
    EXPECT_EQ(render::outside_rects(10, 8, {0, 0, 4, 8}), (V{{4, 0, 10, 8}}));
}

// Every effect on rectangles crossing each edge, or far outside, writes only
// inside its clamped rectangle (outside ones for spotlight and grey-out).
// Run under the sanitizer build for the out-of-bounds half of the claim.
TEST(Effects, EdgeRectanglesAreClampedAndTouchNothingElse) {
    // In a 64 x 40 picture the last box rounds to x 64..64 and y 40..40, so it has no area. The
    // box at 200 and the NaN box have no rectangle either, and these three must leave the picture
    // alone.
    const std::pair<geom::PointF, geom::PointF> boxes[] = {
        {{-20, -20}, {15, 12}}, {{50, -5}, {90, 10}}, {{-3, 20}, {8, 60}}, {{60, 25}, {400, 400}},
        {{-1e30f, -1e30f}, {1e30f, 1e30f}}, {{200, 200}, {300, 300}}, {{kNaN, kNaN}, {kNaN, kNaN}},
        {{63.6f, 39.5f}, {64.4f, 40.4f}}};
    const Element kinds[] = {
        obfuscation(Obfuscation::Blur, 15, {}, {}), obfuscation(Obfuscation::Pixelize, 9, {}, {}),
        highlight(Highlighting::Text, {}, {}), highlight(Highlighting::Magnify, {}, {})};
    const Image before = noise(64, 40, 7);
    for (const auto& [a, b] : boxes)
        for (Element e : kinds) {
            e.a = a;
            e.b = b;
            Image work = before;
            render::apply_effect(work, e, 1);
            const auto r = render::effect_rect(a, b, 64, 40);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 64; ++x) {
                    // When there is no rectangle `r` is empty, `inside` is false for every pixel,
                    // and the whole picture is compared.
                    const bool inside = r && x >= r->x0 && x < r->x1 && y >= r->y0 && y < r->y1;
                    if (!inside) {
                        ASSERT_EQ(px(work, x, y), px(before, x, y)) << x << "," << y;
                    }
                }
        }
}

// The mean of equal values must be that value again, with nothing lost to fixed-point truncation.
// With radius 1000 the window is wider than the picture, so sums must be divided by the number of
// pixels really in the window; dividing by the full window would darken the result.
TEST(Effects, UniformAreaSurvivesBlurAndPixelation) {
    // Large enough for the threaded split as well as the single-thread path.
    const Image flat = solid(300, 260, {37, 150, 201, 180});
    for (unsigned workers : {1u, 3u})
        for (const Element& e : {obfuscation(Obfuscation::Blur, 25, {3, 5}, {297, 255}),
                                 obfuscation(Obfuscation::Pixelize, 13, {3, 5}, {297, 255}),
                                 obfuscation(Obfuscation::Blur, 1000, {0, 0}, {300, 260})}) {
            Image work = flat;
            render::apply_effect(work, e, workers);
            EXPECT_EQ(work.pixels, flat.pixels) << "workers " << workers;
        }
}

// 257 rows do not divide evenly by 5 workers, so the bands cannot all be the same height. `picked`
// leaves the worker count to apply_effect.
TEST(Effects, ThreadedBandsGiveIdenticalPixels) {
    const Image before = noise(333, 257, 3);  // 85 581 pixels: over the threshold
    for (const Element& e : {obfuscation(Obfuscation::Blur, 14, {1, 2}, {330, 257}),
                             obfuscation(Obfuscation::Pixelize, 10, {1, 2}, {330, 257}),
                             obfuscation(Obfuscation::Pixelize, 7, {0, 0}, {333, 257}),
                             highlight(Highlighting::Area, {100, 50}, {200, 150})}) {
        Image one = before, many = before, picked = before;
        render::apply_effect(one, e, 1);
        render::apply_effect(many, e, 5);
        render::apply_effect(picked, e);
        EXPECT_EQ(one.pixels, many.pixels);
        EXPECT_EQ(one.pixels, picked.pixels);
        // Without this check an effect that did nothing would pass both comparisons above.
        EXPECT_NE(one.pixels, before.pixels);
    }
}

// One bright pixel in a one-row rectangle spreads over exactly the window.
TEST(BoxBlur, WindowIsRadiusRoundedUpToOdd) {
    struct Case {
        int radius, window;
    };
    for (Case c : {Case{-4, 1}, Case{0, 1}, Case{1, 1}, Case{2, 3}, Case{3, 3}, Case{4, 5}, Case{5, 5}, Case{15, 15}}) {
        Image img = solid(41, 3, {0, 0, 0, 255});
        // Pixel 20 is the middle of 41, so even the widest window here, 15, covers 13 to 27 and is
        // not cut by the row's ends. The rectangle has a single row, so the vertical pass averages
        // each pixel with itself alone.
        img.row(1)[20 * 4] = 255;
        render::box_blur(img, {0, 1, 41, 2}, c.radius);
        int lit = 0;
        for (int x = 0; x < 41; ++x) lit += img.row(1)[x * 4] > 0;
        EXPECT_EQ(lit, c.window) << "radius " << c.radius;
        if (c.window > 1) {
            // The value goes through 8.8 fixed point: for window 3, 65280 / 3 = 21760, and shifted
            // down by 8 that is 85. The widest window still gives 17, so no lit pixel truncates to
            // 0 and escapes the count.
            EXPECT_EQ(img.row(1)[20 * 4], 255 * 256 / c.window >> 8);
        }
        for (int y : {0, 2})
            for (int x = 0; x < 41; ++x) EXPECT_EQ(img.row(std::uint32_t(y))[x * 4], 0);
    }
}

TEST(BoxBlur, OnePixelWideRectangleAveragesOnlyVertically) {
    Image img = noise(5, 9, 11);
    const Image before = img;
    render::box_blur(img, {2, 0, 3, 9}, 3);
    for (int y = 0; y < 9; ++y) {
        for (int x : {0, 1, 3, 4}) EXPECT_EQ(px(img, x, y), px(before, x, y));
        // window [y-1, y+1] cut at the edges, averaged in 8.8 and truncated
        const int lo = std::max(0, y - 1), hi = std::min(8, y + 1);
        // At the top and bottom rows the window holds two pixels instead of three, and the divisor
        // follows. Bytes 10 and 11 give (2560 + 2816) / 2 = 2688, which truncates to 10.
        unsigned sum = 0;
        for (int k = lo; k <= hi; ++k) sum += unsigned(px(before, 2, k)[0]) << 8;
        EXPECT_EQ(px(img, 2, y)[0], (sum / unsigned(hi - lo + 1)) >> 8) << y;
    }
}

// The blur against its definition, from prefix sums: each row averaged over
// [x - half, x + half] cut at the rectangle in 8.8 fixed point, then each
// column of those, truncated to a byte; the spotlight dims red, green and
// blue by trunc(v × 0.9) first. Cases cover bands thinner than the window,
// windows wider than the rectangle, windows past the multiply's range and
// rows too wide for 32-bit sums. The spotlight cases blur the one
// rectangle right of a full-height box.
TEST(BoxBlur, MatchesItsTwoPassDefinition) {
    struct Case {
        std::uint32_t w, h;
        EffectRect rect;
        int radius;
        unsigned workers;
        bool dim;
    };
    // A row of 70000 bytes can sum to 70000 × 65280 = 4 569 600 000 in 8.8, past the 32-bit limit
    // of 4 294 967 295, while 33000 bytes reach at most 2 154 240 000. The 6-row rectangle with
    // radius 5000 and two workers has bands far thinner than its window.
    const Case cases[] = {
        {97, 61, {3, 2, 90, 59}, 15, 1, false},   {97, 61, {3, 2, 90, 59}, 15, 4, false},
        {40, 300, {0, 0, 40, 300}, 61, 3, false}, {13, 7, {1, 1, 12, 7}, 5000, 2, false},
        {33000, 3, {0, 0, 33000, 3}, 65535, 1, false}, {70000, 2, {0, 0, 70000, 2}, 131071, 2, false},
        {120, 90, {10, 0, 120, 90}, 3, 5, true},   {9, 5, {2, 0, 9, 5}, 3, 1, true}};
    for (const Case& c : cases) {
        Image img = noise(c.w, c.h, c.w + c.h);
        const Image before = img;
        // The box covers everything left of the rectangle, so the rectangle is the only strip
        // outside it. No radius is passed to the spotlight, so the 3 in the table has to equal the
        // one it blurs with.
        if (c.dim)
            render::apply_effect(img, highlight(Highlighting::Area, {0, 0}, {float(c.rect.x0), float(c.h)}), c.workers);
        else
            render::box_blur(img, c.rect, c.radius, c.workers);
        // Integer division makes an even radius act like the next odd one: 14 and 15 both reach 7
        // pixels to each side.
        const long long half = c.radius / 2;
        const int w = c.rect.width(), h = c.rect.height();
        // The row averages stay in 8.8 here. Cutting them to bytes before the column pass would
        // drop fractions that the expected result still counts.
        std::vector<std::uint64_t> rows(std::size_t(w) * h * 4);
        // sum[i] holds the total of the first i values, hence the extra entry. sum[0] is never
        // written and stays 0, which lets both passes reuse the array.
        std::vector<std::uint64_t> sum(std::size_t(std::max(w, h)) + 1);
        // Returns a half-open range: with radius 15, position 0 gives [0, 8), so eight values are
        // averaged there and fifteen in the middle.
        const auto window = [&](long long i, long long n) {
            const long long lo = std::max(0LL, i - half), hi = std::min(n, i + half + 1);
            return std::pair{lo, hi};
        };
        for (int ch = 0; ch < 4; ++ch) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    std::uint64_t v = px(before, c.rect.x0 + x, c.rect.y0 + y)[std::size_t(ch)];
                    // The dimming truncates to a whole number before the blur, and alpha is left
                    // out: 101 becomes 90, not 90.9. Doing it after the blur would give other
                    // bytes.
                    if (c.dim && ch < 3) v = std::uint64_t(float(v) * 0.9f);
                    sum[std::size_t(x) + 1] = sum[std::size_t(x)] + (v << 8);
                }
                for (int x = 0; x < w; ++x) {
                    const auto [lo, hi] = window(x, w);
                    rows[(std::size_t(y) * w + x) * 4 + ch] = (sum[std::size_t(hi)] - sum[std::size_t(lo)]) / std::uint64_t(hi - lo);
                }
            }
            for (int x = 0; x < w; ++x) {
                for (int y = 0; y < h; ++y) sum[std::size_t(y) + 1] = sum[std::size_t(y)] + rows[(std::size_t(y) * w + x) * 4 + ch];
                for (int y = 0; y < h; ++y) {
                    const auto [lo, hi] = window(y, h);
                    // The division binds tighter than the shift, so the mean is taken in 8.8 first
                    // and cut to a byte once, at the very end.
                    const std::uint64_t want = (sum[std::size_t(hi)] - sum[std::size_t(lo)]) / std::uint64_t(hi - lo) >> 8;
                    ASSERT_EQ(px(img, c.rect.x0 + x, c.rect.y0 + y)[std::size_t(ch)], want)
                        << c.w << "x" << c.h << " radius " << c.radius << " workers " << c.workers << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(Pixelate, BlockOfRectHeightWithGridHalfABlockBefore) {
    // size 10 on a 4-high rectangle: blocks of 4, the grid starting 2 pixels
    // before the rectangle on both axes
    Image img = noise(20, 6, 5);
    const Image before = img;
    render::apply_effect(img, obfuscation(Obfuscation::Pixelize, 10, {3, 1}, {15, 5}), 1);
    // The expected block value is the plain mean of the green bytes, truncated, and only over the
    // part of the block inside the rectangle.
    auto avg = [&](int x0, int x1, int y0, int y1) {
        unsigned s = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) s += px(before, x, y)[1];
        return std::uint8_t(s / unsigned((x1 - x0) * (y1 - y0)));
    };
    // blocks clipped to the rectangle: columns [3,5) [5,9) [9,13) [13,15), rows [1,3) [3,5)
    const std::pair<int, int> cols[] = {{3, 5}, {5, 9}, {9, 13}, {13, 15}};
    // The grid starts at x = 3 - 2 = 1, so its lines fall at 1, 5, 9, 13 and 17. It starts at y =
    // 1 - 2 = -1, with lines at -1, 3 and 7. Cutting these to the rectangle gives the ranges in
    // both tables.
    const std::pair<int, int> rows[] = {{1, 3}, {3, 5}};
    for (auto [x0, x1] : cols)
        for (auto [y0, y1] : rows)
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) EXPECT_EQ(px(img, x, y)[1], avg(x0, x1, y0, y1)) << x << "," << y;
    EXPECT_EQ(px(img, 2, 2), px(before, 2, 2));
    EXPECT_EQ(px(img, 3, 0), px(before, 3, 0));
    // Sizes 0 and 1 must both leave the picture as it was; 0 in particular must not end up as a
    // divisor.
    for (int s : {0, 1}) {
        Image same = before;
        render::apply_effect(same, obfuscation(Obfuscation::Pixelize, std::uint32_t(s), {0, 0}, {20, 6}), 1);
        EXPECT_EQ(same.pixels, before.pixels);
    }
}

TEST(Highlight, MagnifierShowsTheCentreTwiceAsLarge) {
    Image img = noise(8, 8, 9);
    const Image before = img;
    // The middle 2 x 2 pixels of the 4 x 4 box fill it, each shown as a 2 x 2 block: columns 0 to
    // 3 read from columns 1, 1, 2, 2, and rows likewise. The source must be read from the
    // unchanged picture, since it lies inside the area being written.
    render::apply_effect(img, highlight(Highlighting::Magnify, {0, 0}, {4, 4}), 1);
    EXPECT_EQ(px(img, 0, 0), px(before, 1, 1));
    EXPECT_EQ(px(img, 3, 3), px(before, 2, 2));
    EXPECT_EQ(px(img, 1, 2), px(before, 1, 2));
    EXPECT_EQ(px(img, 5, 5), px(before, 5, 5));
}

TEST(Highlight, MarkerGreyAndSpotlightArithmetic) {
    Image img = solid(10, 10, {200, 100, 30, 77});
    render::apply_effect(img, highlight(Highlighting::Text, {0, 0}, {5, 10}), 1);
    EXPECT_EQ(px(img, 2, 2), (std::array<std::uint8_t, 4>{200, 100, 0, 77}));  // min with (255, 200, 0)
    EXPECT_EQ(px(img, 7, 2), (std::array<std::uint8_t, 4>{200, 100, 30, 77}));

    Image grey = solid(10, 10, {37, 37, 37, 255});
    // Grey-out works outside its box, so with the box on the right half it is the left half that
    // changes.
    render::apply_effect(grey, highlight(Highlighting::Grayscale, {5, 0}, {10, 10}), 1);
    EXPECT_EQ(px(grey, 2, 2), (std::array<std::uint8_t, 4>{36, 36, 36, 255}));  // single-precision truncation
    EXPECT_EQ(px(grey, 7, 2), (std::array<std::uint8_t, 4>{37, 37, 37, 255}));

    Image spot = solid(10, 10, {200, 101, 9, 255});
    render::apply_effect(spot, highlight(Highlighting::Area, {2, 2}, {8, 8}), 1);
    // The area is uniform, so the spotlight's blur changes nothing and only the dimming shows:
    // 200, 101 and 9 times 0.9, truncated, give 180, 90 and 8.
    EXPECT_EQ(px(spot, 0, 0), (std::array<std::uint8_t, 4>{180, 90, 8, 255}));
    EXPECT_EQ(px(spot, 5, 5), (std::array<std::uint8_t, 4>{200, 101, 9, 255}));

    // A box over the whole picture leaves nothing outside it, so both effects must change no
    // pixel.
    for (Highlighting h : {Highlighting::Area, Highlighting::Grayscale}) {
        Image whole = noise(12, 9, 4);
        const Image before = whole;
        render::apply_effect(whole, highlight(h, {-1, -1}, {20, 20}), 1);
        EXPECT_EQ(whole.pixels, before.pixels);
    }
}

TEST(ApplyEffects, SamePictureWithoutEffectElements) {
    const SharedImage pic = share(noise(4, 4, 1));
    // Shared pointers compare by address: without an effect element the very same picture must
    // come back, not an equal copy. The marker below must yield a new one.
    EXPECT_EQ(render::apply_effects(pic, {make(shape::Rect{}, {0, 0}, {3, 3})}), pic);
    const SharedImage changed = render::apply_effects(pic, {highlight(Highlighting::Text, {0, 0}, {3, 3})});
    EXPECT_NE(changed, pic);
    EXPECT_EQ(changed->width, 4u);
}

}  // namespace
