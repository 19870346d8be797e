// The App's side of the editor screen: the frame pass (AI readiness, the
// screen, its action, the dialogs and their answers) and carrying out what
// the screen chose: saves and the save-changes question, copy, the folder,
// the PDF export, print, and the AI requests with their consent.
//
// [SECTION] Helpers
// [SECTION] The frame
// [SECTION] The frame's action
// [SECTION] The dialogs' answers

#include <functional>

#include "app/app.h"
#include "clipboard/clipboard.h"
#include "core/text.h"
#include "core/threads.h"
#include "deliver/deliver.h"
#include "deliver/file_write.h"
#include "editor/screen.h"
#include "i18n/i18n.h"
#include "output/output.h"

using i18n::tr;
using i18n::tr_args;

// [SECTION] Helpers ---------------------------------------------------------------

namespace {

bool ends_with_ignoring_case(std::string_view s, std::string_view tail) {
    return tail.size() <= s.size() && text::ascii_lower(s.substr(s.size() - tail.size())) == text::ascii_lower(tail);
}

// Whether `path` lies inside `folder`, component by component. A relative
// folder (or path) stands for the one under the working folder, where the
// saves write it.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto absolute = [](const std::filesystem::path& x) {
        std::error_code ec;
        std::filesystem::path a = std::filesystem::absolute(x, ec);
        return (ec ? x : a).lexically_normal();
    };
    const auto p = absolute(path), f = absolute(folder);
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing "/" of the folder
        if (pi == p.end() || *pi != *fi) return false;
    }
    return pi != p.end();
}

// A thread for an export or a print; false when it cannot start. Detached:
// the exit waits for the work it holds in flight, not for the thread.
bool start_in_flight(core::ThreadRole role, std::function<void()> body, std::string& why) {
    auto held = std::make_shared<deliver::WorkInFlight>();
    return core::start_detached(role, [held = std::move(held), body = std::move(body)] { body(); }, &why);
}

// The save dialog of a file made from the document: the template's name
// (on a copy of the settings: a proposal never advances the live ${NUM})
// with `extension`, in the document's folder or else the captures folder.
SaveDialogRequest document_save_request(const Settings& settings, const Editor& ed, std::string title,
                                        const std::string& extension, std::string filter_name) {
    Settings scratch = settings.clone();
    SaveDialogRequest req;
    req.title = std::move(title);
    req.folder = ed.saved_path && ed.saved_path->has_parent_path() ? ed.saved_path->parent_path() : settings.output_dir;
    req.proposed_name =
        output::expand_file_name(scratch.filename_pattern, ed.title, ed.captured_at, scratch) + "." + extension;
    req.extensions = {extension};
    req.filter_names = {std::move(filter_name)};
    return req;
}

// The chosen path with `extension` ensured; none when cancelled, or when no
// dialog can be shown (then the notice says why, in `failed_key`'s text).
std::optional<std::filesystem::path> ask_save_path(App& app, const SaveDialogRequest& req,
                                                   const std::string& extension, std::string_view failed_key) {
    if (!app.ports.save_dialog) return std::nullopt;
    auto answer = app.ports.save_dialog(req);
    if (!answer) {
        app.notice_everywhere(tr_args(failed_key, {answer.error().detail}), NoticeKind::Failure);
        return std::nullopt;
    }
    if (!answer.value()) return std::nullopt;  // cancelled
    return app::ensure_extension(*answer.value(), extension);
}

}  // namespace

std::filesystem::path app::ensure_extension(std::filesystem::path path, const std::string& extension) {
    const std::string name = path.filename().string();
    const std::string tail = "." + extension;
    if (name.size() > tail.size() && ends_with_ignoring_case(name, tail)) return path;
    std::filesystem::path out = path.string() + tail;
    std::error_code ec;
    if (std::filesystem::symlink_status(out, ec).type() != std::filesystem::file_type::not_found && !ec) {
        // With no free name left, the name the dialog asked about: never one
        // it did not.
        auto free_name = output::unique_path(out);
        return free_name ? *free_name : path;
    }
    return out;
}

// [SECTION] The frame --------------------------------------------------------------

editor::EditorInputs App::editor_inputs() const {
    editor::EditorInputs in;
    in.confirm_close = confirm_close;
    in.consent_asked = pending_ai_task.has_value();
    in.ai_provider = settings.ai_provider;
    in.ai_base_url = settings.ai_base_url;
    return in;
}

void App::refresh_ai_readiness() {
    if (documentation.picture_path) return;
    if (ai.state == AiState::Unknown && !ai.check_running) start_ai_check();
    if (Editor* ed = shown_editor()) {
        ed->ai_ready = ai.state == AiState::Usable || ai.state == AiState::KeyringFailed;
        ed->ai_keyring_locked = ai.state == AiState::KeyringFailed;
    }
}

// The dialogs come after the action, so one that the action asks for opens
// in this frame.
void App::editor_frame() {
    refresh_ai_readiness();
    Editor* ed = shown_editor();
    if (!ed || !screen.view) return;
    expire_editor_notice();
    apply_editor_action(editor::show(*ed, *screen.view, editor_inputs()));
    const editor::DialogAnswers answers = editor::dialogs(editor_inputs());
    if (answers.consent) apply_consent(*answers.consent);
    if (answers.close) apply_close_choice(*answers.close);
}

