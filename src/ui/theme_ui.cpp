// Hands the look to the toolkit: widget colours, radii, borders, spacing.

#include <imgui.h>

#include "ui/palette.h"
#include "ui/theme.h"
#include "core/text.h"

namespace ui {
namespace {

// The toolkit's stock colours are straight alpha; everything reaching the
// painter is premultiplied, so convert them before ours go on top.
void premultiply_colours(ImGuiStyle& s) {
    for (ImVec4& c : s.Colors) {
        c.x *= c.w;
        c.y *= c.w;
        c.z *= c.w;
    }
}

}  // namespace

void apply_theme(ImGuiContext* ctx, Theme theme, bool desktop_prefers_dark) {
    if (!ctx) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);

    const bool dark = theme == Theme::Dark || (theme == Theme::System && desktop_prefers_dark);
    const Palette& p = dark ? kDarkPalette : kLightPalette;

    ImGuiStyle& s = ImGui::GetStyle();
    if (dark)
        ImGui::StyleColorsDark(&s);
    else
        ImGui::StyleColorsLight(&s);
    premultiply_colours(s);

    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = p.text.vec4();
    c[ImGuiCol_TextDisabled] = p.weak_text.vec4();
    c[ImGuiCol_WindowBg] = p.background.vec4();
    c[ImGuiCol_ChildBg] = p.background.vec4();
    c[ImGuiCol_PopupBg] = p.background.vec4();
    c[ImGuiCol_Border] = p.border.vec4();
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = p.field_fill.vec4();
    c[ImGuiCol_FrameBgHovered] = p.hover_fill.vec4();
    c[ImGuiCol_FrameBgActive] = p.accent_wash.vec4();
    c[ImGuiCol_TitleBg] = p.background.vec4();
    c[ImGuiCol_TitleBgActive] = p.background.vec4();
    c[ImGuiCol_TitleBgCollapsed] = p.background.vec4();
    c[ImGuiCol_MenuBarBg] = p.background.vec4();
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_CheckMark] = p.text.vec4();
    c[ImGuiCol_SliderGrab] = p.accent.vec4();
    c[ImGuiCol_SliderGrabActive] = p.accent.vec4();
    c[ImGuiCol_Button] = p.surface.vec4();
    c[ImGuiCol_ButtonHovered] = p.hover_fill.vec4();
    c[ImGuiCol_ButtonActive] = p.accent_wash.vec4();
    c[ImGuiCol_Header] = p.accent_wash.vec4();
    c[ImGuiCol_HeaderHovered] = p.hover_fill.vec4();
    c[ImGuiCol_HeaderActive] = p.accent_wash.vec4();
    c[ImGuiCol_Separator] = p.border.vec4();
    c[ImGuiCol_SeparatorHovered] = p.accent_border.vec4();
    c[ImGuiCol_SeparatorActive] = p.accent.vec4();
    c[ImGuiCol_Tab] = p.surface.vec4();
    c[ImGuiCol_TabHovered] = p.hover_fill.vec4();
    c[ImGuiCol_TabActive] = p.accent_wash.vec4();
    c[ImGuiCol_TabUnfocused] = p.surface.vec4();
    c[ImGuiCol_TabUnfocusedActive] = p.accent_wash.vec4();
    c[ImGuiCol_TextSelectedBg] = p.accent_wash.vec4();
    c[ImGuiCol_NavHighlight] = p.accent.vec4();
    c[ImGuiCol_TableHeaderBg] = p.faint_fill.vec4();
    c[ImGuiCol_TableRowBgAlt] = p.faint_fill.vec4();

    // Widgets: radius 8, one-point outlines; windows 14, menus and pop-ups 10.
    s.FrameRounding = 8.f;
    s.GrabRounding = 8.f;
    s.TabRounding = 8.f;
    s.ChildRounding = 8.f;
    s.FrameBorderSize = 1.f;
    s.WindowRounding = 14.f;
    s.WindowBorderSize = 1.f;
    s.PopupRounding = 10.f;
    s.PopupBorderSize = 1.f;
    s.ChildBorderSize = 1.f;

    s.ItemSpacing = ImVec2(10.f, 8.f);
    s.ItemInnerSpacing = ImVec2(8.f, 8.f);  // mark to label
    s.FramePadding = ImVec2(14.f, 7.f);
    s.WindowPadding = ImVec2(8.f, 8.f);     // inner margin of menus

    ImGui::SetCurrentContext(prev);
}

Theme screenshot_theme(const char* env_value) {
    if (!env_value) return Theme::Dark;
    const std::string_view v(env_value);
    // Valid UTF-8 only: a stray byte sequence is no "light".
    if (!text::valid_utf8(v)) return Theme::Dark;
    return text::ascii_lower(text::trim_ascii_space(v)) == "light" ? Theme::Light : Theme::Dark;
}

}  // namespace ui
