// EditorSession: the editors, their frame and its action, the save-changes
// and quit rules, the saves and the AI requests of the shown editor.
//
// [SECTION] Helpers
// [SECTION] The editors
// [SECTION] The frame
// [SECTION] The frame's action
// [SECTION] The dialogs' answers
// [SECTION] Saves and their answers
// [SECTION] The AI request
// [SECTION] Quitting

#include "app/editor_session.h"

#include <functional>

#include "ai/task_job.h"
#include "ai/tasks.h"
#include "core/text.h"
#include "core/threads.h"
#include "deliver/file_write.h"
#include "editor/canvas_logic.h"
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


// [SECTION] The editors ----------------------------------------------------------

EditorSession::EditorSession(EditorPorts p, Settings& settings) : ports(std::move(p)), settings_(&settings) {
    if (!ports.deliver) ports.deliver = std::make_shared<deliver::DeliverLink>();
    if (!ports.clipboard) ports.clipboard = std::make_shared<clipboard::ClipboardLink>();
    if (!ports.answers) ports.answers = std::make_shared<AppShared>();
}

void EditorSession::show(std::unique_ptr<Editor> e) {
    view_ = e ? std::make_unique<EditorView>() : nullptr;
    if (e) view_->restore(e->kept_view);
    shown_ = std::move(e);
}

void EditorSession::release_shown() {
    shown_.reset();
    view_.reset();
}

Editor* EditorSession::find(std::uint64_t id) {
    if (id == 0) return shown_.get();
    if (shown_ && shown_->doc_id == id) return shown_.get();
    if (parked_ && parked_->doc_id == id) return parked_.get();
    return nullptr;
}

bool EditorSession::any_modified() const { return (shown_ && shown_->modified) || (parked_ && parked_->modified); }

bool EditorSession::steps_aside() {
    if (!shown_) return true;
    // A drag under way ends here as its release would, before the choice
    // below (what it drew is a change): the view that knows what is dragged
    // goes, and a release seen after the return ended it on another element.
    if (view_ && shown_->interaction != Interaction::Idle) {
        const editor::CanvasEvent released{editor::PointerStep::Move, std::nullopt, 1, false, false};
        editor::canvas_pointer(*shown_, view_->tool, view_->canvas, {std::span(&released, 1)});
    }
    // The view is dropped with the screen; the document keeps what the user set in it.
    if (view_) shown_->kept_view = view_->kept();
    if (parked_) {
        if (shown_->modified && parked_->modified) {
            if (ports.notice) ports.notice(tr("app.another_editor_waiting"), NoticeKind::Failure);
            return false;
        }
        if (!parked_->modified) parked_ = std::move(shown_);
        // else the shown one (without changes) is released
    } else {
        parked_ = std::move(shown_);
    }
    // An open text box ends as Escape ends it, its text an element whose
    // creation or first change made its one undo step: the toolkit's focus
    // and the box's caret go with the view, and a box that came back open
    // without them took no keys and kept the shortcuts off.
    if (parked_) parked_->end_text_edit();
    release_shown();
    return true;
}

// The home window's notice, and the shown editor's status line (which
// would keep "Copying…" after a failed copy otherwise).
void EditorSession::notice_everywhere(const std::string& text, NoticeKind kind) {
    if (shown_) shown_->show_notice(text, kind);
    if (ports.notice) ports.notice(text, kind);
}

// [SECTION] The frame --------------------------------------------------------------

editor::EditorInputs EditorSession::inputs() const {
    editor::EditorInputs in;
    in.confirm_close = confirm_close;
    in.consent_asked = pending_ai_task.has_value();
    in.ai_provider = settings_->ai_provider;
    in.ai_base_url = settings_->ai_base_url;
    return in;
}

// The dialogs come after the action, so one that the action asks for opens
// in this frame.
bool EditorSession::frame() {
    if (!shown_ || !view_) return false;
    const bool about = apply_action(editor::show(*shown_, *view_, inputs()));
    const editor::DialogAnswers answers = editor::dialogs(inputs());
    if (answers.consent) apply_consent(*answers.consent);
    if (answers.close) apply_close_choice(*answers.close);
    return about;
}

// [SECTION] The frame's action -----------------------------------------------------

