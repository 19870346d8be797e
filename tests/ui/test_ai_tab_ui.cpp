// The AI tab drawn in a real toolkit context without a window, from states
// its jobs would leave (the key status known, so no job starts): what it
// says of a model that reads no pictures, model names that would break the
// line, and a test result arriving below the visible page.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>

#include "i18n/i18n.h"
#include "support/toolkit_frame.h"
#include "ui/look.h"
#include "ui/prefs/ai_jobs.h"

namespace {

class AiTabUi : public testsupport::ToolkitTest {
protected:
    static std::unique_ptr<PrefsState> state_for(AiProvider provider, std::optional<std::string> model = {}) {
        auto st = std::make_unique<PrefsState>(Settings::make_default(), PrefsTab::Ai, true);
        prefs::apply_provider_change(*st, provider);
        if (model) st->edited.ai_model = *model;
        st->key_status = {provider, KeyStatus::Known{true}};
        return st;
    }
    void frame(PrefsState& st, ImVec2 size = {960, 680}) {
        tk->frame({-1, -1}, false, [&] { prefs::ai_tab(st); }, size);
    }
    // Where the window drew vertices of `col`, with how many at each place.
    std::map<std::pair<float, float>, int> places_of(ImU32 col) const {
        std::map<std::pair<float, float>, int> at;
        for (const ImDrawVert& v : tk->draw_list->VtxBuffer)
            if (v.col == col) ++at[{v.pos.x, v.pos.y}];
        return at;
    }
};

// A model the picture check refuses is named next to the model field, in
// the warning colour, whatever the provider; one that reads pictures is not.
TEST_F(AiTabUi, ModelThatReadsNoPicturesIsToldAtTheField) {
    const ImU32 warning = ui::u32(ui::kDarkPalette.accent_text);
    struct Case {
        AiProvider provider;
        std::optional<std::string> model;  // none: the provider's default
        bool told;
    } cases[] = {
        {AiProvider::DeepSeek, std::nullopt, true},
        {AiProvider::DeepSeek, "deepseek-vl2", false},
        {AiProvider::OpenAi, std::nullopt, false},
        {AiProvider::Custom, "gpt-3.5-turbo", true},
    };
    for (const Case& c : cases) {
        auto st = state_for(c.provider, c.model);
        SCOPED_TRACE(st->edited.ai_model);
        frame(*st);
        EXPECT_EQ(tk->draws_colour(warning), c.told);
    }
}

// The closed model combo shows a name holding a line break, a NUL or 600
// characters on one line within the field; the setting keeps it whole.
TEST_F(AiTabUi, ModelNamesStayOnOneLineOfTheField) {
    const ImU32 text = ui::u32(ui::kDarkPalette.text);
    // The face's glyphs: what a frame draws in the text colour beyond the
    // same tab with no model.
    const auto face_of = [&](const std::string& model) {
        auto empty = state_for(AiProvider::OpenAi, "");
        frame(*empty);
        auto base = places_of(text);
        auto st = state_for(AiProvider::OpenAi, model);
        frame(*st);
        EXPECT_EQ(st->edited.ai_model, model);
        std::vector<ImVec2> face;
        for (const auto& [at, n] : places_of(text))
            for (int i = base[at]; i < n; ++i) face.push_back({at.first, at.second});
        return face;
    };
    const auto same_places = [](std::vector<ImVec2> a, std::vector<ImVec2> b) {
        const auto order = [](ImVec2 p, ImVec2 q) { return p.x != q.x ? p.x < q.x : p.y < q.y; };
        std::sort(a.begin(), a.end(), order);
        std::sort(b.begin(), b.end(), order);
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](ImVec2 p, ImVec2 q) { return p.x == q.x && p.y == q.y; });
    };
    const auto spaced = face_of("first second");
    ASSERT_FALSE(spaced.empty());
    EXPECT_TRUE(same_places(face_of("first\nsecond"), spaced)) << "a line break";
    EXPECT_TRUE(same_places(face_of(std::string("first\0second", 12)), spaced)) << "a NUL";

    const auto long_face = face_of(std::string(600, 'm'));
    ASSERT_FALSE(long_face.empty());
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    for (ImVec2 p : long_face) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    EXPECT_LE(right - left, prefs::ai_field_widths(960).field);
    EXPECT_LE(bottom - top, ImGui::GetFontSize() * 1.3f);
}

// The answer of "Test the connection" below the visible page (Custom, a
// page lower than the tab) is scrolled into view when it arrives, once.
TEST_F(AiTabUi, TestAnswerArrivingBelowThePageIsBroughtIntoView) {
    auto st = state_for(AiProvider::Custom, "m");
    const ImVec2 size(960, 300);
    frame(*st, size);
    frame(*st, size);  // the page's height is known from the second frame on
    ImGuiWindow* page = ImGui::FindWindowByName("panel");
    ASSERT_TRUE(page);
    ASSERT_GT(page->ScrollMax.y, 0.f) << "the tab fits: nothing to scroll";
    EXPECT_EQ(page->Scroll.y, 0.f);
    auto [tx, rx] = make_channel<TestOutcome>();
    st->test_job.emplace(std::move(rx));
    frame(*st, size);
    int repaints = 0;
    st->ports.repaint = [&] { ++repaints; };
    ASSERT_TRUE(tx.send(TestOutcome{false, "OK"}));
    frame(*st, size);  // the answer arrives and is drawn
    ASSERT_FALSE(st->test_job);
    EXPECT_EQ(repaints, 1) << "the frame that lands the scroll is asked for";
    frame(*st, size);
    EXPECT_GT(page->Scroll.y, 0.f);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_NEAR(page->Scroll.y, page->ScrollMax.y, style.WindowPadding.y + style.ItemSpacing.y + 1.f);
    // Scrolled back up by the user, it stays there.
    ImGui::SetScrollY(page, 0.f);
    frame(*st, size);
    frame(*st, size);
    EXPECT_EQ(page->Scroll.y, 0.f);
}

}  // namespace
