// Right-to-left text through the widget helpers: measured and drawn in its
// display form (joined, in reading order) by every helper, wrapped before it
// is reordered, kept between frames, and the atlas holding its glyphs.

#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "gui/shown_text.h"
#include "render/display_form.h"
#include "resources/resources.h"
#include "support/toolkit_frame.h"
#include "ui/long_text.h"
#include "ui/look.h"

namespace {

// "What do you want to capture?" and "save the picture (PNG) now".
const std::string kQuestion = "\u0645\u0627\u0630\u0627 \u062a\u0631\u064a\u062f \u0623\u0646 \u062a\u0644\u062a\u0642\u0637\u061f";
const std::string kSentence = "\u0627\u062d\u0641\u0638 \u0627\u0644\u0635\u0648\u0631\u0629 (PNG) \u0627\u0644\u0622\u0646";

// Where the glyphs of a draw list lie and which part of the atlas each takes.
struct Glyph {
    float x, y, u, v;
    bool operator==(const Glyph&) const = default;
};

std::vector<Glyph> glyphs(const ImDrawList* dl, int from) {
    std::vector<Glyph> out;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int i = from; i < dl->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        if (v.uv.x != white.x || v.uv.y != white.y) out.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y});
    }
    return out;
}

// The same, placed from the first glyph's corner: a helper puts its text
// at its own offset.
std::vector<Glyph> from_first(std::vector<Glyph> g) {
    if (g.empty()) return g;
    const float x = g.front().x, y = g.front().y;
    for (Glyph& e : g) e.x -= x, e.y -= y;
    return g;
}

class ShownText : public testsupport::ToolkitTest {
protected:
    // The glyphs `body` draws into the window (not the window's own shapes).
    std::vector<Glyph> drawn(const std::function<void()>& body, ImVec2 size = {800, 600}) {
        int from = 0;
        tk->frame({-100, -100}, false, [&] {
            ImGui::SetCursorScreenPos(ImVec2(10, 10));
            from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            body();
        }, size);
        return glyphs(tk->draw_list, from);
    }
};

// Each helper given Arabic draws what the toolkit draws of its display form;
// the toolkit given the logical text draws the letters unjoined, from the left.
TEST_F(ShownText, EveryHelperDrawsTheDisplayForm) {
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.5f);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> draw;
    };
    const Case cases[] = {
        {"draw_text", [&](const std::string& t) { ui::draw_text(ImGui::GetWindowDrawList(), f, {10, 10}, ui::kInk, t); }},
        {"single_line_text",
         [&](const std::string& t) { ui::single_line_text(ImGui::GetWindowDrawList(), f, {10, 10}, 500, ui::kInk, t.c_str()); }},
        {"text_unformatted", [&](const std::string& t) { ui::text_unformatted(t); }},
        {"wrapped_text", [&](const std::string& t) { ui::wrapped_text(t); }},
        {"tab_button", [&](const std::string& t) { ui::tab_button(t.c_str(), false); }},
    };
    for (const std::string& text : {kQuestion, kSentence}) {
        const std::string display = render::display_form(text);
        ASSERT_NE(display, text);
        const auto toolkit = [&](const std::string& t) {
            return from_first(drawn([&] { ImGui::GetWindowDrawList()->AddText(f, 13.5f, {10, 10}, 0xffffffff, t.c_str()); }));
        };
        const auto reference = toolkit(display), logical = toolkit(text);
        ASSERT_FALSE(reference.empty());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(from_first(drawn([&] { c.draw(text); })), reference);
        }
        EXPECT_NE(reference, logical);
        EXPECT_EQ(ui::text_size(f, text).x, f->CalcTextSizeA(13.5f, FLT_MAX, 0.f, display.c_str()).x);
    }
}

