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
    // Alpha itself stays as it is: white at alpha 0.5 becomes 0.5 in all four parts. A second run
    // over the same colours would darken them again, to 0.25, so this must follow a fresh load of
    // the stock set.
    for (ImVec4& c : s.Colors) {
        c.x *= c.w;
        c.y *= c.w;
        c.z *= c.w;
    }
}

}  // namespace

void apply_theme(ImGuiContext* ctx, Theme theme, bool desktop_prefers_dark) {
    if (!ctx) return;
    // The toolkit keeps its style in the current context, so `ctx` is made current for the writes
    // and the caller's context is put back at the end.
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);

    // An explicit choice ignores the desktop: Light on a dark desktop stays light. Only System
    // looks at the preference.
    const bool dark = theme == Theme::Dark || (theme == Theme::System && desktop_prefers_dark);
    const Palette& p = dark ? kDarkPalette : kLightPalette;

    ImGuiStyle& s = ImGui::GetStyle();
    // The whole stock set is loaded before ours, for the entries not assigned below, such as the
    // resize grip and the modal dimming. It also hands premultiply_colours straight colours on
    // each call; without it a second apply_theme would multiply converted ones again.
    if (dark)
        ImGui::StyleColorsDark(&s);
    else
        ImGui::StyleColorsLight(&s);
    premultiply_colours(s);

    // Assigned after the conversion, so the palette's colours are not multiplied by their alpha
    // here.
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = vec4(p.text);
    c[ImGuiCol_TextDisabled] = vec4(p.weak_text);
    c[ImGuiCol_WindowBg] = vec4(p.background);
    c[ImGuiCol_ChildBg] = vec4(p.background);
    c[ImGuiCol_PopupBg] = vec4(p.background);
    c[ImGuiCol_Border] = vec4(p.border);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = vec4(p.field_fill);
    c[ImGuiCol_FrameBgHovered] = vec4(p.hover_fill);
    c[ImGuiCol_FrameBgActive] = vec4(p.accent_wash);
    c[ImGuiCol_TitleBg] = vec4(p.background);
    c[ImGuiCol_TitleBgActive] = vec4(p.background);
    c[ImGuiCol_TitleBgCollapsed] = vec4(p.background);
    c[ImGuiCol_MenuBarBg] = vec4(p.background);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_CheckMark] = vec4(p.text);
    c[ImGuiCol_SliderGrab] = vec4(p.accent);
    c[ImGuiCol_SliderGrabActive] = vec4(p.accent);
    c[ImGuiCol_Button] = vec4(p.surface);
    c[ImGuiCol_ButtonHovered] = vec4(p.hover_fill);
    c[ImGuiCol_ButtonActive] = vec4(p.accent_wash);
    c[ImGuiCol_Header] = vec4(p.accent_wash);
    c[ImGuiCol_HeaderHovered] = vec4(p.hover_fill);
    c[ImGuiCol_HeaderActive] = vec4(p.accent_wash);
    c[ImGuiCol_Separator] = vec4(p.border);
    c[ImGuiCol_SeparatorHovered] = vec4(p.accent_border);
    c[ImGuiCol_SeparatorActive] = vec4(p.accent);
    c[ImGuiCol_Tab] = vec4(p.surface);
    c[ImGuiCol_TabHovered] = vec4(p.hover_fill);
    c[ImGuiCol_TabActive] = vec4(p.accent_wash);
    c[ImGuiCol_TabUnfocused] = vec4(p.surface);
    c[ImGuiCol_TabUnfocusedActive] = vec4(p.accent_wash);
    c[ImGuiCol_TextSelectedBg] = vec4(p.accent_wash);
    c[ImGuiCol_NavHighlight] = vec4(p.accent);
    c[ImGuiCol_TableHeaderBg] = vec4(p.faint_fill);
    c[ImGuiCol_TableRowBgAlt] = vec4(p.faint_fill);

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
    // accent_button takes its size from this: the label's width plus 28, and its height plus 14
    // but at least 34.
    s.FramePadding = ImVec2(14.f, 7.f);
    s.WindowPadding = ImVec2(8.f, 8.f);     // inner margin of menus

    ImGui::SetCurrentContext(prev);
}

Theme screenshot_theme(const char* env_value) {
    if (!env_value) return Theme::Dark;
    const std::string_view v(env_value);
    // Valid UTF-8 only: a stray byte sequence is no "light".
    if (!text::valid_utf8(v)) return Theme::Dark;
    // Blanks around the word and its case do not count: " Light " gives Light, while "lights" or
    // an empty value gives Dark.
    return text::ascii_lower(text::trim_ascii_space(v)) == "light" ? Theme::Light : Theme::Dark;
}

}  // namespace ui
