// The canvas text ladder without a window: which rung draws a size, how code
// points are added from faces and the system's fallback fonts, and the
// bounds that keep the atlas finite.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/text.h"
#include "gui/gui.h"
#include "gui/painter.h"
#include "gui/text_ladder.h"
#include "render/fallback_faces.h"
#include "render/font.h"
#include "render/render.h"
#include "resources/resources.h"
#include "support/glyph_reference.h"

namespace {

gui::FaceSource inter() {
    auto bytes = resources::find("Inter-Regular.otf");
    return gui::FaceSource{{bytes.data(), bytes.size()}, 0};
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) s += char(c);
    else if (c < 0x800) s += char(0xc0 | (c >> 6)), s += char(0x80 | (c & 0x3f));
    else s += char(0xe0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3f)), s += char(0x80 | (c & 0x3f));
    return s;
}

class Ladder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(inter().bytes.empty());
        ladder.set_faces(gui::CanvasFamily::Proportional, {inter()});
        ladder.set_faces(gui::CanvasFamily::Bold, {inter()});
    }
    gui::TextLadder ladder{4096};
};

TEST_F(Ladder, SizesDrawFromTheNearestLargerRung) {
    EXPECT_EQ(ladder.pick(gui::CanvasFamily::Proportional, 12), nullptr);  // nothing before a build
    ASSERT_TRUE(ladder.build());
    ASSERT_EQ(ladder.rungs_built(), int(gui::TextLadder::kRungs.size()));
    struct Case {
        float pixels, rung;
    } cases[] = {
        {1, 9}, {9, 9}, {9.01f, 13}, {14.7f, 18}, {100, 100}, {139, 140},
        {140, 140}, {56000 * 96 / 72.0f, 140},  // larger than every rung: the largest, scaled up
    };
    for (const Case& c : cases) {
        for (auto fam : {gui::CanvasFamily::Proportional, gui::CanvasFamily::Bold}) {
            const ImFont* f = ladder.pick(fam, c.pixels);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->FontSize, c.rung) << c.pixels;
        }
    }
}

TEST_F(Ladder, MissingCodePointsComeFromFacesOrFallbacksAndAreAskedForOnce) {
    ASSERT_TRUE(ladder.build());
    const char32_t e_acute = 0xe9, alef = 0x5d0, unassigned = 0x0378;
    EXPECT_TRUE(ladder.has_glyph('a'));
    EXPECT_FALSE(ladder.has_glyph(e_acute));  // not in the first set
    EXPECT_FALSE(ladder.want("plain ascii"));
    EXPECT_FALSE(ladder.needs_build());
    EXPECT_TRUE(ladder.want("H" + utf8(e_acute) + " w" + utf8(0xf6) + "rld"));
    EXPECT_TRUE(ladder.needs_build());
    ASSERT_TRUE(ladder.build());
    EXPECT_TRUE(ladder.has_glyph(e_acute));
    EXPECT_TRUE(ladder.has_glyph(0xf6));
    EXPECT_EQ(ladder.fallback_count(), 0u);  // the face has them

    // Hebrew is not in Inter: a system font that has it is found and used.
    EXPECT_TRUE(ladder.want(utf8(alef) + utf8(unassigned)));
    ASSERT_TRUE(ladder.build());
    EXPECT_TRUE(ladder.has_glyph(alef));
    EXPECT_GE(ladder.fallback_count(), 1u);
    // A code point no font has is drawn as the fallback glyph and never asked for again.
    EXPECT_FALSE(ladder.has_glyph(unassigned));
    EXPECT_FALSE(ladder.want(utf8(unassigned) + utf8(alef)));
    EXPECT_FALSE(ladder.needs_build());
    // Beyond the basic plane the atlas holds nothing: no rebuild either.
    EXPECT_FALSE(ladder.want("\xF0\x9F\x98\x80"));
}

TEST(LadderBounds, AtlasStaysWithinItsSideByDroppingTheLargestRungs) {
    gui::TextLadder small(512);
    small.set_faces(gui::CanvasFamily::Proportional, {inter()});
    small.set_faces(gui::CanvasFamily::Bold, {inter()});
    std::string latin;
    for (char32_t c = 0xa0; c < 0x250; ++c) latin += utf8(c);
    small.want(latin);
    ASSERT_TRUE(small.build());
    EXPECT_LT(small.rungs_built(), int(gui::TextLadder::kRungs.size()));
    EXPECT_GE(small.rungs_built(), 1);
    EXPECT_LE(small.atlas()->TexWidth, 512);
    EXPECT_LE(small.atlas()->TexHeight, 512);
    // The largest rung left serves every larger size.
    const ImFont* f = small.pick(gui::CanvasFamily::Bold, 1000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontSize, gui::TextLadder::kRungs[std::size_t(small.rungs_built() - 1)]);
}

