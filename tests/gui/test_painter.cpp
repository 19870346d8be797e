// The painter's additions, on the toolkit's own draw lists without a window:
// the geometry they emit is read back from the vertex buffer.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "core/text.h"
#include "gui/painter.h"
#include "gui/shown_text.h"
#include "render/display_form.h"
#include "render/line_break.h"

namespace {

// A toolkit context with its default font and one frame open.
class Painter : public ::testing::Test {
protected:
    void SetUp() override {
        m_ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGui::GetStyle().AntiAliasedFill = false;
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetStyle().AntiAliasedLinesUseTex = false;
        ImGui::NewFrame();
        dl = ImGui::GetForegroundDrawList();
        base = dl->VtxBuffer.Size;
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext(m_ctx);
    }
    int emitted() const { return dl->VtxBuffer.Size - base; }
    const ImDrawVert& vtx(int i) const { return dl->VtxBuffer[base + i]; }

    ImDrawList* dl = nullptr;
    int base = 0;

private:
    ImGuiContext* m_ctx = nullptr;
};

constexpr std::uint32_t kRed = IM_COL32(255, 0, 0, 255);

TEST_F(Painter, EllipsePointsLieOnTheEllipseWithBoundedCount) {
    struct Case {
        geom::Vec2 radii;
    } cases[] = {{{40, 10}}, {{3, 30}}, {{60000, 2000}}, {{0.2f, 0.2f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.radii.x) + " x " + std::to_string(c.radii.y));
        dl->_ResetForNewFrame();
        dl->PushClipRectFullScreen();
        base = dl->VtxBuffer.Size;
        const geom::Vec2 centre{400, 300};
        gui::add_ellipse_filled(dl, centre, c.radii, kRed);
        const int n = gui::ellipse_segments(c.radii);
        EXPECT_EQ(emitted(), n);
        EXPECT_LE(n, 512);
        for (int i = 0; i < emitted(); ++i) {
            const float u = (vtx(i).pos.x - centre.x) / c.radii.x, v = (vtx(i).pos.y - centre.y) / c.radii.y;
            EXPECT_NEAR(u * u + v * v, 1.0f, 1e-3f);
        }
    }
    // A large ellipse follows its curve closely enough that no flat side shows.
    EXPECT_GT(gui::ellipse_segments({300, 300}), 60);
}

TEST_F(Painter, EllipseOutlineStaysWithinItsWidthOfTheCurve) {
    const geom::Vec2 centre{300, 200}, radii{120, 50};
    gui::add_ellipse(dl, centre, radii, kRed, 4.0f);
    ASSERT_GT(emitted(), 0);
    for (int i = 0; i < emitted(); ++i) {
        // Distance from the curve, measured along the ray from the centre.
        const float dx = vtx(i).pos.x - centre.x, dy = vtx(i).pos.y - centre.y;
        const float k = 1.0f / std::sqrt((dx * dx) / (radii.x * radii.x) + (dy * dy) / (radii.y * radii.y));
        const float off = (1 - k) * std::sqrt(dx * dx + dy * dy);
        EXPECT_LE(std::fabs(off), 3.5f) << i;  // the ray meets a flat part slanted
    }
}

// 100 × 50 from the top-left corner, dashes 4 and gaps 4: 13 dashes along the
// top, the pattern going on round the corners: 6 down the right side, 13 along
// the bottom and 7 up the left side (the first of them the rest of a dash).
TEST_F(Painter, DashPatternRunsOnAcrossCorners) {
    const geom::Vec2 box[] = {{100, 100}, {200, 100}, {200, 150}, {100, 150}};
    gui::add_dashed_closed_path(dl, box, kRed, 1.0f, 4.0f, 4.0f);
    EXPECT_EQ(emitted(), 39 * 4);
    // The first dash lies on the top edge, from the corner to 4 points right.
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 4; ++i) lo = std::min(lo, vtx(i).pos.x), hi = std::max(hi, vtx(i).pos.x);
    EXPECT_NEAR(lo, 100.0f, 1.0f);
    EXPECT_NEAR(hi, 104.0f, 1.0f);
}

TEST_F(Painter, DashesOutsideTheClipAreNotEmitted) {
    // A selection frame round a huge element at high zoom: only what shows costs.
    const geom::Vec2 box[] = {{-30000, -30000}, {30000, -30000}, {30000, 300}, {-30000, 300}};
    gui::add_dashed_closed_path(dl, box, kRed, 1.0f, 4.0f, 3.0f);
    EXPECT_GT(emitted(), 0);
    EXPECT_LT(emitted(), 4 * (800 / 7 + 2) * 2);
}