bool EditorSession::apply_action(const EditorAction& action) {
    using K = EditorActionKind;
    switch (action.kind) {
        case K::None: return false;
        case K::About: return true;
        case K::Website: deliver::open_web_site(); return false;
        default: break;
    }
    Editor* ed = shown();
    if (!ed) return false;
    const Settings& settings = *settings_;
    switch (action.kind) {
        case K::Save: save(SaveMode::Save); break;
        case K::SaveAs: save(SaveMode::SaveAs); break;
        case K::Copy:
            clipboard::submit_copy(*ports.clipboard, ed->render_doc(ports.fonts));
            ed->show_notice(tr("app.copying"));
            break;
        case K::Close:
            if (ed->modified) confirm_close = true;
            else release_shown();
            break;
        case K::OpenFolder: {
            const auto& dir = settings.output_dir;
            const auto opened =
                deliver::open_folder(ed->saved_path && lies_inside(*ed->saved_path, dir) ? *ed->saved_path : dir);
            if (!opened) notice_everywhere(i18n::tr_screen("app.open_folder_failed", {opened.error().detail}), NoticeKind::Failure);
            break;
        }
        case K::ExportPdf: export_pdf(); break;
        case K::Print: {
            std::string why;
            if (!start_in_flight(core::ThreadRole::Print, [doc = ed->render_doc(ports.fonts), notify = app::notices(ports.answers)]() mutable {
                    deliver::print_worker(std::move(doc), std::move(notify));
                }, why))
                notice_everywhere(i18n::tr_screen("app.print_failed", {why}), NoticeKind::Failure);
            break;
        }
        case K::Ai:
            if (ed->ai_request) return false;
            if (action.task == AiTask::Ask && (!ed->ai_panel || text::trim(ed->ai_panel->question).empty())) return false;
            if (settings.ai_consent) start_ai_task(action.task);
            else pending_ai_task = std::make_pair(ed->doc_id, action.task);
            break;
        case K::SaveAnswer: save_ai_answer(*ed, action); break;
        case K::Rename:
            if (editor::rename_capture(*ed, settings_->last_saved, action.text))
                ed->size_text = editor::size_text(ed->saved_path);
            break;
        default: break;
    }
    return false;
}

std::optional<std::filesystem::path> EditorSession::ask_save_path(const SaveDialogRequest& req,
                                                                  std::string_view failed_key) {
    if (!ports.save_dialog) return std::nullopt;
    auto answer = ports.save_dialog(req);
    if (!answer) {
        notice_everywhere(i18n::tr_screen(failed_key, {answer.error().detail}), NoticeKind::Failure);
        return std::nullopt;
    }
    return answer.value();  // none: cancelled
}

std::optional<std::filesystem::path> EditorSession::ask_save_path(const SaveDialogRequest& req,
                                                                  const std::string& extension,
                                                                  std::string_view failed_key) {
    std::optional<std::filesystem::path> chosen = ask_save_path(req, failed_key);
    if (!chosen) return std::nullopt;
    return app::ensure_extension(std::move(*chosen), extension);
}

void EditorSession::export_pdf() {
    Editor* ed = shown();
    if (!ed) return;
    render::RenderDoc doc = ed->render_doc(ports.fonts);
    const SaveDialogRequest req = document_save_request(*settings_, *ed, tr("app.dialog.export_pdf"), "pdf", "PDF");
    std::optional<std::filesystem::path> target = ask_save_path(req, "pdf", "app.pdf_failed");
    if (!target) return;
    std::string why;
    if (!start_in_flight(core::ThreadRole::Export, [target = std::move(*target), doc = std::move(doc), notify = app::notices(ports.answers)]() mutable {
            deliver::export_pdf_worker(std::move(target), std::move(doc), std::move(notify));
        }, why))
        notice_everywhere(i18n::tr_screen("app.pdf_failed", {why}), NoticeKind::Failure);
}

void EditorSession::save_ai_answer(const Editor& ed, const EditorAction& action) {
    const SaveDialogRequest req = document_save_request(*settings_, ed, tr("app.dialog.save_ai_answer"),
                                                        action.extension, text::ascii_upper(action.extension));
    std::optional<std::filesystem::path> target = ask_save_path(req, action.extension, "app.ai_save_failed");
    if (!target) return;
    // Detached: it answers through the event queue, which outlives every editor.
    std::string why;
    if (!core::start_detached(core::ThreadRole::AiSave,
                              [target = std::move(*target), text = action.text, notify = app::notices(ports.answers)]() mutable {
                                  deliver::save_ai_answer_worker(std::move(target), std::move(text), std::move(notify));
                              }, &why))
        notice_everywhere(i18n::tr_screen("app.ai_save_failed", {why}), NoticeKind::Failure);
}

