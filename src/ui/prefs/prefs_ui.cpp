// The preferences screen's three panels: the side bar with the tabs and the
// way back home, the footer with the shortcut problem, Save and Restore
// defaults, and the scrolling page of the current tab.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"
#include "ui/prefs/ai_jobs.h"
#include "ui/prefs/prefs_widgets_ui.h"

using i18n::tr;

namespace prefs {

namespace {

// The panels never scroll: the page scrolls in a child of its own.
constexpr ImGuiWindowFlags kNoScroll = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A 1-point line in the border colour, outside the panel's padding clip.
void border_line(ImVec2 a, ImVec2 b) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    dl->PushClipRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), false);
    dl->AddLine(a, b, ui::u32(ui::palette().border), 1.f);
    dl->PopClipRect();
}

constexpr float kFooterPadding = 24.f, kButtonGap = 10.f, kButtonHeight = 38.f;
// Between the problem text and Restore defaults.
constexpr float kProblemGap = 24.f;

float buttons_width() {
    return ui::pill_button_width(tr("prefs.save").c_str(), ui::PillLook::Primary, 18.f) + kButtonGap + ui::pill_button_width(tr("prefs.defaults").c_str(), ui::PillLook::Quiet, 14.f);
}

// The problem text wraps in the room left of the buttons, so a long one
// (a shared shortcut in German) is read whole instead of running under them.
ImVec2 problem_size(const std::string& problem, float inner_width) {
    ImFont* f = ui::font(ui::FontFamily::Inter, 12.5f);
    const float wrap = std::max(inner_width - buttons_width() - kProblemGap, 1.f);
    return f->CalcTextSizeA(ui::font_points(f), FLT_MAX, wrap, problem.c_str(), problem.c_str() + problem.size());
}

// The bottom bar's height for a window `width` wide beside the side bar:
// it grows when the wrapped problem text needs more.
float footer_height(const std::optional<std::string>& problem, float width) {
    constexpr float kHeight = 64.f, kMargin = 12.f;
    if (!problem) return kHeight;
    return std::max(kHeight, std::ceil(problem_size(*problem, width - 2.f * kFooterPadding).y) + 2.f * kMargin);
}

}  // namespace

void side_bar(PrefsState& state, PrefsAction& slot) {
    const ui::Palette& p = ui::palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.f, 0.f));
    label(ui::FontFamily::SpaceGrotesk, 18.f, p.text, tr("prefs.title"));
    ImGui::Dummy(ImVec2(0.f, 14.f));
    static constexpr std::array<const char*, 5> kTabs{"prefs.tab.hotkeys", "prefs.tab.saving", "prefs.tab.look",
                                                      "prefs.tab.ai", "prefs.tab.about"};
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        const PrefsTab t = static_cast<PrefsTab>(i);
        ImGui::PushID(int(i));
        if (ui::tab_button(tr(kTabs[i]).c_str(), state.tab == t).clicked) {
            state.tab = t;
            state.capturing.reset();
        }
        ImGui::PopID();
        ImGui::Dummy(ImVec2(0.f, 4.f));
    }
    // Bottom-up: "← Home" at the bottom whatever the window height.
    const float bottom = ImGui::GetWindowContentRegionMax().y - 40.f;
    if (ImGui::GetCursorPosY() < bottom) ImGui::SetCursorPosY(bottom);
    if (ui::tab_button(tr("prefs.back_home").c_str(), false).clicked) {
        slot = state.back_home();  // a pending candidate in the slot is released
    }
    ImGui::PopStyleVar();
}

void footer_panel(const std::optional<std::string>& problem, PrefsState& state, PrefsAction& slot) {
    const float height = ImGui::GetWindowHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kButtonGap, 0.f));
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (problem) {
        const float x = ImGui::GetCursorPosX();
        const ImVec2 size = problem_size(*problem, right - x);
        ImGui::SetCursorPosY(std::round((height - size.y) * 0.5f));
        ImGui::PushTextWrapPos(x + std::max(right - x - buttons_width() - kProblemGap, 1.f));
        label(ui::FontFamily::Inter, 12.5f, ui::kErrorColour, *problem);
        ImGui::PopTextWrapPos();
    }
    // Right to left: Save, then Restore defaults.
    const std::string save = tr("prefs.save"), defaults = tr("prefs.defaults");
    const float save_w = ui::pill_button_width(save.c_str(), ui::PillLook::Primary, 18.f);
    const float y = std::round((height - kButtonHeight) * 0.5f);
    ImGui::SetCursorPos(ImVec2(right - buttons_width(), y));
    if (ui::pill_button(defaults.c_str(), ui::PillLook::Quiet, kButtonHeight, 14.f).clicked) slot = state.restore_defaults();
    ImGui::SetCursorPos(ImVec2(right - save_w, y));
    const bool busy = state.keyring_job.has_value();
    if (busy) ImGui::BeginDisabled();
    if (ui::pill_button(save.c_str(), ui::PillLook::Primary, kButtonHeight, 18.f).clicked && !busy) slot = state.save_clicked();
    if (busy) ImGui::EndDisabled();
    ImGui::PopStyleVar();
}

void page(PrefsState& state, PrefsAction& slot) {
    switch (state.tab) {
        case PrefsTab::Shortcuts: shortcuts_tab(state); break;
        case PrefsTab::Saving: saving_tab(state); break;
        case PrefsTab::Appearance: appearance_tab(state, slot); break;
        case PrefsTab::Ai: ai_tab(state); break;
        case PrefsTab::About: about_tab(state); break;
        default: break;
    }
}

void scroll_area(PrefsState& state, PrefsAction& slot) {
    ImGui::BeginChild("##prefs_scroll", ImVec2(0.f, 0.f), false, ImGuiWindowFlags_NoBackground);
    page(state, slot);
    ImGui::EndChild();
}

PanelAnswers draw_screen(PrefsState& state) {
    PanelAnswers out;
    const ui::Palette& p = ui::palette();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 o = vp->Pos, e(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
    constexpr float kSide = 210.f;

    // Each panel is drawn whatever Begin answers, as it always was.
    (void)ui::begin_panel("##prefs_side", o, ImVec2(kSide, e.y - o.y), ImVec2(12.f, 20.f), p.faint_fill, kNoScroll);
    side_bar(state, out.side_bar);
    border_line(ImVec2(o.x + kSide - 0.5f, o.y), ImVec2(o.x + kSide - 0.5f, e.y));
    ui::end_panel();

    const std::optional<std::string> problem = state.validate_shortcuts();
    const float footer = footer_height(problem, e.x - o.x - kSide);
    (void)ui::begin_panel("##prefs_footer", ImVec2(o.x + kSide, e.y - footer), ImVec2(e.x - o.x - kSide, footer),
                          ImVec2(kFooterPadding, 0.f), p.faint_fill, kNoScroll);
    footer_panel(problem, state, out.footer);
    border_line(ImVec2(o.x + kSide, e.y - footer + 0.5f), ImVec2(e.x, e.y - footer + 0.5f));
    ui::end_panel();

    (void)ui::begin_panel("##prefs_page", ImVec2(o.x + kSide, o.y), ImVec2(e.x - o.x - kSide, e.y - footer - o.y),
                          ImVec2(30.f, 26.f), p.background, kNoScroll);
    scroll_area(state, out.page);
    ui::end_panel();
    return out;
}

}  // namespace prefs
