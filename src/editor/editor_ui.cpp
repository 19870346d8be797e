// The editor screen's frame: keyboard, menu bar, header, tool column, tool
// properties (or the AI panel) and the image view, in that order, and the
// two modal dialogs after the frame's action. Each panel is a window of its
// own fixed to its edge of the main viewport.
//
// [SECTION] Panels
// [SECTION] Menu bar
// [SECTION] Dialogs and the frame

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <span>
#include <vector>

#include "editor/commands.h"
#include "editor/image_view.h"
#include "editor/keyboard.h"
#include "editor/panels.h"
#include "core/text.h"
#include "editor/screen.h"
#include "gui/gui.h"
#include "gui/shown_text.h"
#include "i18n/i18n.h"
#include "settings/settings.h"
#include "ui/look.h"

namespace editor {

namespace {

using i18n::tr;

// [SECTION] Panels -------------------------------------------------------------

inline constexpr float kMenuBarHeight = 28, kHeaderHeight = 54, kToolColumnWidth = 64, kPropertiesWidth = 240,
                        kAiColumnWidth = 320;

struct PanelRect {
    ImVec2 pos, size;
};

struct Layout {
    PanelRect menu_bar, header, tools, right, view;
};

Layout layout(float right_width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 o = vp->Pos, s = vp->Size;
    const float top = kMenuBarHeight + kHeaderHeight;
    const float body = std::max(s.y - top, 0.0f);
    const float middle = std::max(s.x - kToolColumnWidth - right_width, 0.0f);
    return {
        {o, {s.x, kMenuBarHeight}},
        {{o.x, o.y + kMenuBarHeight}, {s.x, kHeaderHeight}},
        {{o.x, o.y + top}, {kToolColumnWidth, body}},
        {{o.x + s.x - right_width, o.y + top}, {right_width, body}},
        {{o.x + kToolColumnWidth, o.y + top}, {middle, body}},
    };
}

enum class Edge : std::uint8_t { Bottom, Right, Left, None };

// A fixed panel (ui::begin_panel) that takes no focus when it appears, with
// the separator line along its inner edge. Call end_panel whatever it returns.
bool begin_panel(const char* id, const PanelRect& r, ImVec2 margins, Rgba fill, Edge edge, ImGuiWindowFlags extra = 0) {
    const bool open = ui::begin_panel(id, r.pos, r.size, margins, fill, ImGuiWindowFlags_NoFocusOnAppearing | extra);
    if (edge != Edge::None) {
        const ImVec2 a = r.pos, b{r.pos.x + r.size.x, r.pos.y + r.size.y};
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
        if (edge == Edge::Bottom) dl->AddLine({a.x, b.y - 0.5f}, {b.x, b.y - 0.5f}, line);
        if (edge == Edge::Right) dl->AddLine({b.x - 0.5f, a.y}, {b.x - 0.5f, b.y}, line);
        if (edge == Edge::Left) dl->AddLine({a.x + 0.5f, a.y}, {a.x + 0.5f, b.y}, line);
    }
    return open;
}

using ui::end_panel;

// [SECTION] Menu bar -----------------------------------------------------------

// The entries of one menu; a chosen entry is carried out at once or leaves
// its action in `slot`.
void menus(Editor& ed, EditorView& view, std::span<const EditorCommand> commands, EditorAction& slot) {
    for (EditorCommand c : commands) {
        if (separator_before(c)) ImGui::Separator();
        const bool enabled = command_enabled(ed, c);
        const std::string hint = command_hint(c);
        const bool chosen = ImGui::MenuItem(gui::shown_label(tr(command_label_key(c)).c_str()), hint.empty() ? nullptr : gui::shown(hint.c_str()),
                                            false, enabled);
        const std::string_view why = ai_hover_key(ed, c);
        if (!why.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", gui::shown(tr(why).c_str()));
        if (chosen) {
            put_action(slot, run_command(ed, view, c));
            gui::request_repaint();  // the drop-down closes in a later frame
        }
    }
}

// One 22-point row of six titles inside the 28-point bar.
void menu_bar_panel(Editor& ed, EditorView& view, const ui::Palette& pal, EditorAction& slot) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::vec4(pal.faint_fill));
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, ui::vec4(pal.faint_fill));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, (22 - ImGui::GetFontSize()) * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0);
    const bool open = ImGui::BeginChild("##editor-menu-bar", ImVec2(0, 22), false,
                                        ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar |
                                            ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(2);
    if (open && ImGui::BeginMenuBar()) {
        const auto push_bar_style = [&] {
            ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ui::vec4(pal.accent_wash));
            ImGui::PushStyleColor(ImGuiCol_Header, ui::vec4(pal.accent_wash));
            ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(pal.text));
        };
        push_bar_style();
        for (const EditorMenu& m : EDITOR_MENUS) {
            if (ImGui::BeginMenu(gui::shown_label(tr(m.title_key).c_str()))) {
                ImGui::PopStyleColor(3);  // the drop-down keeps the toolkit's look
                menus(ed, view, m.commands, slot);
                push_bar_style();
                ImGui::EndMenu();
            }
        }
        ImGui::PopStyleColor(3);
        ImGui::EndMenuBar();
    }
    ImGui::EndChild();
}

// [SECTION] Dialogs and the frame ----------------------------------------------

