// Sentences and values on the Arabic screens as they are drawn: an inserted
// path keeps its own order, a catalog text reads in the language's
// direction whatever its first word, a field not being typed in shows its
// value's display form, and the marks that steer the order are never drawn.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/screen.h"
#include "gui/shown_text.h"
#include "i18n/i18n.h"
#include "render/display_form.h"
#include "render/fixtures.h"
#include "settings/settings.h"
#include "support/gui_app.h"
#include "support/toolkit_frame.h"
#include "ui/home_ui.h"
#include "ui/long_text.h"
#include "ui/widgets.h"
#include "ui/look.h"

namespace {

constexpr std::size_t kArabic = 11;

bool holds_mark(std::string_view s) {
    for (const char* m : {"\u2066", "\u2067", "\u2068", "\u2069", "\u200E", "\u200F", "\u061C"})
        if (s.find(m) != std::string_view::npos) return true;
    return false;
}

// The atlas places of the glyphs `body` draws in one frame.
std::vector<std::pair<float, float>> drawn_glyphs(testsupport::ToolkitFrames& tk, const std::function<void()>& body) {
    int from = 0;
    std::vector<std::pair<float, float>> uv;
    tk.frame({-100, -100}, false, [&] {
        from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        body();
    });
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int i = from; i < tk.draw_list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = tk.draw_list->VtxBuffer[i];
        if (v.uv.x != white.x || v.uv.y != white.y) uv.emplace_back(v.uv.x, v.uv.y);
    }
    return uv;
}

class ScreenDirection : public testsupport::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        i18n::set_current_language(kArabic);
    }
    void TearDown() override {
        i18n::set_current_language(0);
        ToolkitTest::TearDown();
    }
};