// A right-to-left text cut to a width keeps its logical start: the cut
// drawn is the display form of the start with "…" after it (at its left).
TEST_F(ShownText, ACutLineKeepsItsLogicalStart) {
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.5f);
    const float whole = ui::text_size(f, kSentence).x;
    const float width = std::floor(whole * 0.6f);
    const std::string fitted = ui::fit_text(f, kSentence, width);
    ASSERT_TRUE(fitted.ends_with("\u2026"));
    EXPECT_TRUE(kSentence.starts_with(fitted.substr(0, fitted.size() - 3)));
    EXPECT_LE(ui::text_size(f, fitted).x, width);
    // single_line_text cuts by its own measure: the display form of one of
    // the starts with "…".
    const auto cut = from_first(drawn([&] {
        ui::single_line_text(ImGui::GetWindowDrawList(), f, {10, 10}, width, ui::kInk, kSentence.c_str());
    }));
    bool found = false;
    for (std::size_t n = kSentence.size(); n > 0 && !found; n = text::boundary_at_or_before(kSentence, n - 1)) {
        const std::string start = render::display_form(kSentence.substr(0, n) + "\u2026");
        found = from_first(drawn([&] { ImGui::GetWindowDrawList()->AddText(f, 13.5f, {10, 10}, 0xffffffff, start.c_str()); })) == cut;
    }
    EXPECT_TRUE(found) << "the cut is no start of the line";
    EXPECT_LE(ui::single_line_width(f, width, kSentence.c_str()), width);
}

// A long right-to-left line cut to a narrow width, and wrapped into many
// rows: each reads its text a few times over, not once per character cut
// off or once per row. The cut still fills its width.
TEST_F(ShownText, LongRightToLeftLinesAreReadAFewTimesOver) {
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.5f);
    std::string line;
    while (line.size() < 8000) line += kSentence + " ";
    const std::size_t points = text::scalar_count(line);
    std::uint64_t at = render::bidi_code_points();
    drawn([&] { ui::single_line_text(ImGui::GetWindowDrawList(), f, {10, 10}, 300, ui::kInk, line.c_str()); });
    EXPECT_LE(render::bidi_code_points() - at, 4 * points) << "code points read for the cut";
    EXPECT_GT(ui::single_line_width(f, 300, line.c_str()), 300 - 3 * 13.5f);

    std::string paragraph = "\u05E9\u05DC\u05D5\u05DD ";
    while (paragraph.size() < 30000) paragraph += "the quick brown fox ";
    at = render::bidi_code_points();
    drawn([&] { ui::wrapped_text(paragraph); }, {320, 600});
    EXPECT_LE(render::bidi_code_points() - at, 2 * text::scalar_count(paragraph)) << "code points read for the rows";
}

// Wrapped right-to-left text breaks where the logical text breaks and then
// orders each row: the first words stay on the first row (reordering the
// whole before wrapping would put the last words there).
TEST_F(ShownText, WrappedRowsAreBrokenBeforeTheyAreOrdered) {
    std::string text;
    const std::vector<std::string> words = {"\u0623\u0648\u0644", "\u062b\u0627\u0646", "\u062b\u0627\u0644\u062b",
                                            "\u0631\u0627\u0628\u0639", "\u062e\u0627\u0645\u0633", "\u0633\u0627\u062f\u0633",
                                            "\u0633\u0627\u0628\u0639", "\u062b\u0627\u0645\u0646"};
    for (int i = 0; i < 3; ++i)
        for (const auto& w : words) text += w + " ";
    text += "\n\u0622\u062e\u0631";
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.5f);
    const float wrap = 90.f;
    const std::string_view rows = ui::shown_rows(f, 13.5f, wrap, text);
    std::vector<std::string_view> lines;
    for (std::size_t at = 0;;) {
        const std::size_t nl = rows.find('\n', at);
        lines.push_back(rows.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    // As many rows as the toolkit wraps the logical text into.
    const float logical_h = f->CalcTextSizeA(13.5f, FLT_MAX, wrap, text.c_str()).y;
    EXPECT_EQ(float(lines.size()) * 13.5f, logical_h);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines.front().find(render::display_form(words[0])), std::string_view::npos) << rows;
    EXPECT_EQ(lines.front().find(render::display_form(words[7])), std::string_view::npos) << rows;
    EXPECT_EQ(lines.back(), render::display_form("\u0622\u062e\u0631"));
    for (std::string_view l : lines) EXPECT_LE(f->CalcTextSizeA(13.5f, FLT_MAX, 0.f, l.data(), l.data() + l.size()).x, wrap);
}