// The row of the three buttons.
std::optional<CloseChoice> confirm_close_buttons() {
    std::optional<CloseChoice> choice;
    if (ui::accent_button(tr("app.confirm.save").c_str()).clicked) choice = CloseChoice::Save;
    ImGui::SameLine();
    if (ui::pill_button(tr("app.confirm.discard").c_str(), ui::PillLook::Quiet, ui::kInteractHeight, 14).clicked)
        choice = CloseChoice::Discard;
    ImGui::SameLine();
    if (ui::pill_button(tr("app.confirm.cancel").c_str(), ui::PillLook::Quiet, ui::kInteractHeight, 14).clicked)
        choice = CloseChoice::Cancel;
    return choice;
}

}  // namespace

// Centred, sized by its content; Escape and clicks outside do nothing.
std::optional<CloseChoice> confirm_close_dialog() {
    if (!ImGui::IsPopupOpen(kConfirmId)) ImGui::OpenPopup(kConfirmId);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 18));
    const bool open = ImGui::BeginPopupModal(kConfirmId, nullptr,
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    if (!open) return std::nullopt;
    // Sized by its content a frame after it opens, the background dimmed over
    // a few more: frames until then, idle or not.
    if (ImGui::IsWindowAppearing() || ImGui::GetCurrentContext()->DimBgRatio < 1.0f) gui::request_repaint();
    if (ImFont* bold = ui::font(ui::FontFamily::Bold, ImGui::GetFontSize() * 1.2f)) ImGui::PushFont(bold);
    else ImGui::PushFont(ImGui::GetFont());
    ui::text_unformatted(tr("app.confirm.title"));
    ImGui::PopFont();
    ui::text_unformatted(tr("app.confirm.body"));
    ImGui::Dummy(ImVec2(0, 8));
    const std::optional<CloseChoice> choice = confirm_close_buttons();
    if (choice) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return choice;
}

void close_dialogs_not_asked(const EditorInputs& in) {
    if (!in.confirm_close) ui::close_popup(kConfirmId);
    if (!in.consent_asked) ui::close_popup(kAiConsentId);
}

DialogAnswers dialogs(const EditorInputs& in) {
    DialogAnswers answers;
    answers.consent = ai_consent(in);
    if (in.confirm_close) answers.close = confirm_close_dialog();
    return answers;
}

EditorAction show(Editor& ed, EditorView& view, const EditorInputs& in) {
    const ui::Palette& pal = ui::palette();

    EditorAction action;
    // The previous frame's modal (a dialog of another part of the shell too).
    const bool menu_closed = ui::close_popup_on_escape();
    if (keyboard_allowed(in) && !ImGui::GetTopMostPopupModal()) {
        std::span<const gui::KeyEvent> keys = gui::frame_input().keys;
        // The Escape that closed a menu does nothing more (the same places,
        // for the keys taken).
        std::vector<gui::KeyEvent> without_escape;
        if (menu_closed) {
            without_escape.assign(keys.begin(), keys.end());
            for (gui::KeyEvent& k : without_escape)
                if (k.key == gui::Key::Escape) k.key = gui::Key::Unknown;
            keys = without_escape;
        }
        KeyboardStep step = keyboard(ed, view, keys, ImGui::GetIO().WantTextInput);
        for (std::size_t i : step.taken) gui::consume_key(i);
        put_action(action, std::move(step.action));
    }

    const float column = ed.ai_panel ? kAiColumnWidth : kPropertiesWidth;
    const Layout l = layout(column);
    {
        EditorAction slot;
        if (begin_panel("##editor-menu", l.menu_bar, {8, 3}, pal.faint_fill, Edge::Bottom))
            menu_bar_panel(ed, view, pal, slot);
        end_panel();
        put_action(action, std::move(slot));
    }
    const std::string status = status_line(ed, settings::home_dir());
    {
        EditorAction slot;
        // Margins 18 left and 12 right.
        if (begin_panel("##editor-header", l.header, {12, 0}, pal.faint_fill, Edge::Bottom)) {
            ImGui::SetCursorPosX(18);
            const bool failure = ed.notice_kind == NoticeKind::Failure && !text::trim(ed.notice).empty();
            editor::header_panel(pal, {ed.title, status, !ed.undo.empty(), view.zoom, failure}, ed, view, slot);
        }
        end_panel();
        put_action(action, std::move(slot));
    }
    if (begin_panel("##editor-tools", l.tools, {10, 12}, pal.faint_fill, Edge::Right))
        tool_palette_panel(pal, ed, view);
    end_panel();
    {
        EditorAction slot;
        if (ed.ai_panel) {
            if (begin_panel("##editor-ai", l.right, {18, 18}, pal.faint_fill, Edge::Left)) ai_column(ed, slot);
            end_panel();
        } else {
            if (begin_panel("##editor-properties", l.right, {18, 18}, pal.faint_fill, Edge::Left))
                tool_properties(pal, ed, view);
            end_panel();
        }
        put_action(action, std::move(slot));
    }
    const Rgba backdrop = pal.dark ? Rgba{11, 12, 15, 255} : Rgba{236, 234, 228, 255};
    if (begin_panel("##editor-view", l.view, {0, 0}, backdrop, Edge::None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
        image_view(ed, view);
    end_panel();
    return action;
}

}  // namespace editor
