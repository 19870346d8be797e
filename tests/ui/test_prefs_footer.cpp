// The preferences footer laid out in a real toolkit context without a
// window: the shortcut problem is read whole beside Restore defaults and
// Save, in every language and at the screen's smallest width.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "i18n/i18n.h"
#include "support/toolkit_frame.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"

namespace {

struct Extent {
    float left = FLT_MAX, right = -FLT_MAX, top = FLT_MAX, bottom = -FLT_MAX;
    std::size_t vertices = 0;
    void add(ImVec2 p) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        ++vertices;
    }
};

TEST(PrefsFooter, TheProblemTextStaysLeftOfTheButtonsAndInsideTheBar) {
    static ui::FontDefinitions defs = ui::register_fonts();
    struct Case {
        const char* language;
        float width, height;
    } cases[] = {{"en", 960, 680}, {"de", 960, 680}, {"de", 860, 600}, {"fr", 860, 600}, {"ru", 860, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(int(c.width)));
        i18n::set_current_language(i18n::language_index(c.language));
        testsupport::ToolkitFrames tk(defs);
        ASSERT_TRUE(tk.fonts_baked);
        ImGui::GetIO().DisplaySize = ImVec2(c.width, c.height);
        Settings live = Settings::make_default();
        live.all_screens_hotkey = live.screen_hotkey;  // the two longest row names share a shortcut
        PrefsState state(live, PrefsTab::Shortcuts, false);
        ASSERT_TRUE(state.validate_shortcuts());
        for (int i = 0; i < 3; ++i) tk.frame({-100, -100}, false, [&] { (void)prefs::draw_screen(state); });

        ImGuiWindow* footer = ImGui::FindWindowByName("##prefs_footer");
        ASSERT_NE(footer, nullptr);
        // Drawn in order: the problem text in the error colour, then the buttons.
        Extent text, buttons;
        const ImU32 error = ui::u32(ui::kErrorColour);
        const auto& vtx = footer->DrawList->VtxBuffer;
        int last_error = -1;
        for (int i = 0; i < vtx.Size; ++i)
            if (vtx[i].col == error) last_error = i;
        ASSERT_GE(last_error, 0) << "no problem text drawn";
        // The bar's top border line spans the whole bar: not a button.
        const ImU32 border = ui::u32(ui::palette().border);
        for (int i = 0; i < vtx.Size; ++i) {
            if (vtx[i].col == error) text.add(vtx[i].pos);
            else if (i > last_error && vtx[i].col != border) buttons.add(vtx[i].pos);
        }
        ASSERT_GT(buttons.vertices, 0u);
        EXPECT_LT(text.right, buttons.left);
        EXPECT_GE(text.top, footer->Pos.y);
        EXPECT_LE(text.bottom, footer->Pos.y + footer->Size.y);
        EXPECT_EQ(footer->Pos.y + footer->Size.y, c.height);
        EXPECT_GE(footer->Size.y, 64.f);
        // The page ends where the footer begins.
        ImGuiWindow* page = ImGui::FindWindowByName("##prefs_page");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Pos.y + page->Size.y, footer->Pos.y);
    }
    i18n::set_current_language(0);
}

}  // namespace
