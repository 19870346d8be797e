// render::flatten as a whole: what it returns untouched, the premultiplied
// round trip, elements that miss the picture, counter numbering, threads.

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "fixtures.h"

using namespace render_test;

namespace {

// Checks render::flatten by comparing whole pictures byte by byte, with no stored images. Most
// tests build a small picture and a few elements with the fixtures, draw them, and compare the
// pixels with the input, with numbers worked out by hand, or with a second drawing made another
// way. The tests share no state beyond this constant and the style helper below, so they can run
// in any order.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The outline is centred on the box's edge, so thickness 6 reaches 3 pixels past it: an edge at
// -9.1 ends at -6.1. The fill is translucent, so drawing a shape twice by mistake would change the
// pixels.
Style outlined_shadowed() {
    Style s;
    s.line = {200, 0, 0, 255};
    s.fill = {0, 0, 100, 200};
    s.thickness = 6;
    s.shadow = true;
    s.heads = Heads::Both;
    return s;
}

// Compares the shared pictures themselves rather than their pixels, so an equal copy would fail. A
// missing list and an empty list must both take this way out.
TEST(Flatten, NothingToDrawReturnsTheSamePicture) {
    const SharedImage pic = share(pattern(10, 10));
    EXPECT_EQ(render::flatten({pic, std::nullopt, {}}), pic);
    EXPECT_EQ(render::flatten({pic, std::vector<Element>{}, {}}), pic);
}

// A width of 0 is raised to 1 while the height of 3 stays, which gives 1 x 3 x 4 = 12 zero bytes.
TEST(Flatten, EmptyPictureComesBackOnePixelTransparent) {
    const SharedImage out = flatten(Image(0, 3), {make(shape::Rect{}, {20, 20}, {25, 25}, outlined_shadowed())});
    ASSERT_EQ(out->width, 1u);
    ASSERT_EQ(out->height, 3u);
    EXPECT_EQ(out->pixels, std::vector<std::uint8_t>(12, 0));
}

// Worked for the second pixel, alpha 3: 100 * 3 / 255 floors to 1, while 50 and 20 floor to 0.
// Going back, (1 * 255 + 1) / 3 gives 85 and the zeros stay 0.
TEST(Flatten, EffectsOnlyStillRoundTripTranslucentPixels) {
    Image pic = solid(4, 1, {100, 50, 20, 3});
    pic.pixels[3] = 255;  // the first pixel opaque: kept exactly
    // Lies far outside the 4 x 1 picture. It is there only to make the list non-empty, so that
    // flatten does not hand back its input untouched.
    const Element far_marker = make(shape::Highlight{}, {100, 100}, {120, 120});
    const SharedImage out = flatten(pic, {far_marker});
    EXPECT_EQ((std::vector<std::uint8_t>(out->pixels.begin(), out->pixels.begin() + 8)),
              (std::vector<std::uint8_t>{100, 50, 20, 255, 85, 0, 0, 3}));  // floor(c*3/255), then (c*255+1)/3
}

// On an opaque picture an element whose strokes, fills and shadows all lie
// outside changes no pixel, however wild its coordinates.
TEST(Flatten, ElementsMissingThePictureChangeNothing) {
    const Style s = outlined_shadowed();
    Style text = s;
    text.fill = {0, 0, 0, 0};
    const std::vector<Element> cases = {
        make(shape::Rect{}, {-100, -100}, {-10, -10}, s),
        make(shape::Ellipse{}, {90, -50}, {200, -12}, s),
        make(shape::Rect{}, {-50, 10}, {-9.1f, 40}, s),  // outline reaches -6.1, shadow starts right of it
        make(shape::Line{}, {-40, -40}, {-40, 500}, s),
        make(shape::Arrow{}, {200, 0}, {300, 60}, s),
        make(shape::Arrow{}, {1e12f, 1e12f}, {-1e12f, 1e12f}, s),
        make(shape::Freehand{{{-30, -30}, {-20, -25}, {-30, -10}}}, {}, {}, s),
        make(shape::Freehand{{{kNaN, 20}, {30, 30}}}, {}, {}, s),
        make(shape::Text{"far away"}, {-300, 10}, {-100, 60}, text),
        make(shape::Bubble{"out", {-20, -20}}, {-200, -200}, {-100, -150}, s),
        make(shape::Counter{}, {120, 120}, {150, 150}, s),
        make(shape::Rect{}, {kNaN, kNaN}, {kNaN, kNaN}, s),
        make(shape::Ellipse{}, {-std::numeric_limits<float>::infinity(), 0}, {10, 10}, s),
        make(shape::Text{"huge"}, {-1e9f, -1e9f}, {-1e8f, -1e8f}, text),
    };
    // The picture has to be opaque here, because translucent pixels lose precision in the round
    // trip even when nothing is drawn on them.
    const Image pic = pattern(80, 60);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SharedImage out = flatten(pic, {cases[i]});
        EXPECT_EQ(out->pixels, pic.pixels) << "case " << i;
    }
}

