// The Hide tool's masks: their blocks and blur grow with the box, so that
// OCR reads nothing of a line as tall as the box; a style that does not grow
// uses its amount as it is.

#include <gtest/gtest.h>

#include "secret_line.h"

using namespace render_test;

namespace {

Style hide_style(Obfuscation kind) {
    Style s = style_of(editor::default_styles(), Tool::Obfuscate);
    s.obfuscation = kind;
    return s;
}

TEST(Hide, DefaultMasksLeaveNothingOfALineAsTallAsTheBox) {
    for (const float px : {28.f, 48.f}) {
        const SecretLine line = secret_line(px);
        const std::string plain = ocr_text(line.picture);
        ASSERT_TRUE(shows_secret(plain)) << px << " px, unmasked: " << plain;
        // The box as tall as the text's size, centred on its letters.
        const float cy = float(line.ink.y0 + line.ink.y1) / 2;
        const geom::PointF a{float(line.ink.x0 - 4), cy - px / 2}, b{float(line.ink.x1 + 4), cy + px / 2};
        for (const Obfuscation kind : {Obfuscation::Pixelize, Obfuscation::Blur}) {
            const std::string masked = ocr_text(*flatten(line.picture, {make(shape::Obfuscate{}, a, b, hide_style(kind))}));
            EXPECT_FALSE(shows_secret(masked)) << px << " px, " << (kind == Obfuscation::Blur ? "blur" : "pixelize")
                                               << ", read: " << masked;
        }
    }
}

TEST(Hide, AmountGrowsWithTheBoxOnlyWhenTheStyleSaysSo) {
    struct Case {
        Obfuscation kind;
        std::uint32_t pixel, blur;
        bool grows;
        std::uint32_t side, amount;
    };
    const Case cases[] = {
        {Obfuscation::Pixelize, 5, 3, true, 28, 19},   // two thirds, rounded up
        {Obfuscation::Pixelize, 5, 3, true, 30, 20},
        {Obfuscation::Pixelize, 5, 3, true, 6, 5},     // never below the style's own amount
        {Obfuscation::Pixelize, 40, 3, true, 48, 40},
        {Obfuscation::Blur, 5, 3, true, 48, 32},
        {Obfuscation::Blur, 5, 3, true, 4000000000u, 2666666667u},
        {Obfuscation::Blur, 5, 3, true, 0, 3},
        {Obfuscation::Pixelize, 5, 3, false, 48, 5},   // a style that does not grow: as set
        {Obfuscation::Blur, 5, 3, false, 48, 3},
    };
    for (const Case& c : cases) {
        Style s;
        s.obfuscation = c.kind;
        s.pixel_size = c.pixel;
        s.blur_radius = c.blur;
        s.grow_with_box = c.grows;
        EXPECT_EQ(render::obfuscation_amount(s, c.side), c.amount)
            << int(c.kind) << " " << c.pixel << "/" << c.blur << " grows " << c.grows << " side " << c.side;
    }
    EXPECT_TRUE(style_of(editor::default_styles(), Tool::Obfuscate).grow_with_box);

    // The renderer takes the grown amount: a growing mask of a 60 x 28 box is
    // the same as one picked at 19, a blur as two.
    Image noise(80, 40);
    for (std::size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = std::uint8_t(i * 7919 % 251);
    for (const Obfuscation kind : {Obfuscation::Pixelize, Obfuscation::Blur}) {
        Style picked = hide_style(kind);
        picked.grow_with_box = false;
        picked.pixel_size = picked.blur_radius = 19;
        const auto grown = flatten(noise, {make(shape::Obfuscate{}, {10, 6}, {70, 34}, hide_style(kind))});
        std::vector<Element> passes{make(shape::Obfuscate{}, {10, 6}, {70, 34}, picked)};
        if (kind == Obfuscation::Blur) passes.push_back(passes[0]);
        const auto same = flatten(noise, passes);
        EXPECT_EQ(max_diff(*grown, *same), 0) << int(kind);
        EXPECT_GT(max_diff(*grown, noise), 0) << int(kind);
    }
}

}  // namespace
