// INTERIM editor screen: the menu bar, a plain row of the twelve tools and
// the canvas in a scroll area over the picture with its effects applied. The
// header, tool column and keyboard come with the full editor screen.

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "editor/canvas.h"
#include "editor/commands.h"
#include "editor/image_view.h"
#include "gui/gui.h"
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
        if (chosen) {
            put_action(slot, run_command(ed, view, c));
            gui::request_repaint();  // the drop-down closes in a later frame
        }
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

// A plain row of the twelve tools; choosing another tool ends text editing.
void tool_row(Editor& ed, EditorView& view, const ui::Palette& pal) {
    for (std::size_t i = 0; i < kToolCount; ++i) {
        const Tool t = Tool(i);
        if (i > 0) ImGui::SameLine();
        const bool current = view.tool == t;
        if (current) ImGui::PushStyleColor(ImGuiCol_Button, pal.accent_wash.vec4());
        ImGui::PushID(int(i));
        if (ImGui::Button(i18n::tr(tool_label_key(t)).c_str()) && !current) {
            ed.end_text_edit();
            view.tool = t;
        }
        ImGui::PopID();
        if (current) ImGui::PopStyleColor();
    }
}

}  // namespace

EditorAction show(Editor& ed, EditorView& view, const ScreenInputs&) {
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
    tool_row(ed, view, pal);
    image_view(ed, view);
    return action;
}

}  // namespace editor
