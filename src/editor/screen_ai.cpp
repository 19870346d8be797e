// The AI steps of the editor's frame: readiness, the AI column, the Ai,
// SaveAnswer and Rename actions, and the consent modal.

#include <imgui.h>


#include "app/app.h"
#include "editor/ai_panel_ui.h"
#include "editor/screen.h"
#include "i18n/i18n.h"
#include "output/output.h"
#include "core/text.h"
#include "core/threads.h"

namespace editor {

namespace {

// Only the bytes a to z change, whatever the locale, so "md" becomes "MD" while digits and the
// bytes of non-ASCII letters pass through untouched.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Starts the task now that consent is known; an Ask puts the focus back
// into the question field.
void start_task(App& app, AiTask task) {
    app.run_ai_task(task);
    // Looked up after the task has run, so the focus request goes to the panel as the task left
    // it; with no editor or panel there is nothing to focus.
    Editor* ed = app.shown_editor();
    if (task == AiTask::Ask && ed && ed->ai_panel) ed->ai_panel->focus_question = true;
}

void save_answer(App& app, Editor& ed, const EditorAction& action) {
    // The name is expanded against a copy, so a change the expansion makes to the settings it is
    // given does not reach app.settings.
    Settings scratch = app.settings.clone();
    const std::string name = output::expand_file_name(scratch.filename_pattern, ed.title, ed.captured_at, scratch);
    SaveDialogRequest req;
    req.title = i18n::tr("app.dialog.save_ai_answer");
    // The answer is offered beside the capture's own file; an unsaved capture, or a path without a
    // parent folder, falls back to the output folder.
    req.folder = ed.saved_path && ed.saved_path->has_parent_path() ? ed.saved_path->parent_path()
                                                                   : app.settings.output_dir;
    req.proposed_name = name + "." + action.extension;
    req.extensions = {action.extension};
    req.filter_names = {upper(action.extension)};
    if (!app.ports.save_dialog) return;
    auto answer = app.ports.save_dialog(req);
    // Two layers of result: the outer one fails when the dialog itself failed, which is reported,
    // and the inner one is empty when no file was chosen, which stays silent.
    if (!answer) {
        app.notice_everywhere(i18n::tr_args("app.ai_save_failed", {answer.error().detail}));
        return;
    }
    if (!answer.value()) return;  // cancelled
    std::filesystem::path target = ensure_extension(*answer.value(), action.extension);
    // Detached: it answers through the event queue, which outlives every editor.
    std::string why;
    // The worker owns its path and text, as both the action and this call may be gone before it
    // writes. A thread that does not start is reported here.
    if (!core::start_detached(core::ThreadRole::AiSave,
                              [target = std::move(target), text = action.text, shared = app.shared]() mutable {
                                  save_ai_answer_worker(std::move(target), std::move(text), std::move(shared));
                              }, &why))
        app.notice_everywhere(i18n::tr_args("app.ai_save_failed", {why}));
}

}  // namespace

void ai_readiness(App& app) {
    if (app.documentation.picture_path) return;
    // A call made while a check is running starts no second one, and a state already known is not
    // checked again.
    if (app.ai.state == AiState::Unknown && !app.ai.check_running) app.start_ai_check();
    if (Editor* ed = app.shown_editor()) ed->ai_ready = app.ai.state == AiState::Usable;
}

bool ai_column(App& app, EditorAction& slot) {
    Editor* ed = app.shown_editor();
    if (!ed || !ed->ai_panel) return false;
    // Read before the panel is drawn, so one frame's panel sees a single state: during a request
    // it is told "not ready" even if the service is usable.
    const bool in_flight = ed->ai_request.has_value();
    AiPanelReport r = ai_panel(*ed->ai_panel, ed->ai_ready && !in_flight, in_flight, ImGui::GetTime());
    switch (r.kind) {
        case AiPanelReportKind::None: break;
        case AiPanelReportKind::Close: ed->close_ai_panel(); break;
        case AiPanelReportKind::Stop: ed->stop_ai_request(); break;
        // The question is not copied into the action; carry_out_ai checks the text still held by
        // the panel.
        case AiPanelReportKind::Send: {
            EditorAction a = EditorAction::of(EditorActionKind::Ai);
            a.task = AiTask::Ask;
            put_action(slot, std::move(a));
            break;
        }
        case AiPanelReportKind::Rename: {
            // The suggestion goes as soon as it is taken up, before the rename is tried, so a
            // rename that fails does not bring it back.
            ed->ai_panel->suggested_name.reset();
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

void carry_out_ai(App& app, const EditorAction& action) {
    Editor* ed = app.shown_editor();
    if (!ed) return;
    switch (action.kind) {
        case EditorActionKind::Ai:
            if (ed->ai_request) return;
            // Only Ask depends on the panel's text; other tasks pass without a panel. A question
            // of nothing but spaces is dropped silently.
            if (action.task == AiTask::Ask && (!ed->ai_panel || text::trim(ed->ai_panel->question).empty())) return;
            if (app.settings.ai_consent) start_task(app, action.task);
            else app.pending_ai_task = std::make_pair(ed->doc_id, action.task);
            return;
        case EditorActionKind::SaveAnswer: save_answer(app, *ed, action); return;
        case EditorActionKind::Rename:
            if (rename_capture(*ed, app.settings.last_saved, action.text)) ed->size_text = size_text(ed->saved_path);
            return;
        default: return;
    }
}

// A modal over the editor; Escape or a click outside it counts as Cancel.
void ai_consent(App& app) {
    if (!app.pending_ai_task) return;
    // The press that asked for the dialog is no click outside it.
    const bool opening = !ImGui::IsPopupOpen(kAiConsentId);
    if (opening) ImGui::OpenPopup(kAiConsentId);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // 440 for the content plus 20 of padding on each side gives 480; the zero height lets the
    // window fit its content.
    ImGui::SetNextWindowSize(ImVec2(440 + 2 * 20, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 18));
    const bool open = ImGui::BeginPopupModal(kAiConsentId, nullptr,
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // The padding is read when the popup begins, so it is popped at once, before the early return,
    // which keeps the style stack balanced on both paths.
    ImGui::PopStyleVar();
    if (!open) return;
    std::optional<ConsentChoice> choice =
        ai_consent_dialog(provider::display_name(app.settings.ai_provider), app.settings.ai_base_url);
    const ImVec2 a = ImGui::GetWindowPos(), s = ImGui::GetWindowSize();
    const bool outside = !opening && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                         !ImGui::IsMouseHoveringRect(a, ImVec2(a.x + s.x, a.y + s.y), false);
    if (!choice && (outside || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)))
        choice = ConsentChoice::Cancel;
    if (choice) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (!choice) return;
    // Copied out before the reset, which would destroy the pair. Clearing it first also means any
    // answer, Cancel included, ends the wait.
    const auto [doc_id, task] = *app.pending_ai_task;
    app.pending_ai_task.reset();
    if (*choice == ConsentChoice::Cancel) return;
    // Consent is kept even if the document has changed meanwhile; only the task is then dropped.
    // Cancel returns earlier, so the next AI task asks again.
    app.settings.ai_consent = true;
    const Editor* ed = app.shown_editor();
    if (ed && ed->doc_id == doc_id) start_task(app, task);
}

}  // namespace editor
