// Text drawing: line breaking, centring and insets shown as equivalences
// between two drawings, the premultiplied blending of glyphs, and the
// glyphs of scripts the text's font lacks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "core/text.h"
#include "fixtures.h"
#include "render/display_form.h"
#include "png_io.h"
#include "support/glyph_reference.h"
#include "support/process.h"

using namespace render_test;

namespace {

struct Buffer {
    std::vector<std::uint8_t> px;
    render::PremulCanvas canvas;
    explicit Buffer(int w = 160, int h = 100) : px(std::size_t(w) * h * 4, 0), canvas{px.data(), w, h, std::size_t(w) * 4} {}
};

struct Box {
    float x0, y0, x1, y1;
};

std::vector<std::uint8_t> draw(const std::string& text, Box b, float thickness = 0, const Fonts& fonts = inter_fonts(),
                               bool bold = false) {
    Buffer buf;
    Style s;
    s.thickness = thickness;
    s.bold = bold;
    render::draw_text(buf.canvas, fonts, b.x0, b.y0, b.x1, b.y1, text, s, 16, {255, 255, 255, 255}, false);
    return buf.px;
}

int diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

bool blank(const std::vector<std::uint8_t>& px) {
    return std::all_of(px.begin(), px.end(), [](std::uint8_t v) { return v == 0; });
}

TEST(Text, FontsLoadFromBytesAndRefuseGarbage) {
    for (const auto& f : inter_fonts()) ASSERT_TRUE(f);
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(render::OutlineFont::from_bytes(junk).ok());
    EXPECT_FALSE(render::OutlineFont::from_bytes({}).ok());
    EXPECT_EQ(render::text_advance(*inter_fonts()[0], "", 16), 0.0f);
    EXPECT_GT(render::text_advance(*inter_fonts()[0], "ab", 16), render::text_advance(*inter_fonts()[0], "a", 16));
}

TEST(Text, LayoutEquivalences) {
    const auto& regular = *inter_fonts()[0];
    const float two = render::text_advance(regular, "alpha beta", 16);
    const float three = render::text_advance(regular, "alpha beta gamma", 16);
    const Box fits_two{20, 10, 20 + (two + three) / 2, 90};
    const float lh = 16 + regular.metrics().line_gap * 16 / (regular.metrics().ascent - regular.metrics().descent);
    // The canvas's wrap rule: words wider than a line are cut, and lines may
    // end after punctuation. Inter lacks Chinese: its advance is the fallback face's.
    const float abcd = render::text_advance(regular, "abcd", 16);
    const float comma = render::text_advance(regular, "alpha,", 16);
    const std::string han = "\u622a\u56fe";  // two characters
    const float two_han = render::text_advance(regular, han, 16);
    ASSERT_GT(two_han, render::text_advance(regular, "ab", 16));
    struct Case {
        const char* what;
        std::string text_a;
        Box a;
        float thick_a;
        std::string text_b;
        Box b;
        float thick_b;
        int tolerance;
    };
    const Case cases[] = {
        {"third word wraps", "alpha beta gamma", fits_two, 0, "alpha beta\ngamma", fits_two, 0, 0},
        {"empty lines keep their height", "one\n\n", {10, 10, 150, 90}, 0, "one", {10, 10 - lh, 150, 90 - lh}, 0, 1},
        {"a word wider than the box is cut where it overflows", "abcdefgh", {40, 10, 40 + abcd + 0.5f, 90}, 0,
         "abcd\nefgh", {40, 10, 40 + abcd + 0.5f, 90}, 0, 0},
        {"a run of Chinese breaks between its characters", han + han + han, {40, 10, 40 + 2 * two_han + 0.5f, 90}, 0,
         han + han + "\n" + han, {40, 10, 40 + 2 * two_han + 0.5f, 90}, 0, 0},
        {"a line may break after punctuation", "alpha,beta", {40, 10, 40 + comma + 0.5f, 90}, 0, "alpha,\nbeta",
         {40, 10, 40 + comma + 0.5f, 90}, 0, 0},
        {"thickness 3 insets by 2", "alpha beta gamma", {10, 10, 110, 70}, 3, "alpha beta gamma", {12, 12, 108, 68}, 0, 0},
        {"box narrower than its inset", "ab cd", {80, 10, 81, 90}, 3, "a\nb\nc\nd", {80, 10, 81, 90}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto a = draw(c.text_a, c.a, c.thick_a), b = draw(c.text_b, c.b, c.thick_b);
        EXPECT_FALSE(blank(a)) << c.what;
        EXPECT_LE(diff(a, b), c.tolerance) << c.what;
    }
    // the wrapped drawing differs from one long line
    EXPECT_NE(draw("alpha beta gamma", fits_two), draw("alpha beta gamma", {0, 10, 160, 90}));
}

TEST(Text, EmptyFontSlotDrawsNothing) {
    Fonts regular_only{inter_fonts()[0], nullptr, nullptr, nullptr};
    EXPECT_TRUE(blank(draw("bold", {0, 0, 160, 100}, 0, regular_only, true)));
    EXPECT_FALSE(blank(draw("plain", {0, 0, 160, 100}, 0, regular_only, false)));
    EXPECT_TRUE(blank(draw("", {0, 0, 160, 100})));
}

// A glyph blends like a shape of the same translucent colour: where it covers
// a pixel fully, text and filled rectangle give the same pixel (within 1).
TEST(Text, TranslucentGlyphMatchesTranslucentShape) {
    const Rgba colours[] = {{0, 64, 128, 128}, {200, 30, 10, 200}, {20, 20, 20, 40}};
    const Image grey = solid(120, 100, {128, 140, 90, 255});
    for (const Rgba& colour : colours) {
        Style text;
        text.line = colour;
        text.thickness = 0;
        text.font_pt = 70;
        text.bold = true;
        const Element glyph = make(shape::Text{"I"}, {0, 0}, {120, 100}, text);
        Style fill;
        fill.fill = colour;
        fill.thickness = 0;
        const SharedImage as_text = flatten(grey, {glyph});
        const SharedImage as_rect = flatten(grey, {make(shape::Rect{}, {-10, -10}, {130, 110}, fill)});
        Element white = glyph;
        white.style.line = {255, 255, 255, 255};
        const SharedImage coverage = flatten(solid(120, 100, {0, 0, 0, 255}), {white});
        int full = 0;
        for (std::size_t i = 0; i < coverage->pixels.size(); i += 4) {
            if (coverage->pixels[i] != 255) continue;
            ++full;
            for (int c = 0; c < 4; ++c)
                ASSERT_LE(std::abs(int(as_text->pixels[i + c]) - int(as_rect->pixels[i + c])), 1)
                    << "pixel " << i / 4 << " channel " << c;
        }
        EXPECT_GT(full, 300);
    }
}

// Chinese, Japanese and Korean, which the text's font (Inter) lacks, are
// drawn from the face the system's configuration names for each character,
// as the canvas draws them: every glyph has the ink of that face's glyph
// rasterised by FreeType alone, and the whole annotation the ink of all of
// them. A missing glyph would draw the font's empty box, the same for all.
TEST(TextScripts, CharactersTheFontLacksComeFromTheSystemsFallbackFace) {
    // 截图テスト한국어 and an emoji, which lies beyond the basic plane.
    const std::u32string chars = U"\u622a\u56fe\u30c6\u30b9\u30c8\ud55c\uad6d\uc5b4\U0001F600";
    constexpr float kPx = 72;
    Style st;
    st.thickness = 0;
    st.font_pt = kPx * 72 / 96;
    st.line = {255, 255, 255, 255};
    const Image black = solid(640, 160, {0, 0, 0, 255});
    double all = 0;
    for (char32_t c : chars) {
        std::string one;
        text::append_utf8(one, c);
        SCOPED_TRACE(one);
        const auto face = testsupport::face_holding(c);
        ASSERT_TRUE(face);
        const auto want = testsupport::reference_ink(*face, c, kPx);
        ASSERT_TRUE(want) << face->path;
        const SharedImage got = flatten(black, {make(shape::Text{one}, {0, 0}, {640, 160}, st)});
        const testsupport::Ink ink = testsupport::ink_of(got->pixels.data(), got->width, got->height);
        EXPECT_NEAR(ink.coverage, want->coverage, want->coverage * 0.03);
        EXPECT_NEAR(ink.width, want->width, 2);
        EXPECT_NEAR(ink.height, want->height, 2);
        all += want->coverage;
    }
    // The annotation as typed, spaces between the scripts, on one line.
    const SharedImage got = flatten(black, {make(shape::Text{"\u622a\u56fe \u30c6\u30b9\u30c8 \ud55c\uad6d\uc5b4 \U0001F600"},
                                                 {0, 0}, {640, 160}, st)});
    const testsupport::Ink ink = testsupport::ink_of(got->pixels.data(), got->width, got->height);
    EXPECT_NEAR(ink.coverage, all, all * 0.03);
    EXPECT_LE(ink.height, 80);
}

// An Arabic annotation is drawn right to left with its letters joined: an
// Arabic reader (tesseract) reads the saved picture's words back. In
// logical order and isolated forms it reads neither word.
TEST(TextScripts, ArabicIsDrawnRightToLeftAndJoined) {
    const std::string words[] = {"\u0645\u0631\u062d\u0628\u0627", "\u0628\u0627\u0644\u0639\u0627\u0644\u0645"};
    Style st;
    st.thickness = 0;
    st.font_pt = 48;
    st.line = {0, 0, 0, 255};
    const Image white = solid(900, 200, {255, 255, 255, 255});
    const SharedImage got = flatten(white, {make(shape::Text{words[0] + " " + words[1]}, {0, 0}, {900, 200}, st)});
    const std::string dir = ::testing::TempDir();
    const std::string png = dir + "/arabic-annotation-" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(render_test::write_png(png, *got));
    testsupport::Env env = testsupport::current_env();
    env["OMP_THREAD_LIMIT"] = "1";  // beside other tests its own threads only slow it down
    const auto r = testsupport::run_command({"tesseract", png, "-", "-l", "ara", "--psm", "7"}, env, 60.0);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& w : words) EXPECT_NE(r.out.find(w), std::string::npos) << "read: " << r.out;
    std::remove(png.c_str());
}

// A long paragraph with one Hebrew word, wrapped into many lines and drawn
// with its five shadow passes: its lines are reordered once, each read once,
// not its whole paragraph again for every line and every pass.
TEST(TextScripts, ALongRightToLeftParagraphIsReadOnce) {
    std::string text = "\u05E9\u05DC\u05D5\u05DD ";
    while (text.size() < 30000) text += "quick brown fox ";
    Buffer buf(400, 300);
    Style s;
    s.thickness = 0;
    const std::uint64_t before = render::bidi_code_points();
    render::draw_text(buf.canvas, inter_fonts(), 0, 0, 400, 300, text, s, 16, {255, 255, 255, 255}, true);
    const std::uint64_t read = render::bidi_code_points() - before;
    EXPECT_GT(read, 0u);
    EXPECT_LE(read, 2 * text::scalar_count(text)) << "code points handed to the bidi algorithm";
}

}  // namespace
