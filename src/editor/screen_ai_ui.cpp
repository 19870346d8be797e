// The AI steps of the editor's frame: the AI column and the consent modal.

#include <imgui.h>

#include "ai/ai.h"
#include "editor/ai_panel_ui.h"
#include "editor/screen.h"

namespace editor {

// Close and Stop act on the editor at once, while Send, Rename and SaveAnswer only leave an action
// in the slot for the caller to run. The result tells whether there was a panel to draw, so it is
// still true in the frame whose report closes it.
bool ai_column(Editor& ed, EditorAction& slot) {
    if (!ed.ai_panel) return false;
    const bool in_flight = ed.ai_request.has_value();
    // A request under way turns the ready argument off, so the panel is never told both at once.
    AiPanelReport r = ai_panel(*ed.ai_panel, ed.ai_ready && !in_flight, in_flight, ImGui::GetTime());
    switch (r.kind) {
        case AiPanelReportKind::None: break;
        case AiPanelReportKind::Close: ed.close_ai_panel(); break;
        case AiPanelReportKind::Stop: ed.stop_ai_request(); break;
        case AiPanelReportKind::Send: {
            EditorAction a = EditorAction::of(EditorActionKind::Ai);
            a.task = AiTask::Ask;
            put_action(slot, std::move(a));
            break;
        }
        case AiPanelReportKind::Rename: {
            // The suggestion is used up here, so the panel no longer holds it once the rename is
            // queued.
            ed.ai_panel->suggested_name.reset();
            EditorAction a = EditorAction::of(EditorActionKind::Rename);
            a.text = std::move(r.text);
            put_action(slot, std::move(a));
            break;
        }
        case AiPanelReportKind::SaveAnswer: {
            EditorAction a = EditorAction::of(EditorActionKind::SaveAnswer);
            a.text = std::move(r.text);
            a.extension = std::move(r.extension);
            put_action(slot, std::move(a));
            break;
        }
    }
    return true;
}

std::optional<ConsentChoice> ai_consent(const EditorInputs& in) {
    if (!in.consent_asked) return std::nullopt;
    // The press that asked for the dialog is no click outside it.
    const bool opening = !ImGui::IsPopupOpen(kAiConsentId);
    // Opening happens only while the popup is not yet open. A caller that leaves consent_asked set
    // after a choice therefore gets the dialog again on the next call.
    if (opening) ImGui::OpenPopup(kAiConsentId);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // 440 of content and 20 of padding on each side make 480; the zero height leaves that axis to
    // be fitted to the content.
    ImGui::SetNextWindowSize(ImVec2(440 + 2 * 20, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 18));
    const bool open = ImGui::BeginPopupModal(kAiConsentId, nullptr,
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // The padding is taken when the window begins, so it is popped here, ahead of the early
    // return, to keep the style stack balanced on both paths.
    ImGui::PopStyleVar();
    if (!open) return std::nullopt;
    std::optional<ConsentChoice> choice =
        ai_consent_dialog(ai::provider::display_name(in.ai_provider), std::string(in.ai_base_url));
    const ImVec2 a = ImGui::GetWindowPos(), s = ImGui::GetWindowSize();
    // The last argument, false, tests the whole window rectangle rather than the part inside the
    // current clip rectangle.
    const bool outside = !opening && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                         !ImGui::IsMouseHoveringRect(a, ImVec2(a.x + s.x, a.y + s.y), false);
    // A choice made in the dialog itself wins over a click outside or Escape in the same frame.
    if (!choice && (outside || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)))
        choice = ConsentChoice::Cancel;
    if (choice) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return choice;
}

}  // namespace editor