void EditorSession::start_ai_task(AiTask task) {
    run_ai_task(task);
    Editor* ed = shown();
    if (task == AiTask::Ask && ed && ed->ai_panel) ed->ai_panel->focus_question = true;
}

// [SECTION] The dialogs' answers ---------------------------------------------------

void EditorSession::apply_close_choice(editor::CloseChoice choice) {
    confirm_close = false;
    if (choice == editor::CloseChoice::Discard) {
        release_shown();
    } else if (choice == editor::CloseChoice::Save) {
        Editor* ed = shown();
        if (!ed) return;
        const SaveToClose close{ed->doc_id, ed->edit_count};
        if (save(SaveMode::Save)) close_after_save = close;
        else quit_asked = false;  // no save went out: the document stays, and so does the program
    } else {
        quit_asked = false;
    }
}

void EditorSession::apply_consent(ConsentChoice choice) {
    if (!pending_ai_task) return;
    const auto [doc_id, task] = *pending_ai_task;
    pending_ai_task.reset();
    if (choice == ConsentChoice::Cancel) return;
    settings_->ai_consent = true;
    const Editor* ed = shown();
    if (ed && ed->doc_id == doc_id) start_ai_task(task);
}

void EditorSession::drop_stale_consent() {
    if (pending_ai_task && (!shown_ || shown_->doc_id != pending_ai_task->first)) pending_ai_task.reset();
}

// [SECTION] Saves and their answers ------------------------------------------------

bool EditorSession::save(SaveMode mode) {
    Editor* ed = shown();
    Settings& settings = *settings_;
    if (!ed) return false;
    render::RenderDoc doc = ed->render_doc(ports.fonts);
    std::optional<std::filesystem::path> target;
    deliver::Naming naming = deliver::Naming::Exact;
    bool from_dialog = mode == SaveMode::SaveAs;
    if (!from_dialog) {
        if (ed->saved_path && output::format_from_path(*ed->saved_path)) {
            target = ed->saved_path;
        } else if (!ed->saved_path) {
            target = output::output_path(ed->title, ed->captured_at, settings);
            naming = deliver::Naming::Unique;
            if (!target) from_dialog = true;
        } else {
            from_dialog = true;
        }
    }
    if (from_dialog) {
        SaveDialogRequest req;
        req.title = tr("app.dialog.save_capture");
        req.folder = settings.output_dir;
        req.proposed_name = output::expand_file_name(settings.filename_pattern, ed->title, ed->captured_at, settings) +
                            "." + output::extension_of(settings.format);
        req.extensions.push_back(output::extension_of(settings.format));
        for (auto f : {OutputFormat::Png, OutputFormat::Jpg, OutputFormat::Bmp, OutputFormat::Gif, OutputFormat::Tiff})
            if (f != settings.format) req.extensions.push_back(output::extension_of(f));
        target = ask_save_path(req, "app.save_failed");
        if (!target) return false;
        naming = deliver::Naming::Exact;
    }
    if (!target) return false;
    OutputFormat format = settings.format;
    std::optional<std::filesystem::path> asked;
    if (naming == deliver::Naming::Unique) {
        // a fresh name from the template: format of the settings
    } else if (auto f = output::format_from_path(*target)) {
        format = *f;
    } else {
        // A name the encoders cannot write: the settings' format under a
        // free name, and the answer says which.
        asked = *target;
        target->replace_extension(output::extension_of(settings.format));
        naming = deliver::Naming::Unique;
    }
    deliver::DeliverJob job{ed->doc_id, std::move(*target), std::move(doc), naming, format, settings.jpeg_quality,
                            ed->edit_count};
    job.asked = std::move(asked);
    // The capture's own file is not known yet: this save goes over it once it is.
    job.over_capture = !from_dialog && !ed->saved_path && ed->capture_save_pending;
    const bool sent = deliver::submit(*ports.deliver, std::move(job));
    if (!sent) {
        notice_everywhere(i18n::tr_screen("app.save_failed", {tr("app.no_save_worker")}), NoticeKind::Failure);
        return false;
    }
    ++ed->saves_pending;
    // A nudge or style edit after this starts a new undo entry and marks the
    // document again.
    ed->coalesce_undo.reset();
    if (shown() == ed) ed->show_notice(tr("app.saving"));
    return true;
}