// [SECTION] The frame's action -----------------------------------------------------

void App::apply_editor_action(const EditorAction& action) {
    using K = EditorActionKind;
    switch (action.kind) {
        case K::None: return;
        case K::About: about_open = true; return;
        case K::Website: deliver::open_web_site(); return;
        default: break;
    }
    Editor* ed = shown_editor();
    if (!ed) return;
    switch (action.kind) {
        case K::Save: save_capture(SaveMode::Save); break;
        case K::SaveAs: save_capture(SaveMode::SaveAs); break;
        case K::Copy:
            clipboard::submit_copy(*clipboard_link, ed->render_doc(text_fonts));
            ed->show_notice(tr("app.copying"));
            break;
        case K::Close:
            if (ed->modified) confirm_close = true;
            else screen = Screen::home();
            break;
        case K::OpenFolder: {
            const auto& dir = settings.output_dir;
            const auto opened =
                deliver::open_folder(ed->saved_path && lies_inside(*ed->saved_path, dir) ? *ed->saved_path : dir);
            if (!opened) notice_everywhere(tr_args("app.open_folder_failed", {opened.error().detail}), NoticeKind::Failure);
            break;
        }
        case K::ExportPdf: export_pdf(); break;
        case K::Print: {
            std::string why;
            if (!start_in_flight(core::ThreadRole::Print, [doc = ed->render_doc(text_fonts), notify = app::notices(shared)]() mutable {
                    deliver::print_worker(std::move(doc), std::move(notify));
                }, why))
                notice_everywhere(tr_args("app.print_failed", {why}), NoticeKind::Failure);
            break;
        }
        case K::Ai:
            if (ed->ai_request) return;
            if (action.task == AiTask::Ask && (!ed->ai_panel || text::trim(ed->ai_panel->question).empty())) return;
            if (settings.ai_consent) start_editor_ai_task(action.task);
            else pending_ai_task = std::make_pair(ed->doc_id, action.task);
            break;
        case K::SaveAnswer: save_ai_answer(*ed, action); break;
        case K::Rename:
            if (editor::rename_capture(*ed, settings.last_saved, action.text))
                ed->size_text = editor::size_text(ed->saved_path);
            break;
        default: break;
    }
}

void App::export_pdf() {
    Editor* ed = shown_editor();
    if (!ed) return;
    render::RenderDoc doc = ed->render_doc(text_fonts);
    const SaveDialogRequest req = document_save_request(settings, *ed, tr("app.dialog.export_pdf"), "pdf", "PDF");
    std::optional<std::filesystem::path> target = ask_save_path(*this, req, "pdf", "app.pdf_failed");
    if (!target) return;
    std::string why;
    if (!start_in_flight(core::ThreadRole::Export, [target = std::move(*target), doc = std::move(doc), notify = app::notices(shared)]() mutable {
            deliver::export_pdf_worker(std::move(target), std::move(doc), std::move(notify));
        }, why))
        notice_everywhere(tr_args("app.pdf_failed", {why}), NoticeKind::Failure);
}

void App::save_ai_answer(const Editor& ed, const EditorAction& action) {
    const SaveDialogRequest req = document_save_request(settings, ed, tr("app.dialog.save_ai_answer"),
                                                        action.extension, text::ascii_upper(action.extension));
    std::optional<std::filesystem::path> target = ask_save_path(*this, req, action.extension, "app.ai_save_failed");
    if (!target) return;
    // Detached: it answers through the event queue, which outlives every editor.
    std::string why;
    if (!core::start_detached(core::ThreadRole::AiSave,
                              [target = std::move(*target), text = action.text, notify = app::notices(shared)]() mutable {
                                  deliver::save_ai_answer_worker(std::move(target), std::move(text), std::move(notify));
                              }, &why))
        notice_everywhere(tr_args("app.ai_save_failed", {why}), NoticeKind::Failure);
}

void App::start_editor_ai_task(AiTask task) {
    run_ai_task(task);
    Editor* ed = shown_editor();
    if (task == AiTask::Ask && ed && ed->ai_panel) ed->ai_panel->focus_question = true;
}

// [SECTION] The dialogs' answers ---------------------------------------------------

void App::apply_close_choice(editor::CloseChoice choice) {
    confirm_close = false;
    if (choice == editor::CloseChoice::Discard) {
        if (shown_editor()) screen = Screen::home();
    } else if (choice == editor::CloseChoice::Save) {
        Editor* ed = shown_editor();
        if (!ed) return;
        const SaveToClose close{ed->doc_id, ed->edit_count};
        if (save_capture(SaveMode::Save)) close_after_save = close;
        else quit_asked = false;  // no save went out: the document stays, and so does the program
    } else {
        quit_asked = false;
    }
}

void App::apply_consent(ConsentChoice choice) {
    if (!pending_ai_task) return;
    const auto [doc_id, task] = *pending_ai_task;
    pending_ai_task.reset();
    if (choice == ConsentChoice::Cancel) return;
    settings.ai_consent = true;
    const Editor* ed = shown_editor();
    if (ed && ed->doc_id == doc_id) start_editor_ai_task(task);
}