TEST_F(Painter, SoftShadowCostsTheSameAtAnySizeAndFadesOut) {
    const std::uint32_t black = IM_COL32(0, 0, 0, 150);
    gui::add_soft_shadow(dl, {100, 100}, {140, 130}, 6, black, 70);
    const int small_vtx = emitted(), small_idx = dl->IdxBuffer.Size;
    ASSERT_GT(small_vtx, 0);
    dl->_ResetForNewFrame();
    dl->PushClipRectFullScreen();
    base = dl->VtxBuffer.Size;
    gui::add_soft_shadow(dl, {0, 0}, {60000, 40000}, 6, black, 70);
    EXPECT_EQ(emitted(), small_vtx);
    EXPECT_EQ(dl->IdxBuffer.Size, small_idx);
    // Solid in the middle, transparent at blur/2 outside the rectangle.
    EXPECT_EQ(vtx(0).col, black);
    float min_x = 1e9f;
    for (int i = 0; i < emitted(); ++i) {
        min_x = std::min(min_x, vtx(i).pos.x);
        if (vtx(i).pos.x < -34.9f) { EXPECT_EQ(vtx(i).col >> IM_COL32_A_SHIFT, 0u); }
    }
    EXPECT_NEAR(min_x, -35.0f, 0.01f);
}

// Glyph quads of the vertices emitted by one call, grouped into lines by y.
struct Extent {
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
};

TEST_F(Painter, TextLinesAreEachCentredAndTheBlockToo) {
    const ImFont* font = ImGui::GetFont();
    const float size = 13.0f;
    const geom::Vec2 centre{400, 300};
    const geom::Vec2 block = gui::add_text_centred(dl, font, size, centre, 1000, kRed, "ab\nabcdefgh");
    EXPECT_FLOAT_EQ(block.y, 2 * size);
    Extent lines[2];
    for (int i = 0; i < emitted(); ++i) {
        const ImVec2 p = vtx(i).pos;
        Extent& e = lines[p.y < centre.y - 0.5f ? 0 : 1];
        // Quads of a line start at its top; a glyph may start below it.
        e.x0 = std::min(e.x0, p.x), e.x1 = std::max(e.x1, p.x), e.y0 = std::min(e.y0, p.y), e.y1 = std::max(e.y1, p.y);
    }
    for (const Extent& e : lines) EXPECT_NEAR((e.x0 + e.x1) / 2, centre.x, 1.5f);
    EXPECT_GT(lines[1].x1 - lines[1].x0, 3 * (lines[0].x1 - lines[0].x0));
    EXPECT_GE(lines[0].y0, centre.y - size - 0.01f);
    EXPECT_LE(lines[1].y1, centre.y + size + 1.5f);  // this font draws a pixel low
}

TEST_F(Painter, TextWrapsAtWordsToTheWidth) {
    const ImFont* font = ImGui::GetFont();
    const float w = font->CalcTextSizeA(13, FLT_MAX, 0, "aaa bbb").x;
    const float word = font->CalcTextSizeA(13, FLT_MAX, 0, "aaa").x;
    struct Case {
        const char* text;
        float wrap;
        int lines;
    } cases[] = {
        {"aaa bbb ccc", w + 0.5f, 2},
        {"aaa bbb ccc", 1e6f, 1},
        {"aaa bbb ccc", word + 0.5f, 3},  // one word a line
        {"aaaaaaaaaaaaaaaaaaaa", 1.0f, 20},  // a word wider than the line breaks between glyphs
        {"x\n", 1e6f, 2},               // a final line break opens an empty line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const geom::Vec2 b = gui::add_text_centred(dl, font, 13, {400, 300}, c.wrap, kRed, c.text);
        EXPECT_FLOAT_EQ(b.y, 13.0f * float(c.lines));
    }
}