// flatten runs the same effects as apply_effects, which the preview uses.
TEST(Flatten, EffectsMatchApplyEffectsThenShapes) {
    Style blur;
    blur.obfuscation = Obfuscation::Blur;
    blur.blur_radius = 6;
    const Element effect = make(shape::Obfuscate{}, {5, 5}, {60, 40}, blur);
    const Element rect = make(shape::Rect{}, {10, 10}, {50, 30}, outlined_shadowed());
    const Image pic = pattern(80, 60);
    // apply_effects gets the rectangle too and has to leave it out. Were it drawn here, the second
    // flatten would lay its translucent fill on twice and the pictures would differ.
    const SharedImage blurred = render::apply_effects(share(pic), {effect, rect});
    EXPECT_EQ(flatten(pic, {effect, rect})->pixels, flatten(*blurred, {rect})->pixels);
}

// Counters outside the picture still use up a number, while rectangles between them do not. The
// two unequal checks prove that the number is visible, without which the equal check would show
// nothing.
TEST(Flatten, CountersAreNumberedByPositionAmongCounters) {
    Style s;
    s.line = {255, 255, 255, 255};
    s.fill = {200, 0, 0, 255};
    const Element off = make(shape::Counter{}, {-100, -100}, {-70, -70}, s);
    const Element shown = make(shape::Counter{}, {10, 10}, {40, 40}, s);
    const Element between = make(shape::Rect{}, {-50, -50}, {-40, -40});
    const Image pic = pattern(50, 50);
    const SharedImage third = flatten(pic, {off, off, shown});
    EXPECT_EQ(flatten(pic, {off, between, off, between, shown})->pixels, third->pixels);
    EXPECT_NE(flatten(pic, {shown})->pixels, third->pixels);
    EXPECT_NE(flatten(pic, {off, shown})->pixels, third->pixels);
}

TEST(Flatten, SeveralThreadsDrawTheSameDocumentAlike) {
    Style s = outlined_shadowed();
    s.font_pt = 14;
    std::vector<Element> list = {make(shape::Text{"threads share fonts"}, {5, 5}, {150, 60}, s),
                                 make(shape::Bubble{"hi", {150, 90}}, {10, 60}, {90, 95}, s),
                                 make(shape::Obfuscate{}, {0, 0}, {60, 40})};
    // One document, fonts included, is read by all the threads at once through a const reference.
    const render::RenderDoc doc{share(pattern(160, 100)), list, inter_fonts()};
    const SharedImage want = render::flatten(doc);
    std::vector<SharedImage> got(4);
    {
        // The threads join at the end of this block, so every slot of got is filled before it is
        // read below. The vector has its full size beforehand, which keeps each thread's reference
        // valid, and each thread writes only its own slot.
        std::vector<std::jthread> threads;
        for (auto& g : got) threads.emplace_back([&doc, &g] { g = render::flatten(doc); });
    }
    for (const auto& g : got) EXPECT_EQ(g->pixels, want->pixels);
}

}  // namespace
