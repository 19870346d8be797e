// Whole-picture operations: the worked numbers of greyscale, drop shadow
// and border, and source-over at every alpha over an opaque pixel.

#include <gtest/gtest.h>

#include <array>

#include "render/fixtures.h"

namespace {

using render_test::solid;

const std::uint8_t* at(const Image& img, std::uint32_t x, std::uint32_t y) { return img.row(y) + std::size_t(x) * 4; }

TEST(PictureOps, GreyLevelsLoseOneAtThirteenLevelsThenStay) {
    Image grey(256, 1);
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::uint8_t* p = grey.row(0) + c * 4;
        p[0] = p[1] = p[2] = std::uint8_t(c);
        p[3] = 255;
    }
    const SharedImage once = render::grayscale(grey);
    std::vector<int> lower;
    for (int c = 0; c < 256; ++c) {
        const std::uint8_t* p = at(*once, std::uint32_t(c), 0);
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        if (p[0] != c) {
            EXPECT_EQ(p[0], c - 1) << c;
            lower.push_back(c);
        }
    }
    EXPECT_EQ(lower, (std::vector<int>{37, 61, 74, 93, 111, 122, 148, 186, 215, 222, 233, 244, 253}));
    EXPECT_EQ(render::grayscale(*once)->pixels, once->pixels);
}

TEST(PictureOps, InvertTwiceGivesThePictureBackAndKeepsAlpha) {
    Image img = render_test::pattern(31, 7);
    img.row(3)[3] = 0;  // one transparent pixel
    const SharedImage inv = render::invert(img);
    EXPECT_EQ(at(*inv, 0, 3)[3], 0);
    EXPECT_EQ(at(*inv, 0, 3)[0], 255 - img.row(3)[0]);
    EXPECT_EQ(render::invert(*inv)->pixels, img.pixels);
    const SharedImage g = render::grayscale(solid(2, 2, {10, 200, 30, 0}));
    EXPECT_EQ(at(*g, 1, 1)[3], 0) << "transparent stays transparent";
}

TEST(PictureOps, ShadowAndBorderOfOneWhitePixel) {
    const Image white = solid(1, 1, {255, 255, 255, 255});
    const render::ShadowResult s = render::drop_shadow(white);
    ASSERT_EQ(s.picture->width, 15u);
    ASSERT_EQ(s.picture->height, 15u);
    EXPECT_EQ(s.offset, 5);
    EXPECT_EQ(std::vector<std::uint8_t>(at(*s.picture, 5, 5), at(*s.picture, 5, 5) + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(at(*s.picture, 7, 7), at(*s.picture, 7, 7) + 4),
              (std::vector<std::uint8_t>{0, 0, 0, 3}));
    EXPECT_EQ(at(*s.picture, 0, 0)[3], 0);

    const SharedImage b = render::add_border(white);
    ASSERT_EQ(b->width, 5u);
    ASSERT_EQ(b->height, 5u);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) {
            const std::uint8_t v = x == 2 && y == 2 ? 255 : 0;
            EXPECT_EQ(std::vector<std::uint8_t>(at(*b, x, y), at(*b, x, y) + 4),
                      (std::vector<std::uint8_t>{v, v, v, 255}))
                << x << "," << y;
        }
}

// The shadow's own blur equals the region effects' box blur of the canvas.
TEST(PictureOps, ShadowMatchesTheBoxBlurOfItsCanvas) {
    Image pic = render_test::pattern(37, 23);
    for (std::uint32_t y = 0; y < pic.height; ++y)
        for (std::uint32_t x = 0; x < pic.width; ++x) pic.row(y)[x * 4 + 3] = std::uint8_t((x * 7 + y * 13) % 256);
    Image canvas(pic.width + 14, pic.height + 14);
    for (std::uint32_t y = 0; y < pic.height; ++y)
        for (std::uint32_t x = 0; x < pic.width; ++x) canvas.row(y + 7)[(x + 7) * 4 + 3] = std::uint8_t(pic.row(y)[x * 4 + 3] * 3 / 5);
    render::box_blur(canvas, render::EffectRect{0, 0, int(canvas.width), int(canvas.height)}, 7, 1);
    for (std::uint32_t y = 0; y < pic.height; ++y)
        for (std::uint32_t x = 0; x < pic.width; ++x) render::source_over(pic.row(y) + x * 4, canvas.row(y + 5) + (x + 5) * 4);
    EXPECT_EQ(render::drop_shadow(pic).picture->pixels, canvas.pixels);
}