// The Arabic sentences of the screens with a path or a number in them: drawn,
// the argument reads as one piece at the place its sentence gives it (the
// start of an Arabic sentence is its right end), and no mark is drawn.
TEST_F(ScreenDirection, AnInsertedArgumentKeepsItsOwnOrder) {
    const std::filesystem::path home = "/home/ann";
    auto ed = Editor::make(share(render_test::pattern(4, 4)), "doc", LocalDateTime::now(),
                           std::filesystem::path("/home/ann/Pictures/Orvanta/a.png"));
    Settings s = Settings::make_default();
    s.output_dir = "/srv/shots";
    s.copy_to_clipboard = true;
    ui::HomeInputs in;
    in.settings = &s;
    struct Case {
        const char* name;
        std::string logical;
        std::string piece;  // drawn whole, in its own order
        enum { Inside, LeftEnd, RightEnd } where;  // an Arabic sentence starts at its right end
    } cases[] = {
        {"editor header after a save", editor::status_line(*ed, home), "~/Pictures/Orvanta", Case::LeftEnd},
        {"home footer", ui::home_status_line(in).text, "/srv/shots", Case::RightEnd},
        {"saved under another name", i18n::tr_screen("app.saved_other_name", {"a.xyz", "/srv/shots/a.png", "PNG"}),
         "a.xyz", Case::RightEnd},
        // Read from the right: the path, then its format, then the dot.
        {"its format after the path", i18n::tr_screen("app.saved_other_name", {"a.xyz", "/srv/shots/a.png", "PNG"}),
         ".(PNG) /srv/shots/a.png", Case::LeftEnd},
        {"a failure into an Arabic folder",
         i18n::tr_screen("app.save_failed", {"/srv/\u0635\u0648\u0631/a.png : Permission denied"}),
         "/srv/\uFEAD\uFEEE\uFEBB/a.png : Permission denied", Case::LeftEnd},
        {"the Saving tab's variables", i18n::tr_screen("prefs.variables", {"${title}, ${YYYY}"}), "${title}, ${YYYY}",
         Case::LeftEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown(gui::shown(c.logical));
        EXPECT_NE(shown.find(c.piece), std::string::npos) << shown;
        if (c.where == Case::LeftEnd) EXPECT_TRUE(shown.starts_with(c.piece)) << shown;
        if (c.where == Case::RightEnd) EXPECT_TRUE(shown.ends_with(c.piece)) << shown;
        EXPECT_FALSE(holds_mark(shown)) << shown;
    }
}

// The marks are for the screen: in English, with nothing right to left in
// it, the sentence is the one tr_args makes; a template that is no text of
// the Arabic catalog reads left to right.
TEST_F(ScreenDirection, EnglishSentencesHoldNoMark) {
    const std::string fallback = i18n::tr_screen("test.no_such_key {0}", {"\u0645\u0646"});
    EXPECT_FALSE(fallback.starts_with("\u200F"));
    EXPECT_TRUE(std::string(gui::shown(fallback)).starts_with("test.no_such_key ")) << gui::shown(fallback);
    i18n::set_current_language(0);
    EXPECT_EQ(i18n::tr_screen("app.saved", {"/srv/shots/a.png"}), i18n::tr_args("app.saved", {"/srv/shots/a.png"}));
    EXPECT_EQ(i18n::tr_screen("prefs.variables", {"${title}"}), "Variables: ${title}");
}

// A catalog text of the interface language reads right to left even when it
// starts with a Latin word; the same text from outside, in English, keeps
// the direction of its first strong letter.
TEST_F(ScreenDirection, ACatalogTextTakesItsLanguagesDirection) {
    const std::string local = i18n::tr("prefs.ai.ollama_local");
    ASSERT_TRUE(local.starts_with("Ollama "));
    EXPECT_TRUE(std::string(gui::shown(local)).ends_with("Ollama")) << gui::shown(local);
    EXPECT_TRUE(std::string(gui::shown_label((local + "##p").c_str())).ends_with("Ollama##p"));
    i18n::set_current_language(0);
    EXPECT_TRUE(std::string(gui::shown(local)).starts_with("Ollama")) << gui::shown(local);
}

// A text field not being typed in draws its value's display form, as the
// toolkit draws it; the value stays as typed.
TEST_F(ScreenDirection, AFieldNotBeingEditedShowsTheDisplayForm) {
    const std::string logical = "\u0646\u0645\u0648\u0630\u062c-\u0639\u0631\u0628\u064a";
    std::string value = logical;
    const auto glyphs_of = [&](const std::function<void()>& body) { return drawn_glyphs(*tk, body); };
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "monospace" : "Inter");
        ImFont* f = mono ? ui::font(ui::FontFamily::Monospace, 12.5f) : ui::font(ui::FontFamily::Inter, 13.f);
        const std::string display = render::display_form(logical);
        const auto reference = glyphs_of([&] { ImGui::GetWindowDrawList()->AddText(f, ui::font_points(f), {0, 0}, 0xffffffff, display.c_str()); });
        const auto typed = glyphs_of([&] { ImGui::GetWindowDrawList()->AddText(f, ui::font_points(f), {0, 0}, 0xffffffff, logical.c_str()); });
        ASSERT_NE(reference, typed);
        // The frame's rounded outline comes first; the text is drawn last.
        const auto field = glyphs_of([&] { ui::text_field("##model", value, mono, 300.f); });
        ASSERT_GE(field.size(), reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), field.end() - std::ptrdiff_t(reference.size())));
        EXPECT_EQ(value, logical);
    }
}

// A right-to-left value longer than its field: while not edited, the
// field shows the value's start (its right end), as the toolkit shows the
// start of a left-to-right one, not its last words.
TEST_F(ScreenDirection, AnIdleFieldShowsTheStartOfALongRightToLeftValue) {
    const std::string head = "\u0636\u0638\u063a";  // letters only the first word has
    std::string value = head;
    for (int i = 0; i < 40; ++i) value += " \u0628\u064a\u062a";
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.f);
    const auto uvs = [&](const std::function<void()>& body) { return drawn_glyphs(*tk, body); };
    const std::string head_shown = render::display_form(head + " ");
    const auto first = uvs([&] { ImGui::GetWindowDrawList()->AddText(f, ui::font_points(f), {0, 0}, 0xffffffff, head_shown.c_str()); });
    ASSERT_FALSE(first.empty());
    const auto field = uvs([&] { ui::text_field("##model", value, false, 200.f); });
    for (const auto& g : first) EXPECT_NE(std::find(field.begin(), field.end(), g), field.end());
}

}  // namespace

