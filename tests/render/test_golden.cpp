// Golden pictures of every element kind and every region effect, 200 x 150.
// Each golden was looked at by a person before it was committed. Compared
// with a tolerance of 2 per channel (anti-aliasing may shift by rounding
// between rasteriser builds). ORVANTA_UPDATE_GOLDENS=1 rewrites them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "fixtures.h"
#include "png_io.h"

using namespace render_test;

namespace {

// Draws each scene over the same 200 x 150 pattern and compares the result with a stored PNG. The
// table pairs a name with a function that builds the elements, and the suite at the end turns each
// entry into a test of its own. The name ties it together: it picks the golden file, labels the
// test and names the picture written out when the two differ too much. In rewrite mode the drawing
// replaces the golden and nothing is compared.
constexpr int kTolerance = 2;

// Colours are premultiplied, so no channel may exceed its alpha. Fields not set here, such as
// heads and font size, keep the Style defaults unless a scene changes them.
Style styled(Rgba line, Rgba fill, float thickness, bool shadow) {
    Style s;
    s.line = line;
    s.fill = fill;
    s.thickness = thickness;
    s.shadow = shadow;
    return s;
}

Style effect(Highlighting h) {
    Style s;
    s.highlighting = h;
    return s;
}

// Sets both amounts because the kind decides which one is read: pixel_size for Pixelize,
// blur_radius for Blur.
Style obfuscate(Obfuscation o, std::uint32_t amount) {
    Style s;
    s.obfuscation = o;
    s.pixel_size = amount;
    s.blur_radius = amount;
    return s;
}

// The name must be unique and hold only letters, digits or underscores, as GoogleTest demands of
// parameter names. Changing it also means renaming the golden. The elements come from a function,
// so they are built only when the scene's test runs.
struct Scene {
    const char* name;
    std::function<std::vector<Element>()> elements;
};

const Rgba kRed{220, 30, 30, 255};
const Rgba kBlue{20, 60, 200, 255};
// Green is 230 * 128 / 255 = 115.45, cut to 115.
const Rgba kHalfYellow{128, 115, 0, 128};  // premultiplied #ffe600 at alpha 128
const Rgba kWhite{255, 255, 255, 255};

// A new entry fails until its golden exists, so run it once in rewrite mode and look at the
// picture before committing it.
const Scene kScenes[] = {
    {"rect", [] { return std::vector{make(shape::Rect{}, {30, 30}, {170, 110}, styled(kRed, kHalfYellow, 4, true))}; }},
    {"ellipse", [] { return std::vector{make(shape::Ellipse{}, {170, 120}, {30, 25}, styled(kBlue, {0, 0, 0, 0}, 3, true))}; }},
    {"line", [] {
         Style s = styled(kRed, {}, 5, false);
         s.heads = Heads::Both;  // a line never has heads
         return std::vector{make(shape::Line{}, {20, 130}, {180, 20}, s)};
     }},
    {"arrow", [] {
         Style s = styled(kBlue, {}, 4, true);
         s.heads = Heads::Both;
         // The second arrow starts and ends on the same point, which pins down how an arrow
         // without length or direction comes out.
         return std::vector{make(shape::Arrow{}, {25, 120}, {175, 30}, s),
                            make(shape::Arrow{}, {100, 75}, {100, 75}, styled(kRed, {}, 8, false))};
     }},
    {"freehand", [] {
         std::vector<geom::PointF> pts;
         // 41 points run from x = 20 to 180, with y swinging between about 35 and 115, so the
         // whole stroke stays inside the picture.
         for (int i = 0; i <= 40; ++i) pts.push_back({20.0f + i * 4.0f, 75.0f + 40.0f * std::sin(i * 0.3f)});
         // The second stroke has a single point and so no segment to follow. Freehand takes its
         // shape from its points, hence the empty corners.
         return std::vector{make(shape::Freehand{pts}, {}, {}, styled(kRed, {}, 3, false)),
                            make(shape::Freehand{{{100, 20}}}, {}, {}, styled(kBlue, {}, 10, false))};
     }},
    {"text", [] {
         Style s = styled(kWhite, {}, 2, true);
         s.font_pt = 16;
         // The second text has a filled box, no outline and an empty line between its two lines,
         // where the first has an outline colour but no fill.
         Style b = styled({20, 20, 20, 255}, {240, 240, 240, 255}, 0, true);
         b.font_pt = 12;
         b.bold = true;
         b.italic = true;
         return std::vector{make(shape::Text{"Shadowed words that wrap"}, {10, 10}, {190, 80}, s),
                            make(shape::Text{"Filled box\n\nbold italic"}, {20, 88}, {180, 145}, b)};
     }},
    {"bubble", [] {
         Style s = styled(kBlue, {250, 250, 250, 255}, 2, true);
         s.font_pt = 12;
         return std::vector{make(shape::Bubble{"Look here", {170, 140}}, {20, 20}, {140, 80}, s)};
     }},
    {"counter", [] {
         Style s = styled(kWhite, kRed, 0, false);
         // The rectangle between the counters takes no number, and the last counter has a clear
         // fill.
         return std::vector{make(shape::Counter{}, {20, 20}, {50, 50}, s),
                            make(shape::Rect{}, {70, 20}, {130, 50}, styled(kBlue, {}, 2, false)),
                            make(shape::Counter{}, {80, 70}, {110, 100}, s),
                            make(shape::Counter{}, {150, 100}, {180, 130}, styled(kBlue, {0, 0, 0, 0}, 0, false))};
     }},
    {"marker", [] {
         Style s = effect(Highlighting::Text);
         s.highlight = {255, 240, 60, 255};
         return std::vector{make(shape::Highlight{}, {20, 40}, {180, 70}, s)};
     }},
    {"spotlight", [] { return std::vector{make(shape::Highlight{}, {60, 40}, {140, 110}, effect(Highlighting::Area))}; }},
    {"greyout", [] { return std::vector{make(shape::Highlight{}, {60, 40}, {140, 110}, effect(Highlighting::Grayscale))}; }},
    {"magnify", [] { return std::vector{make(shape::Highlight{}, {50, 30}, {150, 120}, effect(Highlighting::Magnify))}; }},
    {"blur", [] { return std::vector{make(shape::Obfuscate{}, {30, 30}, {170, 120}, obfuscate(Obfuscation::Blur, 9))}; }},
    {"pixelate", [] { return std::vector{make(shape::Obfuscate{}, {30, 30}, {170, 120}, obfuscate(Obfuscation::Pixelize, 12))}; }},
};

class Golden : public ::testing::TestWithParam<Scene> {};

TEST_P(Golden, MatchesLookedAtPicture) {
    const Scene& scene = GetParam();
    const SharedImage out = flatten(pattern(200, 150), scene.elements());
    const std::string path = std::string(ORVANTA_SOURCE_DIR) + "/tests/render/golden/" + scene.name + ".png";
    // Only the presence of the variable counts, so even an empty value or 0 turns rewriting on.
    if (std::getenv("ORVANTA_UPDATE_GOLDENS")) {
        ASSERT_TRUE(write_png(path, *out));
        // Leaves the test here, so a fresh golden is reported as skipped instead of passing
        // against itself.
        GTEST_SKIP() << "rewrote " << path;
    }
    const auto golden = read_png(path);
    // Must stop the test, since the golden is dereferenced next.
    ASSERT_TRUE(golden) << "missing golden " << path;
    const int diff = max_diff(*out, *golden);
    if (diff > kTolerance) write_png(::testing::TempDir() + scene.name + "_actual.png", *out);
    EXPECT_LE(diff, kTolerance) << scene.name << ": actual written to " << ::testing::TempDir();
}

// Naming tests after scenes gives names such as Scenes/Golden.MatchesLookedAtPicture/rect. By
// default they would be numbered by position, and adding a scene in the middle would shift them.
INSTANTIATE_TEST_SUITE_P(Scenes, Golden, ::testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