void EditorSession::saved(const SavedPayload& p, const std::string& said) {
    if (!p.origin.from_editor) {
        // The editor on this capture now has its file, as one opened from disk.
        if (Editor* ed = p.origin.capture_editor_id ? find(p.origin.capture_editor_id) : nullptr) {
            ed->capture_save_pending = false;
            if (!ed->saved_path) {
                ed->saved_path = p.path;
                ed->size_text = editor::size_text(p.path);
            }
        }
        return;
    }
    Editor* ed = find(p.origin.editor_id);
    bool edited_since = false;
    if (ed) {
        ed->show_notice(said);
        ed->saved_path = p.path;
        ed->size_text = editor::size_text(p.path);
        // An edit made while the save was in flight is not in the file.
        edited_since = ed->edit_count != p.origin.edit_count;
        if (!edited_since) ed->modified = false;
        if (ed->saves_pending > 0) --ed->saves_pending;
    }
    // A Close asked while this save ran: once it holds everything, the
    // question has nothing left to ask and the Close goes on.
    if (confirm_close && ed && ed == shown() && !ed->modified) {
        confirm_close = false;
        release_shown();
        ed = nullptr;
    }
    // Only the answer of the save that was sent to close does it; an earlier
    // save's answer leaves the flag for it.
    if (close_after_save && ed && *close_after_save == SaveToClose{p.origin.editor_id, p.origin.edit_count}) {
        close_after_save.reset();
        if (!edited_since) {
            if (ed == shown()) release_shown();
            else parked_.reset();
        }
    } else if (close_after_save && !find(close_after_save->editor_id)) {
        close_after_save.reset();  // that editor is gone
    }
}

void EditorSession::save_failed(const SaveFailedPayload& p, const std::string& said) {
    if (!p.origin.from_editor) {
        // The capture's editor stays "Not saved" and says why; so does any
        // editor shown, since the user just asked for this capture.
        if (Editor* ed = p.origin.capture_editor_id ? find(p.origin.capture_editor_id) : nullptr) {
            ed->capture_save_pending = false;
            if (ed != shown()) ed->show_notice(said, NoticeKind::Failure);
        }
        if (shown_) shown_->show_notice(said, NoticeKind::Failure);
        return;
    }
    Editor* ed = find(p.origin.editor_id);
    if (ed && close_after_save && *close_after_save == SaveToClose{p.origin.editor_id, p.origin.edit_count}) {
        close_after_save.reset();
        quit_asked = false;  // the program stays with the document and the reason
    }
    if (ed) {
        // The reason, as the home window gives it: "failed" alone leaves the user guessing.
        ed->show_notice(said, NoticeKind::Failure);
        if (ed->saves_pending > 0) --ed->saves_pending;
    }
}

// [SECTION] The AI request -----------------------------------------------------------

void EditorSession::run_ai_task(AiTask task) {
    Editor* ed = shown();
    if (!ed || ed->ai_request) return;
    if (task == AiTask::Ask && (!ed->ai_panel || text::trim(ed->ai_panel->question).empty())) return;
    AiJob job;
    job.doc = ed->render_doc(ports.fonts);
    job.request_id = ed->start_ai_request(task);
    job.history = editor::ai_history(*ed->ai_panel);
    job.prompt = ed->ai_panel->entries.back().prompt;
    job.base_url = settings_->ai_base_url;
    job.model = settings_->ai_model;
    job.provider = settings_->ai_provider;
    job.max_tokens = ai::tasks::budget(task);
    job.transport = ports.ai_transport;
    job.answer = app::ai_answers(ports.answers);
    job.doc_id = ed->doc_id;
    if (ports.key_source) job.keys = ports.key_source();
    job.stop = ed->ai_stop;
    std::string why;
    // Detached: it answers through the event queue with the request's id; an
    // answer for a request that was stopped or an editor that is gone is dropped.
    if (core::start_detached(core::ThreadRole::Ai, [job = std::move(job)]() mutable { ai::task_worker(std::move(job)); },
                             &why))
        return;
    const std::uint64_t id = *ed->ai_request;
    ed->receive_ai_answer(id, true, AiError::make(AiErrorKind::Network, why).fmt());
}

void EditorSession::stop_ai_requests() {
    for (Editor* ed : {shown_.get(), parked_.get()})
        if (ed) ed->stop_ai_request();
}

// [SECTION] Quitting ----------------------------------------------------------------

EditorSession::QuitStep EditorSession::before_quit() {
    const bool shown_changed = shown_ && shown_->modified;
    bool brought = false;
    if (!shown_changed && parked_ && parked_->modified) {
        // An unchanged shown editor would end with the program anyway.
        show(std::move(parked_));
        brought = true;
    }
    if (shown_ && shown_->modified) {
        confirm_close = true;
        return brought ? QuitStep::AsksParked : QuitStep::Asks;
    }
    return QuitStep::Ends;
}