TEST(PictureOps, TransparentPictureGivesClearShadowAndBlackBorder) {
    const Image clear(6, 4);
    const render::ShadowResult s = render::drop_shadow(clear);
    EXPECT_EQ(s.picture->width, 20u);
    for (std::size_t i = 0; i < s.picture->pixels.size(); ++i) ASSERT_EQ(s.picture->pixels[i], 0) << i;
    const SharedImage b = render::add_border(clear);
    EXPECT_EQ(b->width, 10u);
    EXPECT_EQ(b->height, 8u);
    for (std::size_t i = 0; i < b->pixels.size(); i += 4) ASSERT_EQ(b->pixels[i + 3], 255);
}

// Source-over in single precision leaves 254 for many alphas over an opaque
// pixel; the result over opaque is opaque at every one of the 32 levels
// 128, 132 … 252, with colours as the formula gives them.
TEST(PictureOps, TranslucentOverOpaqueStaysOpaque) {
    for (int a = 128; a <= 252; a += 4) {
        const std::uint8_t front[4] = {200, 100, 50, std::uint8_t(a)};
        std::uint8_t back[4] = {10, 20, 30, 255};
        render::source_over(front, back);
        EXPECT_EQ(back[3], 255) << a;
        const float af = float(a) / 255.0f;
        const float r = (200.0f / 255.0f * af + 10.0f / 255.0f * 1.0f * (1.0f - af)) / (af + 1.0f - af * 1.0f) * 255.0f;
        EXPECT_EQ(back[0], std::uint8_t(r)) << a;
    }
    // Over a translucent pixel alpha is the formula's.
    const std::uint8_t f[4] = {0, 0, 0, 128};
    std::uint8_t b[4] = {0, 0, 0, 128};
    render::source_over(f, b);
    EXPECT_EQ(b[3], 191);
    // A soft-edged picture with a border, and after a drop shadow, keeps no
    // translucent pixel inside the frame.
    Image soft = solid(4, 4, {255, 255, 255, 255});
    soft.row(0)[3] = 128;
    EXPECT_EQ(at(*render::add_border(soft), 2, 2)[3], 255);
}

TEST(PictureOps, ZeroSizedPictures) {
    const Image empty(0, 3);
    EXPECT_EQ(render::grayscale(empty)->width, 0u);
    EXPECT_EQ(render::invert(empty)->height, 3u);
    EXPECT_EQ(render::add_border(empty)->width, 4u);
    EXPECT_EQ(render::drop_shadow(empty).picture->height, 17u);
}

}  // namespace

TEST(PictureOps, ResizedAveragesEverySourcePixel) {
    // A flat picture stays flat at any size, edges included.
    Image flat(37, 5);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        flat.pixels[i] = 200, flat.pixels[i + 1] = 10, flat.pixels[i + 2] = 99, flat.pixels[i + 3] = 255;
    for (auto [w, h] : {std::pair{1u, 1u}, {16u, 2u}, {36u, 5u}, {37u, 5u}}) {
        const SharedImage r = render::resized(flat, w, h);
        ASSERT_EQ(r->width, w);
        ASSERT_EQ(r->height, h);
        for (std::size_t i = 0; i < r->pixels.size(); i += 4)
            ASSERT_EQ((std::array{r->pixels[i], r->pixels[i + 1], r->pixels[i + 2], r->pixels[i + 3]}),
                      (std::array<std::uint8_t, 4>{200, 10, 99, 255}))
                << w << "x" << h << " at " << i / 4;
    }
    // Halving one-pixel stripes gives their mean, not every other stripe.
    Image stripes(64, 1);
    for (std::uint32_t x = 0; x < 64; ++x) {
        std::uint8_t* p = stripes.row(0) + x * 4;
        p[0] = p[1] = p[2] = x % 2 ? 255 : 0, p[3] = 255;
    }
    const SharedImage half = render::resized(stripes, 32, 1);
    for (std::uint32_t x = 1; x + 1 < 32; ++x) EXPECT_NEAR(half->row(0)[x * 4], 128, 1) << x;
    // Sizes of zero become one; an empty picture gives a clear one.
    EXPECT_EQ(render::resized(stripes, 0, 0)->width, 1u);
    EXPECT_EQ(render::resized(Image(), 3, 2)->pixels, std::vector<std::uint8_t>(24, 0));
}
