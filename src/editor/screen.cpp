// The editor screen's logic: the status line, the frame's actions, the PDF
// export and the extension rule of its dialog.

#include "editor/screen.h"

#include <functional>

#include "app/app.h"
#include "clipboard/clipboard.h"
#include "core/text.h"
#include "core/threads.h"
#include "deliver/deliver.h"
#include "deliver/file_write.h"
#include "i18n/i18n.h"
#include "output/output.h"
#include "settings/settings.h"

namespace editor {

namespace {

using i18n::tr;
using i18n::tr_args;

bool ends_with_ignoring_case(std::string_view s, std::string_view tail) {
    if (tail.size() > s.size()) return false;
    s.remove_prefix(s.size() - tail.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (low(s[i]) != low(tail[i])) return false;
    }
    return true;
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

// The template's name for this document, on a copy of the settings: a
// proposal never advances the live ${NUM}.
std::string default_name(const App& app, const Editor& ed) {
    Settings scratch = app.settings.clone();
    return output::expand_file_name(scratch.filename_pattern, ed.title, ed.captured_at, scratch);
}

}  // namespace

std::string status_line(const Editor& ed, const std::optional<std::filesystem::path>& home) {
    std::string line;
    if (!ed.saved_path) line = tr("editor.state.not_saved");
    else if (ed.saved_path->has_parent_path())
        line = tr_args("editor.state.saved_in", {output::display_path(ed.saved_path->parent_path(), home)});
    else line = tr("editor.state.saved");
    const std::string_view notice = text::trim(ed.notice);
    const std::string copying = tr("app.copying");
    const std::string saved = tr("app.saved");
    const std::string_view saved_head = text::trim(std::string_view(saved).substr(0, saved.find("{0}")));
    if (notice == text::trim(copying)) {
        line += " \u00b7 " + tr("editor.state.copied");
    } else if (!notice.empty() && !(!saved_head.empty() && notice.starts_with(saved_head))) {
        line += " \u00b7 ";
        line += notice;
    }
    return line;
}

std::filesystem::path ensure_extension(std::filesystem::path path, const std::string& extension) {
    const std::string name = path.filename().string();
    const std::string tail = "." + extension;
    if (name.size() > tail.size() && ends_with_ignoring_case(name, tail)) return path;
    std::filesystem::path out = path.string() + tail;
    std::error_code ec;
    if (std::filesystem::symlink_status(out, ec).type() != std::filesystem::file_type::not_found && !ec)
        out = output::unique_path(out);
    return out;
}

bool keyboard_allowed(const App& app) { return !app.confirm_close && !app.pending_ai_task; }

void export_pdf(App& app) {
    Editor* ed = app.shown_editor();
    if (!ed) return;
    render::RenderDoc doc = ed->render_doc(app.text_fonts);
    SaveDialogRequest req;
    req.title = tr("app.dialog.export_pdf");
    req.folder = ed->saved_path && ed->saved_path->has_parent_path() ? ed->saved_path->parent_path()
                                                                     : app.settings.output_dir;
    req.proposed_name = default_name(app, *ed) + ".pdf";
    req.extensions = {"pdf"};
    req.filter_names = {"PDF"};
    if (!app.ports.save_dialog) return;
    auto answer = app.ports.save_dialog(req);
    if (!answer) {
        app.notice_everywhere(tr_args("app.pdf_failed", {answer.error().detail}));
        return;
    }
    if (!answer.value()) return;  // cancelled
    std::filesystem::path target = ensure_extension(*answer.value(), "pdf");
    std::string why;
    auto shared = app.shared;
    if (!start_in_flight(core::ThreadRole::Export, [target, doc = std::move(doc), shared]() mutable {
            deliver::export_pdf_worker(std::move(target), std::move(doc), std::move(shared));
        }, why))
        app.notice_everywhere(tr_args("app.pdf_failed", {why}));
}

void close_choice(App& app, CloseChoice choice) {
    app.confirm_close = false;
    if (choice == CloseChoice::Discard) {
        if (app.shown_editor()) app.screen = Screen::home();
    } else if (choice == CloseChoice::Save) {
        Editor* ed = app.shown_editor();
        if (!ed) return;
        const App::SaveToClose close{ed->doc_id, ed->edit_count};
        if (app.save_capture(false)) app.close_after_save = close;
        else app.quit_asked = false;  // no save went out: the document stays, and so does the program
    } else {
        app.quit_asked = false;
    }
}

void carry_out(App& app, const EditorAction& action) {
    using K = EditorActionKind;
    if (action.kind == K::None) return;
    Editor* ed = app.shown_editor();
    switch (action.kind) {
        case K::None: return;
        case K::About: app.about_open = true; return;
        case K::Website: deliver::open_web_site(); return;
        default: break;
    }
    if (!ed) return;
    switch (action.kind) {
        case K::Save: app.save_capture(false); break;
        case K::SaveAs: app.save_capture(true); break;
        case K::Copy:
            clipboard::submit_copy(*app.clipboard_link, ed->render_doc(app.text_fonts));
            ed->notice = tr("app.copying");
            break;
        case K::Close:
            if (ed->modified) app.confirm_close = true;
            else app.screen = Screen::home();
            break;
        case K::OpenFolder: {
            const auto& dir = app.settings.output_dir;
            const auto opened =
                deliver::open_folder(ed->saved_path && lies_inside(*ed->saved_path, dir) ? *ed->saved_path : dir);
            if (!opened) app.notice_everywhere(tr_args("app.open_folder_failed", {opened.error().detail}));
            break;
        }
        case K::ExportPdf: export_pdf(app); break;
        case K::Print: {
            std::string why;
            auto shared = app.shared;
            if (!start_in_flight(core::ThreadRole::Print, [doc = ed->render_doc(app.text_fonts), shared]() mutable {
                    deliver::print_worker(std::move(doc), std::move(shared));
                }, why))
                app.notice_everywhere(tr_args("app.print_failed", {why}));
            break;
        }
        case K::Ai:
        case K::SaveAnswer:
        case K::Rename: carry_out_ai(app, action); break;
        default: break;
    }
}

}  // namespace editor