// The wrap rule the canvas and the renderer share cuts every line where the
// toolkit's own word wrap, which the canvas drew with before, cuts it: the
// screen keeps breaking its texts as it did.
TEST_F(Painter, SharedWrapRuleCutsWhereTheToolkitCuts) {
    const ImFont* font = ImGui::GetFont();
    const char* pieces[] = {"a", "bb", "wide", " ", "  ", ".", ",", ";", "!", "?", "\"", "\t", "\r",
                            "\xc3\xa9", "\xe6\x88\xaa", "\xe3\x80\x80", "\xf0\x9f\x98\x80", "x"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> piece(0, int(std::size(pieces)) - 1), count(0, 30);
    std::uniform_real_distribution<float> wrap(1, 160);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int n = count(rng); n > 0; --n) text += pieces[piece(rng)];
        const float scale = round % 2 ? 1.0f : 1.7f;
        const float w = wrap(rng);
        const char* toolkit = font->CalcWordWrapPositionA(scale, text.data(), text.data() + text.size(), w);
        const std::size_t shared = render::wrap_point(text, 0, text.size(), w / scale, [&](char32_t c) {
            return font->GetCharAdvance(ImWchar(c <= 0xffff ? c : 0xfffd));
        });
        ASSERT_EQ(shared, std::size_t(toolkit - text.data())) << '"' << text << "\" at " << w << " x" << scale;
    }
}

TEST_F(Painter, ItalicShearsGlyphsAboutTheirBaseline) {
    const ImFont* font = ImGui::GetFont();
    gui::add_text_centred(dl, font, 13, {400, 300}, 1e6f, kRed, "H");
    const int n = emitted();
    ASSERT_EQ(n, 4);
    std::vector<ImVec2> upright;
    for (int i = 0; i < n; ++i) upright.push_back(vtx(i).pos);
    base = dl->VtxBuffer.Size;
    gui::add_text_centred(dl, font, 13, {400, 300}, 1e6f, kRed, "H", gui::Slant::Italic);
    ASSERT_EQ(emitted(), 4);
    const float baseline = 300 - 6.5f + font->Ascent * 13 / font->FontSize;
    for (int i = 0; i < n; ++i) {
        EXPECT_FLOAT_EQ(vtx(i).pos.y, upright[std::size_t(i)].y);
        EXPECT_NEAR(vtx(i).pos.x - upright[std::size_t(i)].x, gui::kItalicShear * (baseline - vtx(i).pos.y), 1e-3f);
    }
}

TEST_F(Painter, LongTextEmitsOnlyTheLinesInsideTheClip) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "word ";  // 100 000 characters
    const geom::Vec2 b = gui::add_text_centred(dl, ImGui::GetFont(), 13, {400, 300}, 200, kRed, text);
    EXPECT_GT(b.y, 600.0f * 10);
    // About 46 visible lines of some 30 glyphs each.
    EXPECT_LT(emitted(), 4 * 60 * 40);
    EXPECT_GT(emitted(), 4 * 30 * 20);
}

// A long text with one Hebrew word on its first line, painted pass after
// pass as the canvas paints a shadowed Text: its rows are kept under the
// text once, not once per row, and made once, each row read once; the next
// passes and frames make none.
TEST_F(Painter, ALongRightToLeftTextKeepsItsRowsInOneEntry) {
    std::string text = "\u05E9\u05DC\u05D5\u05DD ";
    while (text.size() < 100000) text += "the quick brown fox jumps ";
    const std::size_t kept = gui::shown_kept();
    const std::uint64_t read = render::bidi_code_points();
    (void)gui::add_text_centred(dl, ImGui::GetFont(), 13, {400, 300}, 300, kRed, text);
    EXPECT_EQ(gui::shown_kept(), kept + 1) << "entries kept for one text";
    EXPECT_LE(render::bidi_code_points() - read, 2 * text::scalar_count(text)) << "code points read";
    const std::uint64_t first = render::bidi_code_points();
    for (int pass = 0; pass < 6; ++pass)
        (void)gui::add_text_centred(dl, ImGui::GetFont(), 13, {400.f + float(pass), 300}, 300, kRed, text);
    EXPECT_EQ(gui::shown_kept(), kept + 1);
    EXPECT_EQ(render::bidi_code_points(), first) << "rows made again";
    // Another width, as a zoom gives, and back: the rows of both stay.
    (void)gui::add_text_centred(dl, ImGui::GetFont(), 13, {400, 300}, 200, kRed, text);
    const std::uint64_t both = render::bidi_code_points();
    (void)gui::add_text_centred(dl, ImGui::GetFont(), 13, {400, 300}, 300, kRed, text);
    (void)gui::add_text_centred(dl, ImGui::GetFont(), 13, {400, 300}, 200, kRed, text);
    EXPECT_EQ(render::bidi_code_points(), both) << "rows of one width made again after another";
    EXPECT_EQ(gui::shown_kept(), kept + 1);
}