// A frame drawing the same texts again makes no new display forms and gets
// the ones it had; left-to-right text is handed back as it came.
TEST_F(ShownText, FormsAreKeptPerText) {
    const char* latin = "Capture saved";
    EXPECT_EQ(gui::shown(latin), latin);
    const auto frame = [&] {
        drawn([&] {
            ui::wrapped_text(kSentence);
            ui::pill_button(kQuestion.c_str(), ui::PillLook::Primary, 34, 20);
            ui::single_line_text(ImGui::GetWindowDrawList(), ImGui::GetFont(), {0, 0}, 60, ui::kInk, kSentence.c_str());
        });
    };
    frame();
    const std::size_t kept = gui::shown_kept();
    const char* form = gui::shown(kQuestion.c_str());
    frame();
    EXPECT_EQ(gui::shown_kept(), kept);
    EXPECT_EQ(gui::shown(kQuestion.c_str()), form);
    // A label's id part stays as it is.
    const std::string label = kQuestion + "##id\u0645";
    EXPECT_EQ(std::string(gui::shown_label(label.c_str())), render::display_form(kQuestion) + "##id\u0645");
}

// The atlas holds every glyph of the Arabic catalog's display forms: Inter
// has none of them, the fallback faces must.
TEST_F(ShownText, TheAtlasHoldsTheArabicDisplayForms) {
    const auto catalog = resources::find("i18n/ar.txt");
    ASSERT_FALSE(catalog.empty());
    const std::string shown = render::display_form({reinterpret_cast<const char*>(catalog.data()), catalog.size()});
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.5f);
    std::size_t forms = 0, missing = 0;
    for (std::size_t i = 0; i < shown.size();) {
        const text::Decoded d = text::decode(std::string_view(shown).substr(i));
        i += d.length;
        if (d.value < 0xFB50 || d.value > 0xFEFF) continue;
        ++forms;
        if (!f->FindGlyphNoFallback(ImWchar(d.value))) ++missing;
    }
    EXPECT_GT(forms, 1000u);
    EXPECT_EQ(missing, 0u);
}

// Long text: laid out again when the content changes in place (same address,
// same length), and right-to-left text drawn in pieces of display rows as
// the wrapped helper draws it whole.
TEST_F(ShownText, LongTextFollowsTheContent) {
    std::string t;
    for (int i = 0; i < 300; ++i) t += "word ";
    ui::LongTextLayout layout;
    float first = 0, second = 0;
    drawn([&] {
        ui::long_wrapped_text(t, 13.f, layout);
        first = ImGui::GetItemRectSize().y;
    }, {320, 4000});
    for (std::size_t i = 9; i < t.size(); i += 10) t[i] = '\n';
    drawn([&] {
        ui::long_wrapped_text(t, 13.f, layout);
        second = ImGui::GetItemRectSize().y;
    }, {320, 4000});
    EXPECT_GT(second, first) << "the layout of the old text was kept";

    std::string ar;
    for (int i = 0; i < 200; ++i) ar += kSentence + (i % 5 ? " " : "\n");
    ASSERT_GT(ar.size(), 3 * ui::kLongTextPieceBytes);
    ImGui::GetIO().DisplaySize = ImVec2(400, 9000);
    ui::LongTextLayout rtl;
    const auto pieces = drawn([&] { ui::long_wrapped_text(ar, 13.f, rtl); }, {320, 9000});
    const auto whole = drawn([&] {
        ui::push_any_script_font(ar, 13.f);
        ui::wrapped_text(ar);
        ui::pop_any_script_font();
    }, {320, 9000});
    EXPECT_GE(rtl.pieces.size(), 4u);
    EXPECT_FALSE(rtl.shown.empty());
    ASSERT_EQ(pieces.size(), whole.size());
    // The answer's right-to-left rows stand against the right edge: each
    // row as a whole moves, none of its glyphs within it.
    const auto rows_of = [](std::vector<Glyph> g) {
        // Four corners a glyph; a row's glyph tops lie within its 13 points.
        float top = 1e9f;
        for (const Glyph& e : g) top = std::min(top, e.y);
        std::vector<float> row_x;
        for (std::size_t q = 0; q + 3 < g.size(); q += 4) {
            const auto row = std::size_t((g[q].y - top) / 13.f);
            if (row_x.size() <= row) row_x.resize(row + 1, 1e9f);
            if (row_x[row] == 1e9f) row_x[row] = g[q].x;
            for (std::size_t k = q; k < q + 4; ++k) g[k].x -= row_x[row];
        }
        return g;
    };
    EXPECT_TRUE(rows_of(pieces) == rows_of(whole)) << "a glyph moved";
}

}  // namespace