TEST(LadderBounds, CodePointsAddedOnDemandAreCapped) {
    gui::TextLadder ladder(4096);
    std::string cjk;
    for (char32_t c = 0x4e00; c < 0x4e00 + 6000; ++c) cjk += utf8(c);
    EXPECT_TRUE(ladder.want(cjk));
    std::string more;
    for (char32_t c = 0xac00; c < 0xac00 + 10; ++c) more += utf8(c);
    EXPECT_FALSE(ladder.want(more));  // past the cap nothing more is taken
}

std::vector<std::uint8_t> dejavu_sans() {
    // The renderer's regular text font here (from scripts/setup); it lacks Chinese, Japanese and Korean.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the canvas shows and what the renderer saves break a text into the
// same lines, at every zoom: the same faces (the fallback list's for the
// scripts the font lacks), the same advances and the same rule. The canvas
// draws a zoomed text from the nearest larger rung, scaled.
TEST(ScreenAndPicture, BreakTextsIntoTheSameLinesAtEveryZoom) {
    const std::vector<std::uint8_t> face = dejavu_sans();
    ASSERT_FALSE(face.empty());
    auto font = render::OutlineFont::from_bytes(face);
    ASSERT_TRUE(font);
    gui::TextLadder ladder(4096);
    ladder.set_faces(gui::CanvasFamily::Proportional, {{{face.data(), face.size()}, 0}});
    ladder.set_faces(gui::CanvasFamily::Bold, {{{face.data(), face.size()}, 0}});
    std::string chinese;
    for (int i = 0; i < 6; ++i) chinese += "截图工具把注释画进图片里，保存的文件和屏幕上看到的一样。";
    const std::string texts[] = {
        chinese,
        "截图 テスト 한국어 截图 テスト 한국어 截图 テスト 한국어 截图 テスト 한국어",
        "スクリーンショットの注釈は保存した画像でも同じ行で折り返されます。한국어 문장도 같은 곳에서 줄이 바뀝니다.",
        "The quick brown fox, jumps; over the lazy dog! Again? \"Yes\" and once more with feeling.",
        "Orvanta 截图工具 supports 한국어 and テスト, wrapping\nafter a line feed too",
    };
    for (const std::string& t : texts) ladder.want(t);
    ASSERT_TRUE(ladder.build());
    constexpr float kPx = 24, kAvailable = 231;
    for (const std::string& t : texts) {
        const std::vector<render::TextLine> saved = render::text_lines(*font.value(), t, kPx, kAvailable);
        for (float zoom : {0.45f, 1.0f, 1.6f, 3.0f}) {
            SCOPED_TRACE(t.substr(0, 24) + " at zoom " + std::to_string(zoom));
            const float size = kPx * zoom;
            const gui::TextLayout shown = gui::lay_out_text_centred(ladder.pick(gui::CanvasFamily::Proportional, size), size,
                                                                    {2000, 2000}, kAvailable * zoom, t);
            ASSERT_EQ(shown.lines.size(), saved.size());
            for (std::size_t i = 0; i < saved.size(); ++i) {
                EXPECT_EQ(shown.lines[i].begin, saved[i].begin) << "line " << i;
                EXPECT_EQ(shown.lines[i].end, saved[i].end) << "line " << i;
            }
        }
    }
    EXPECT_GE(render::text_lines(*font.value(), chinese, kPx, kAvailable).size(), 12u);
}

// A character no face has (unassigned, or of a private plane no font
// fills) is drawn in the saved picture as the text font's missing glyph:
// the canvas measures it as that glyph too, above and within the basic
// plane alike, so its lines break where the file's do and are as wide.
TEST(ScreenAndPicture, CharactersNoFaceHasMeasureAsTheFontsMissingGlyph) {
    const std::vector<std::uint8_t> face = dejavu_sans();
    ASSERT_FALSE(face.empty());
    auto font = render::OutlineFont::from_bytes(face);
    ASSERT_TRUE(font);
    const char32_t missing[] = {0x10FFFD, 0x3FFFD, 0x0378, 0x2FE0};
    std::string boxes;
    for (char32_t c : missing) {
        ASSERT_FALSE(render::fallback_faces().face_for(c)) << std::hex << std::uint32_t(c) << " has a face here";
        text::append_utf8(boxes, c);
    }
    std::string fourteen;
    for (int i = 0; i < 14; ++i) text::append_utf8(fourteen, 0x10FFFD);
    const std::string texts[] = {
        "ok " + fourteen + " end",
        "Greek " + boxes + boxes + " words and " + boxes + " wrapping " + boxes + boxes + boxes + " on",
    };
    gui::TextLadder ladder(4096);
    ladder.set_faces(gui::CanvasFamily::Proportional, {{{face.data(), face.size()}, 0}});
    ladder.set_faces(gui::CanvasFamily::Bold, {{{face.data(), face.size()}, 0}});
    for (const std::string& t : texts) ladder.want(t);
    ASSERT_TRUE(ladder.build());
    constexpr float kPx = 24, kAvailable = 231;
    for (float zoom : {0.45f, 1.0f, 3.0f}) {
        const float size = kPx * zoom;
        const ImFont* f = ladder.pick(gui::CanvasFamily::Proportional, size);
        const auto shown_width = [&](const std::string& t) {
            const gui::TextLayout l = gui::lay_out_text_centred(f, size, {2000, 2000}, 1e6f, t);
            return (l.caret(t.size()).x - l.caret(0).x) / zoom;
        };
        EXPECT_NEAR(shown_width(boxes), render::text_advance(*font.value(), boxes, kPx), 0.05f) << "at zoom " << zoom;
        for (const std::string& t : texts) {
            SCOPED_TRACE("text " + std::to_string(&t - texts) + " at zoom " + std::to_string(zoom));
            const std::vector<render::TextLine> saved = render::text_lines(*font.value(), t, kPx, kAvailable);
            const gui::TextLayout shown = gui::lay_out_text_centred(f, size, {2000, 2000}, kAvailable * zoom, t);
            ASSERT_EQ(shown.lines.size(), saved.size());
            for (std::size_t i = 0; i < saved.size(); ++i) {
                EXPECT_EQ(shown.lines[i].begin, saved[i].begin) << "line " << i;
                EXPECT_EQ(shown.lines[i].end, saved[i].end) << "line " << i;
            }
        }
    }
    EXPECT_EQ(render::text_lines(*font.value(), texts[0], kPx, kAvailable).size(), 2u);
}

// The glyph tables, cut after a font's last glyph but the replacement
// character, find and measure every character as the whole ones did.
TEST(ShrunkAtlas, FindsAndMeasuresAsBefore) {
    ImFontAtlas atlas;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    // A face with the replacement character (Inter lacks it), from scripts/setup.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<std::uint8_t> face((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(face.empty());
    static const ImWchar ranges[] = {0x20, 0x7e, 0xe9, 0xe9, 0xfffd, 0xfffd, 0};
    ImFont* f = atlas.AddFontFromMemoryTTF(face.data(), int(face.size()), 16.f, &cfg, ranges);
    ASSERT_TRUE(atlas.Build());
    ASSERT_EQ(f->FallbackGlyph->Codepoint, 0xfffdu);
    const char32_t probes[] = {'A', 0x7e, 0x7f, 0xe9, 0xea, 0x4e00, 0xfffc, 0xfffd, 0xffff};
    const std::string text = "A" + utf8(0xe9) + utf8(0x4e00) + utf8(0xfffd) + "~";
    std::vector<const ImFontGlyph*> found;
    std::vector<float> advances;
    for (char32_t c : probes) {
        found.push_back(f->FindGlyph(ImWchar(c)));
        advances.push_back(f->GetCharAdvance(ImWchar(c)));
    }
    const ImVec2 size = f->CalcTextSizeA(16.f, 1e6f, 0.f, text.c_str());

    gui::shrink_built_atlas(&atlas);
    EXPECT_EQ(f->IndexLookup.Size, 0xea);
    EXPECT_EQ(f->IndexAdvanceX.Size, 0xea);
    for (std::size_t i = 0; i < std::size(probes); ++i) {
        EXPECT_EQ(f->FindGlyph(ImWchar(probes[i])), found[i]) << std::hex << std::uint32_t(probes[i]);
        EXPECT_EQ(f->GetCharAdvance(ImWchar(probes[i])), advances[i]) << std::hex << std::uint32_t(probes[i]);
    }
    const ImVec2 after = f->CalcTextSizeA(16.f, 1e6f, 0.f, text.c_str());
    EXPECT_EQ(after.x, size.x);
    EXPECT_EQ(after.y, size.y);
}

// A character above U+FFFF, which the atlas cannot hold, is drawn from a
// face that has it: the program's faces lack the emoji, so it comes from
// the system's fallback, the glyph fc-match names rasterised alone, not the
// replacement character's. A code point no face has gives none.
TEST(WideGlyphs, ComeFromAFaceHoldingThem) {
    constexpr char32_t kSmile = 0x1F600;
    constexpr float kPx = 72;
    const gui::FaceSource faces[] = {inter()};
    const auto got = gui::rasterise_wide_glyph(faces, kSmile, kPx);
    ASSERT_TRUE(got);
    const auto face = testsupport::face_holding(kSmile);
    ASSERT_TRUE(face);
    const auto want = testsupport::reference_ink(*face, kSmile, kPx);
    ASSERT_TRUE(want);
    double coverage = 0;
    for (std::uint8_t v : got->coverage) coverage += v / 255.0;
    EXPECT_NEAR(coverage, want->coverage, want->coverage * 0.03);
    EXPECT_NEAR(got->width, want->width, 2);
    EXPECT_NEAR(got->height, want->height, 2);
    EXPECT_GT(got->glyph.advance, 0.5f * kPx);
    const auto missing = testsupport::reference_ink(*face, 0xFFFD, kPx);
    if (missing) EXPECT_GT(std::fabs(coverage - missing->coverage), want->coverage * 0.1) << "drew the replacement";
    EXPECT_FALSE(gui::rasterise_wide_glyph(faces, 0x10FFFD, kPx));  // private use: no face
}

}  // namespace