// The caret and the pointer land where add_text_centred paints the letters:
// the marks of the canvas's open text box rely on it.
TEST_F(Painter, TextLayoutCaretFollowsThePaintedLetters) {
    const ImFont* font = ImGui::GetFont();
    const float size = 13.0f;
    const geom::Vec2 centre{400, 300};
    const float word = font->CalcTextSizeA(size, FLT_MAX, 0, "aaa").x;
    const std::string text = "ab\nabcdefgh aaa aaa";
    const float wrap = font->CalcTextSizeA(size, FLT_MAX, 0, "abcdefgh").x + word / 2;
    gui::add_text_centred(dl, font, size, centre, wrap, kRed, text);
    const gui::TextLayout lay = gui::lay_out_text_centred(font, size, centre, wrap, text);
    ASSERT_EQ(lay.lines.size(), 3u);  // "ab", "abcdefgh", "aaa aaa"
    EXPECT_FLOAT_EQ(lay.lines[0].y, centre.y - 1.5f * size);
    // Every glyph quad lies on its line, between the carets at the line's ends.
    ASSERT_EQ(emitted() % 4, 0);
    for (int q = 0; q < emitted(); q += 4) {
        const float mid = (vtx(q).pos.y + vtx(q + 2).pos.y) / 2;
        const std::size_t row = std::size_t(std::clamp(int((mid - lay.lines[0].y) / size), 0, 2));
        const gui::TextLine& l = lay.lines[row];
        for (int i = q; i < q + 4; ++i) {
            EXPECT_GE(vtx(i).pos.x, lay.caret(l.begin).x - 1) << i;
            EXPECT_LE(vtx(i).pos.x, lay.caret(l.end).x + 1) << i;
        }
    }
    for (const gui::TextLine& l : lay.lines) EXPECT_NEAR((lay.caret(l.begin).x + lay.caret(l.end).x) / 2, centre.x, 0.01f);
    // A point just right of each caret gives that caret back.
    for (std::size_t o = 0; o <= text.size(); ++o) {
        const geom::Vec2 c = lay.caret(o);
        EXPECT_EQ(lay.offset_at({c.x + 0.4f, c.y + size / 2}), o) << o;
    }
    // Far left, right, above and below: the nearest line's ends.
    EXPECT_EQ(lay.offset_at({0, lay.lines[1].y + 1}), 3u);
    EXPECT_EQ(lay.offset_at({800, lay.lines[1].y + 1}), 11u);
    EXPECT_EQ(lay.offset_at({0, 0}), 0u);
    EXPECT_EQ(lay.offset_at({800, 600}), text.size());
}

TEST_F(Painter, TextLayoutMovesTheCaretByTheLinesShown) {
    const ImFont* font = ImGui::GetFont();
    const float size = 13.0f;
    const float wrap = font->CalcTextSizeA(size, FLT_MAX, 0, "aaaa").x + 3;
    using M = gui::CaretMove;
    struct Case {
        const char* text;
        std::size_t from;
        M move;
        std::size_t to;
    } cases[] = {
        {"ab\nabcd", 5, M::Up, 1},        // above the c: between a and b of the centred shorter line
        {"ab\nabcd", 1, M::Down, 5},      // and back
        {"ab\nabcd", 1, M::Up, 0},        // the first line's Up: the start
        {"ab\nabcd", 5, M::Down, 7},      // the last line's Down: the end
        {"ab\nabcd", 4, M::LineStart, 3},
        {"ab\nabcd", 0, M::LineEnd, 2},   // before the line break
        {"aaaa bbbb", 1, M::LineEnd, 4},   // a wrapped line ends at its last letter
        {"aaaa bbbb", 7, M::LineStart, 5},
        {"aaaa bbbb", 2, M::Down, 7},
        {"x\n", 0, M::Down, 2},           // onto the empty line a final break opens
        {"", 0, M::Up, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.from));
        const gui::TextLayout lay = gui::lay_out_text_centred(font, size, {400, 300}, wrap, c.text);
        EXPECT_EQ(lay.moved(c.from, c.move), c.to);
    }
    // An empty text is one empty line at the centre; a final break puts the
    // caret on a new line, centred.
    const gui::TextLayout none = gui::lay_out_text_centred(font, size, {400, 300}, wrap, "");
    ASSERT_EQ(none.lines.size(), 1u);
    EXPECT_FLOAT_EQ(none.caret(0).x, 400.0f);
    EXPECT_FLOAT_EQ(none.caret(0).y, 300.0f - size / 2);
    const gui::TextLayout broken = gui::lay_out_text_centred(font, size, {400, 300}, wrap, "x\n");
    EXPECT_FLOAT_EQ(broken.caret(2).x, 400.0f);
    EXPECT_FLOAT_EQ(broken.caret(2).y, 300.0f);
}

}  // namespace
