// INTERIM editor screen: the menu bar above the picture with its
// annotations burnt in, fitted into the window. The header, tool column,
// canvas and keyboard come with the full editor screen.

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "editor/commands.h"
#include "i18n/i18n.h"
#include "ui/look.h"

namespace editor {

namespace {

// The entries of one menu; a chosen entry is carried out at once or leaves
// its action in `slot`.
void menus(Editor& ed, EditorView& view, std::span<const EditorCommand> commands, EditorAction& slot) {
    for (EditorCommand c : commands) {
        if (separator_before(c)) ImGui::Separator();
        const bool enabled = command_enabled(ed, c);
        const std::string hint = command_hint(c);
        const bool chosen = ImGui::MenuItem(i18n::tr(command_label_key(c)).c_str(), hint.empty() ? nullptr : hint.c_str(),
                                            false, enabled);
        const std::string_view why = ai_hover_key(ed, c);
        if (!why.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", i18n::tr(why).c_str());
        if (chosen) put_action(slot, run_command(ed, view, c));
    }
}

// The bar: 28 points high on colour 14, one 22-point row of six titles.
EditorAction menu_bar_panel(Editor& ed, EditorView& view, const ui::Palette& pal) {
    EditorAction slot;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, pal.faint_fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, pal.faint_fill.vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 3));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, (22 - ImGui::GetFontSize()) * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0);
    const bool open = ImGui::BeginChild("##editor-menu-bar", ImVec2(0, 28), false,
                                        ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar |
                                            ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(2);
    if (open && ImGui::BeginMenuBar()) {
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, pal.accent_wash.vec4());
        ImGui::PushStyleColor(ImGuiCol_Header, pal.accent_wash.vec4());
        ImGui::PushStyleColor(ImGuiCol_Text, pal.text.vec4());
        for (const EditorMenu& m : EDITOR_MENUS) {
            if (ImGui::BeginMenu(i18n::tr(m.title_key).c_str())) {
                ImGui::PopStyleColor(3);
                menus(ed, view, m.commands, slot);
                ImGui::PushStyleColor(ImGuiCol_HeaderHovered, pal.accent_wash.vec4());
                ImGui::PushStyleColor(ImGuiCol_Header, pal.accent_wash.vec4());
                ImGui::PushStyleColor(ImGuiCol_Text, pal.text.vec4());
                ImGui::EndMenu();
            }
        }
        ImGui::PopStyleColor(3);
        ImGui::EndMenuBar();
    }
    ImGui::EndChild();
    return slot;
}

// The texture is made again from the flattened document whenever the picture
// or the list changed: every change of either raises the edit counter or the
// revision, or swaps the picture.
void refresh_texture(Editor& ed, EditorView& view, const ScreenInputs& in) {
    char key[96];
    std::snprintf(key, sizeof key, "%p/%llu/%llu/%zu", static_cast<const void*>(ed.image.get()),
                  static_cast<unsigned long long>(ed.edit_count), static_cast<unsigned long long>(ed.revision),
                  ed.elements.size());
    if (view.texture && view.texture_key == key) return;
    view.texture_key = key;
    const SharedImage shown = render::flatten(ed.render_doc(in.fonts));
    if (!shown || shown->width == 0 || shown->height == 0) {
        view.texture.reset();
        return;
    }
    view.texture.emplace(shown->width, shown->height, shown->pixels.data(), gui::Alpha::Straight);
}

}  // namespace

EditorAction show(Editor& ed, EditorView& view, const ScreenInputs& in) {
    const ui::Palette& pal = ui::palette();
    EditorAction action = menu_bar_panel(ed, view, pal);

    using i18n::tr;
    if (ImGui::Button(tr("prefs.back_home").c_str())) put_action(action, EditorAction::of(EditorActionKind::Close));
    ImGui::SameLine();
    ImGui::TextUnformatted(ed.title.c_str());
    if (!ed.notice.empty()) {
        ImGui::SameLine();
        ImGui::TextUnformatted(ed.notice.c_str());
    }
    if (!ed.image || ed.image->width == 0 || ed.image->height == 0) return action;
    refresh_texture(ed, view, in);
    if (!view.texture) return action;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = float(view.texture->width()), h = float(view.texture->height());
    const float scale = std::min({1.0f, avail.x / w, avail.y / h});
    if (scale <= 0) return action;
    ImGui::Image(view.texture->id(), ImVec2(w * scale, h * scale));
    return action;
}

}  // namespace editor
