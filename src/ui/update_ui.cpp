// The update-available and about windows, and the about block they share
// with the preferences' About tab.

#include <imgui.h>
#include <imgui_internal.h>

#include "core/about_info.h"
#include "gui/gui.h"
#include "ui/home_ui.h"
#include "ui/update_ui.h"
#include "i18n/i18n.h"
#include "ui/look.h"
#include "core/text.h"

namespace ui {

namespace {

// Widths of the content alone; begin_modal adds the side padding, so the windows are 484 and 344
// points wide.
constexpr float kUpdateWidth = 440.f;
constexpr float kAboutWidth = 300.f;
constexpr float kFrameRadius = 14.f;

// Opens the modal `id` centred over the main window with our frame: the
// toolkit's own background is switched off and the fill, outline and shadow
// are painted here, since the painter has no shadow of its own.
bool begin_modal(const char* id, float content_width) {
    // Opened here when needed, so callers have no separate step for it. It also means that a call
    // after the popup has closed opens it again: the application has to stop calling once it has
    // its answer.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Equal least and greatest widths fix the width; 44 is the padding of 22 on both sides. The
    // height follows the content up to 24 less than the main window's, which leaves 12 above and
    // below since the window is centred.
    ImGui::SetNextWindowSizeConstraints(ImVec2(content_width + 44.f, 0.f), ImVec2(content_width + 44.f, vp->Size.y - 24.f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22.f, 20.f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
    const bool open = ImGui::BeginPopupModal(id, nullptr,
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    // BeginPopupModal has read these by now. They are popped ahead of the early return so that
    // both paths leave the stacks balanced.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    // EndPopup belongs only to a popup that began, so callers must return without it when this is
    // false.
    if (!open) return false;
    // Sized by its content a frame after it opens, the background dimmed over
    // a few more: frames until then, idle or not, or the window would stay
    // hidden or half dimmed until the next input.
    if (ImGui::IsWindowAppearing() || ImGui::GetCurrentContext()->DimBgRatio < 1.0f) gui::request_repaint();
    const ui::Palette& p = ui::palette();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* dl = w->DrawList;
    const ImRect r = w->Rect();
    // The shadow falls outside the window, whose own clip rectangle would cut it off. This one
    // covers the main window and, with false, replaces the current rectangle instead of being
    // narrowed by it.
    dl->PushClipRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), false);
    // Painted back to front and ahead of the content: the shadow, the fill over its middle, then
    // the outline.
    paint_glow(dl, ImVec2(r.Min.x, r.Min.y + 4.f), ImVec2(r.Max.x, r.Max.y + 4.f), 20.f, kFrameRadius, ui::black_alpha(p.dark ? 150 : 60));
    dl->AddRectFilled(r.Min, r.Max, u32(p.background), kFrameRadius);
    dl->AddRect(r.Min, r.Max, u32(p.border), kFrameRadius, 0, 1.f);
    dl->PopClipRect();
    return true;
}

void text_in(ImFont* f, Rgba colour, const std::string& text) {
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
    text_unformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The gap seen is larger than `points`: the theme's vertical item spacing of 8 comes before and
// after it, so space(6) leaves 22 between two texts.
void space(float points) { ImGui::Dummy(ImVec2(0.f, points)); }

// The credit line: the text colour in the light look, a softer grey than the
// product name in the dark one.
Rgba credit_colour(const ui::Palette& p) { return p.dark ? ui::rgb(0xc9cdd4) : p.text; }

}  // namespace

std::string trim_blanks(const std::string& s) { return std::string(text::trim_ascii_space(s)); }

bool update_worth_showing(const Release& r, const std::optional<std::string>& ignored_version) {
    const std::string latest = trim_blanks(r.latest_version);
    if (!r.update_available || latest.empty()) return false;
    // Compared as text, not as version numbers: a skipped " 1.2 " hides "1.2" but not "1.2.0".
    return !(ignored_version && trim_blanks(*ignored_version) == latest);
}

std::optional<std::string> shown_changelog(const Release& r) {
    if (!r.changelog) return std::nullopt;
    if (trim_blanks(r.changelog->version) != trim_blanks(r.latest_version)) return std::nullopt;
    std::string text = trim_blanks(r.changelog->text);
    if (text.empty()) return std::nullopt;
    return text;
}

namespace {

void update_changelog_label(const std::string& text) {
    ImFont* f = ui::font(ui::TextStyle::Body);
    ImGui::PushFont(f);
    // Measured in the font it is drawn in, but wrapped 16 points narrower than the area, which
    // leaves room for a scroll bar. A text 100 high then gets an area of 104; one 300 high gets
    // 180 and scrolls.
    const float height = ImGui::CalcTextSize(text.c_str(), nullptr, false, kUpdateWidth - 16.f).y;
    ImGui::PopFont();
    ImGui::BeginChild("##changelog", ImVec2(kUpdateWidth, std::min(height + 4.f, 180.f)), false);
    ui::wrapped_text(text, ui::palette().text, f);
    ImGui::EndChild();
}

std::optional<UpdateAnswer> update_dialog_buttons() {
    std::optional<UpdateAnswer> answer;
    // The translated labels also serve as widget ids, so the three must differ within a language.
    if (ui::accent_button(i18n::tr("update.website").c_str()).clicked) answer = UpdateAnswer::WebSite;
    ImGui::SameLine();
    if (ui::pill_button(i18n::tr("update.ignore").c_str(), ui::PillLook::Quiet, ui::kInteractHeight, 14.f).clicked)
        answer = UpdateAnswer::Skip;
    ImGui::SameLine();
    if (ui::pill_button(i18n::tr("update.later").c_str(), ui::PillLook::Quiet, ui::kInteractHeight, 14.f).clicked)
        answer = UpdateAnswer::Later;
    return answer;
}

std::optional<UpdateAnswer> update_dialog(const Release& r) {
    const ui::Palette& p = ui::palette();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kUpdateWidth);
    ui::wrapped_text(i18n::tr("update.title"), p.text, ui::font(ui::TextStyle::Heading));
    space(6.f);
    ui::wrapped_text(i18n::tr_screen("update.versions", {core::kVersion, trim_blanks(r.latest_version)}), p.weak_text,
                     ui::font(ui::TextStyle::Body));
    ImGui::PopTextWrapPos();
    if (auto log = shown_changelog(r)) {
        space(10.f);
        text_in(ui::font(ui::FontFamily::InterSemiBold, 13.5f), p.text, i18n::tr("update.changelog"));
        space(4.f);
        update_changelog_label(*log);
    }
    space(12.f);
    return update_dialog_buttons();
}

bool about_content() {
    // The texts in about_block wrap at the position in force, and it sets none itself, so the
    // limit is put here.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kAboutWidth);
    const bool clicked = about_block();
    ImGui::PopTextWrapPos();
    return clicked;
}

}  // namespace

bool about_block() {
    const ui::Palette& p = ui::palette();
    text_in(ui::font(ui::FontFamily::SpaceGrotesk, 22.f), p.text, std::string(core::kProductName));
    space(2.f);
    text_in(ui::font(ui::FontFamily::Inter, 12.5f), p.weak_text, i18n::tr_screen("prefs.about.version", {core::kVersion}));
    space(8.f);
    text_in(ui::font(ui::FontFamily::Inter, 12.5f), credit_colour(p), std::string(core::kPublisherName));
    space(4.f);
    return ui::link_button(std::string(core::kWebSite).c_str()).clicked;
}

std::optional<UpdateAnswer> update_dialog_frame(const Release& r) {
    std::optional<UpdateAnswer> answer;
    if (!begin_modal("##update", kUpdateWidth)) return answer;
    answer = update_dialog(r);
    // Must come before EndPopup, since it closes the popup being drawn at that moment.
    if (answer) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return answer;
}

AboutAnswer about_frame() {
    AboutAnswer answer = AboutAnswer::Open;
    if (!begin_modal("##about", kAboutWidth)) return answer;
    // The link is asked first, so a click on it is not taken for a dismissal. After that, a click
    // dismisses only when neither this window nor a child of it is under the pointer.
    if (about_content()) answer = AboutAnswer::LinkClicked;
    else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
             !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByPopup))
        answer = AboutAnswer::Dismissed;
    if (answer != AboutAnswer::Open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return answer;
}

}  // namespace ui