namespace {

// The right end of the glyphs `body` draws, and where the window's text may end.
std::pair<float, float> right_ends(testsupport::ToolkitFrames& tk, const std::function<void()>& body) {
    int from = 0;
    float edge = 0;
    tk.frame({-100, -100}, false, [&] {
        from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        edge = ImGui::GetCursorScreenPos().x + ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), 0.f);
        body();
    }, {320, 400});
    float right = -1e9f;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int i = from; i < tk.draw_list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = tk.draw_list->VtxBuffer[i];
        if (v.uv.x != white.x || v.uv.y != white.y) right = std::max(right, v.pos.x);
    }
    return {right, edge};
}

}  // namespace

// A right-to-left paragraph of an answer starts at the panel's right edge;
// a left-to-right one stays at the left.
TEST_F(ScreenDirection, ARightToLeftAnswerStartsAtTheRightEdge) {
    ui::LongTextLayout arabic, latin;
    const std::string answer = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
    const auto [right, edge] = right_ends(*tk, [&] { ui::long_wrapped_text(answer, 13.f, arabic); });
    EXPECT_NEAR(right, edge, 2.f);
    const auto [latin_right, latin_edge] = right_ends(*tk, [&] { ui::long_wrapped_text("Hello world", 13.f, latin); });
    EXPECT_LT(latin_right, latin_edge - 100.f);
}

// Rows of an Arabic answer: a link is not broken at its dots while a row
// can hold it whole, and the dot after it stays on its row.
TEST_F(ScreenDirection, ALinkIsBrokenOnlyWhenNoRowHoldsIt) {
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.f);
    const std::string link = "https://example.com/docs/page.";
    const std::string text = "\u0627\u0646\u0638\u0631 \u0627\u0644\u0635\u0641\u062d\u0629 " + link;
    const float link_w = f->CalcTextSizeA(13.f, FLT_MAX, 0.f, link.c_str()).x;
    // Wide enough for the link alone, too narrow for the words and the link.
    const std::string rows = ui::display_rows(*f, 13.f, link_w + 4.f, text);
    EXPECT_NE(rows.find("\n" + std::string(".https://example.com/docs/page")), std::string::npos) << rows;
    // Narrower than the link: broken inside, nothing lost.
    const std::string narrow = ui::display_rows(*f, 13.f, link_w * 0.6f, text);
    std::string joined;
    for (char c : narrow)
        if (c != '\n') joined += c;
    EXPECT_GE(std::count(narrow.begin(), narrow.end(), '\n'), 2) << narrow;
    EXPECT_EQ(std::count(joined.begin(), joined.end(), '.'), 2);
}

namespace {

// Outside text in Arabic or Hebrew (a model's name, a file name) holds
// letters, joined forms and digits no catalog does (the final form of ث,
// Arabic-Indic digits): the interface font has the glyph of every character
// of its display form, so none is drawn as a box.
TEST_F(ScreenDirection, OutsideRightToLeftTextHasEveryGlyph) {
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.f);
    ASSERT_NE(f, nullptr);
    for (const std::string text : {"\u0646\u0645\u0648\u0630\u062c \u062b\u0627\u0644\u062b (\u0662\u0660\u0662\u0666)",
                                   "\u0644\u0627 \u0628\u0644\u0627 \u0647\u0640\u0647 \u0629",
                                   "\u05de\u05d5\u05d3\u05dc \u05e9\u05dc\u05d9\u05e9\u05d9"}) {
        SCOPED_TRACE(text);
        for (char32_t c : testsupport::code_points(render::display_form(text)))
            EXPECT_NE(f->FindGlyphNoFallback(ImWchar(c)), nullptr) << "no glyph for U+" << std::hex << std::uint32_t(c);
    }
}

}  // namespace
