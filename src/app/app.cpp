// The App's logic without drawing: events, commands, the capture follow-up,
// opening and saving files, and exit.
//
// [SECTION] Construction and helpers
// [SECTION] Events
// [SECTION] Commands
// [SECTION] Capture follow-up, opening and saving
// [SECTION] Exit

#include "app/app.h"
#include "app/start.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/about_info.h"
#include "core/threads.h"
#include "core/timing.h"
#include "capture/compose.h"
#include "deliver/file_write.h"
#include "i18n/i18n.h"
#include "instance/instance.h"
#include "output/image_codec.h"
#include "output/output.h"
#include "overlay/overlay.h"
#include "settings/autostart.h"
#include "tray/tray.h"
#include "core/slots.h"
#include "core/text.h"

using i18n::tr;
using i18n::tr_args;

// [SECTION] Construction and helpers -------------------------------------------

App::App(AppParts p)
    : settings(std::move(p.settings)),
      saved_settings(p.saved_settings ? std::move(*p.saved_settings) : settings.clone()),
      save_retry(p.save_retry),
      shared(std::move(p.shared)),
      deliver_link(std::move(p.deliver_link)),
      clipboard_link(std::move(p.clipboard_link)),
      has_last_capture(p.has_last_capture),
      ports(std::move(p.ports)),
      editors(EditorPorts{}, settings),
      upkeep(UpkeepPorts{}) {
    documentation.picture_path = std::move(p.screenshot_path);
    main_window.first_show_position = p.first_show_position;
    main_window.hide_on_first_frame = p.start_hidden;
    if (!shared) shared = std::make_shared<AppShared>();
    if (!deliver_link) deliver_link = std::make_shared<deliver::DeliverLink>();
    if (!clipboard_link) clipboard_link = std::make_shared<clipboard::ClipboardLink>();
    if (p.tray_running) shared->tray_running.store(true);
    // Forwarded, not copied: tests replace the App's ports and key source.
    editors.ports.save_dialog = [this](const SaveDialogRequest& r) -> DialogAnswer {
        if (!ports.save_dialog) return std::optional<std::filesystem::path>{};
        return ports.save_dialog(r);
    };
    editors.ports.deliver = deliver_link;
    editors.ports.clipboard = clipboard_link;
    editors.ports.answers = shared;
    editors.ports.fonts = p.text_fonts;
    editors.ports.ai_transport = std::move(p.ai_transport);
    editors.ports.key_source = [this] { return ai.keys; };
    editors.ports.notice = [this](const std::string& text, NoticeKind kind) { set_notice(text, kind); };
    upkeep.ports.shared = shared;
    upkeep.ports.covers = [this] { return cover_session; };
    upkeep.ports.shown_view = [this] { return editors.view(); };
    upkeep.ports.documentation = documentation.picture_path.has_value();
    hotkeys.manager = std::move(p.hotkey_manager);
    if (p.shortcut_table) hotkeys.table = std::move(p.shortcut_table);
}

App::~App() = default;

bool App::tray_running() const { return shared->tray_running.load(); }

void App::set_notice(std::string text, NoticeKind kind) {
    notice = std::move(text);
    notice_kind = kind;
    notice_time = ports.time ? ports.time() : 0.0;
}

void App::notice_everywhere(const std::string& text, NoticeKind kind) { editors.notice_everywhere(text, kind); }

void App::tell_settings_write(settings::SaveOutcome outcome) {
    if (outcome == settings::SaveOutcome::Failed) notice_everywhere(tr("app.prefs_not_written"), NoticeKind::Failure);
}

void App::expire_editor_notice() {
    Editor* ed = editors.shown();
    if (!ed) return;
    const double now = ports.time ? ports.time() : 0.0;
    EditorNoticeSeen& seen = editor_notice_seen;
    if (seen.doc_id != ed->doc_id || seen.text != ed->notice) {
        seen = {ed->doc_id, ed->notice, now};
        return;
    }
    if (ed->notice.empty() || now - seen.since < kNoticeSeconds) return;
    if (ed->saves_pending > 0 && ed->notice == tr("app.saving")) return;
    ed->show_notice({});
    seen.text.clear();
}

void App::report_start_failures(const std::vector<WorkerFailure>& failures) {
    if (failures.empty()) return;
    std::string text;
    for (const WorkerFailure& f : failures) {
        const std::string what = tr(f.key);
        std::fprintf(stderr, "Orvanta : %s (%s)\n", what.c_str(), f.reason.c_str());
        text += (text.empty() ? "" : " ") + what;
    }
    std::fflush(stderr);
    add_lasting_failure(text);
}

void App::add_lasting_failure(const std::string& text) {
    // Beside a notice start-up set already, not over it.
    set_notice(notice ? *notice + " " + text : text, NoticeKind::Failure);
    notice_time = 0.0;  // kept until another notice replaces it
}

std::optional<std::string> App::fresh_notice() {
    if (!notice) return std::nullopt;
    if (notice_time == 0.0) return notice;
    const double now = ports.time ? ports.time() : 0.0;
    if (now - notice_time < kNoticeSeconds) return notice;
    return std::nullopt;
}

void App::replace_screen_with_editor(std::unique_ptr<Editor> e) {
    screen = Screen::home();
    editors.show(std::move(e));
}

namespace app {

std::optional<geom::Vec2> first_show_position(const gui::ViewportInfo& window) {
    const std::optional<gui::DisplayRect>& m = window.primary_monitor ? window.primary_monitor : window.monitor;
    if (!m) return std::nullopt;
    return geom::Vec2{float(double(m->position.x) + (double(m->size.x) - window.outer_size.x) * 0.5),
                     float(double(m->position.y) + (double(m->size.y) - window.outer_size.y) * 0.5)};
}

std::string file_stem(const std::filesystem::path& p) {
    const std::string s = p.string();
    const auto slash = s.rfind('/');
    const std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace app

// [SECTION] Events --------------------------------------------------------------

namespace {

// "PNG" for a.png: the format a written name says.
std::string format_of_name(const std::filesystem::path& p) {
    const std::string ext = p.extension().string();
    return text::ascii_upper(ext.empty() ? ext : ext.substr(1));
}

}  // namespace

void App::handle_events() {
    if (ai.keyring_answer) {
        const bool answered = ai.keyring_answer->try_recv().has_value();
        if (answered || ai.keyring_answer->closed()) {
            ai.keyring_answer.reset();
            ai.state = AiState::Unknown;
            start_ai_check();
        }
    }
    std::vector<AppEvent> events = shared->take_events();
    for (AppEvent& e : events) handle_event(e);
}

void App::handle_event(AppEvent& e) {
    switch (e.kind) {
        case AppEventKind::CaptureDone: {
            auto& done = std::get<CaptureDonePayload>(e.payload);
            last_capture_ms = done.snapshot.duration_ms;
            handle_capture_done(std::move(done.snapshot), done.mode);
            break;
        }
        case AppEventKind::CaptureFailed:
            restore_main_window(ClearBusy::No);
            notice_everywhere(i18n::tr_screen("app.capture_failed", {std::get<TextPayload>(e.payload).text}), NoticeKind::Failure);
            break;
        case AppEventKind::Command: {
            const CommandPayload& c = std::get<CommandPayload>(e.payload);
            run_command(c.command, c.claimed);
            break;
        }
        case AppEventKind::OpenRequest: {
            auto& request = std::get<PathPayload>(e.payload);
            if (cover_session) {
                // Not read now: the requester is told it was handed on.
                open_requests.during_selection = request.path;
                if (request.taken) request.taken->set_value(OpenAnswer::Taken);
            } else if (!open_external(request.path, request.taken) && request.taken) {
                request.taken->set_value(OpenAnswer::Refused);
            }
            break;
        }
        case AppEventKind::ImageOpened: handle_image_opened(std::get<ImageOpenedPayload>(e.payload)); break;
        case AppEventKind::Saved: handle_saved(std::get<SavedPayload>(e.payload)); break;
        case AppEventKind::SaveFailed: handle_save_failed(std::get<SaveFailedPayload>(e.payload)); break;
        case AppEventKind::ClipboardFailed:
            notice_everywhere(i18n::tr_screen("app.clipboard_failed", {std::get<TextPayload>(e.payload).text}), NoticeKind::Failure);
            break;
        case AppEventKind::Notice: {
            const auto& n = std::get<TextPayload>(e.payload);
            notice_everywhere(n.text, n.failure ? NoticeKind::Failure : NoticeKind::Info);
            break;
        }
        case AppEventKind::AiAnswer: {
            auto& a = std::get<AiAnswerPayload>(e.payload);
            if (Editor* ed = editors.find(a.editor_id); ed && a.editor_id != 0)
                ed->receive_ai_answer(a.request_id, a.failed, a.text);
            // The request read the keyring too: what it found replaces the check's word.
            if (a.keyring_failed && ai.state == AiState::Usable) {
                ai.state = AiState::KeyringFailed;
            } else if (!a.keyring_failed && ai.state == AiState::KeyringFailed && !ai.check_running) {
                ai.state = AiState::Unknown;  // unlocked meanwhile: check again, without a prompt now
            }
            break;
        }
        case AppEventKind::AiCheck:
            if (const auto& check = std::get<AiCheckPayload>(e.payload); check.generation == ai.check_generation) {
                switch (check.availability) {
                    case ai::Availability::Usable: ai.state = AiState::Usable; break;
                    case ai::Availability::KeyringFailed: ai.state = AiState::KeyringFailed; break;
                    case ai::Availability::NotUsable: ai.state = AiState::NotUsable; break;
                }
                ai.check_running = false;
            }
            break;
        case AppEventKind::Pasted: handle_pasted(std::get<ImageOpenedPayload>(e.payload)); break;
        case AppEventKind::UpdateInfo:
            if (auto* r = std::get_if<Release>(&std::get<UpdateCheckResult>(e.payload))) update_info = std::move(*r);
            break;
    }
}

void App::restore_main_window(ClearBusy clear) {
    if (shared->shown_before_capture.load()) {
        ports.send(gui::ViewportCommand::visible(true));
        shared->window_shown.exchange(true);
    }
    if (clear == ClearBusy::Yes) shared->busy.store(false);
}

void App::handle_capture_done(Snapshot snap, CaptureMode mode) {
    ++upkeep.warm.captures_begun;
    auto result = capture::capture_result(snap, mode, settings.capture_mouse,
                                          settings.last_region);
    if (auto* open = std::get_if<capture::OpenSession>(&result)) {
        // The window stays hidden and busy stays set until the outcome is taken.
        cover_session = overlay::open_session(std::move(snap), open->mode, settings.zoomer);
        upkeep.warm.wake_count = 0;
        return;
    }
    restore_main_window(ClearBusy::Yes);
    if (auto* pic = std::get_if<capture::ImmediatePicture>(&result)) {
        after_capture(share(std::move(pic->image)), std::move(pic->title), snap.captured_at,
                      EditorChoice::FromSettings);
    } else if (auto* n = std::get_if<capture::ShowNotice>(&result)) {
        set_notice(tr(n->key));
    }
}

void App::take_selection_result() {
    if (!cover_session) return;
    auto end = overlay::take_outcome(cover_session);
    if (!end) return;
    settings.zoomer = end->magnifier;
    cover_session.reset();  // the covers close: the next App::ui declares none
    upkeep.warm.session_closed = true;
    app::request_ui_frame();
    core::wake_event_loop();
    if (shared->shown_before_capture.load()) {
        ports.send(gui::ViewportCommand::visible(true));
        shared->window_shown.store(true);
    }
    shared->busy.store(false);
    if (end->failed) {
        notice_everywhere(i18n::tr_screen("app.capture_failed", {tr("capture.unexpected_failure")}), NoticeKind::Failure);
        return;
    }
    if (auto* sel = std::get_if<overlay::Selected>(&end->outcome)) {
        settings.last_region = sel->rect;
        after_capture(share(std::move(sel->image)), std::move(sel->title), LocalDateTime::now(),
                      sel->choice);
    }
}

void App::handle_image_opened(ImageOpenedPayload& p) {
    open_requests.reading = false;
    auto queued = std::move(open_requests.queued);
    open_requests.queued.reset();
    OpenAnswer answer = OpenAnswer::Taken;
    const bool current = p.generation == open_requests.generation;
    if (current) {
        const std::string shown = p.path.string();
        // What the command line asked for beside this file, after what became of it.
        std::string note;
        if (open_requests.start_note && open_requests.start_note->first == p.generation) {
            note = " " + open_requests.start_note->second;
            open_requests.start_note.reset();
        }
        if (std::holds_alternative<NotRegularFile>(p.outcome)) {
            answer = OpenAnswer::Unreadable;
            notice_everywhere(i18n::tr_screen("app.open.not_a_file", {shown}) + note, NoticeKind::Failure);
        } else if (auto* why = std::get_if<std::string>(&p.outcome)) {
            answer = OpenAnswer::Unreadable;
            notice_everywhere(i18n::tr_screen("app.open.failed", {*why}) + note, NoticeKind::Failure);
        } else if (cover_session) {
            open_requests.during_selection = p.path;
        } else if (editors.any_modified()) {
            answer = OpenAnswer::Refused;
            notice_everywhere(i18n::tr_screen("app.open.editor_keeps_changes", {shown}) + note, NoticeKind::Failure);
        } else if (screen.kind == ScreenKind::Preferences) {
            answer = OpenAnswer::Refused;
            set_notice(i18n::tr_screen("app.open.prefs_open", {shown}) + note, NoticeKind::Failure);
        } else {
            auto ed = Editor::make(std::get<SharedImage>(p.outcome), p.stem, LocalDateTime::now(), p.path);
            ++open_requests.generation;
            replace_screen_with_editor(std::move(ed));
            if (!note.empty()) notice_everywhere(note.substr(1), NoticeKind::Failure);
        }
    }
    // Its own requester learns the outcome; one of an older request is told
    // it was handed on (a newer request or document took its place).
    std::erase_if(open_requests.waiters, [&](OpenWaiter& w) {
        if (w.generation == p.generation) w.answer->set_value(current ? answer : OpenAnswer::Taken);
        else if (queued && w.generation == queued->first) return false;
        else w.answer->set_value(OpenAnswer::Taken);
        return true;
    });
    if (queued) open_file(queued->first, queued->second);
    else if (notice && *notice == tr("app.opening")) notice.reset();
}

void App::handle_saved(const SavedPayload& p) {
    settings.last_saved = p.path;
    has_last_capture = true;
    const std::string shown = p.path.string();
    if (!p.origin.from_editor) {
        set_notice(i18n::tr_screen("app.capture_saved", {shown, editor::byte_size_text(p.size), std::to_string(last_capture_ms),
                                                 std::to_string(p.write_ms)}));
        editors.saved(p, {});
        return;
    }
    // A name other than the one asked for is said, with its format.
    const std::string said = p.asked ? i18n::tr_screen("app.saved_other_name", {p.asked->filename().string(), shown,
                                                                       format_of_name(p.path)})
                                     : i18n::tr_screen("app.saved", {shown});
    editors.saved(p, said);
    set_notice(said);
}

void App::handle_save_failed(const SaveFailedPayload& p) {
    const std::string said = i18n::tr_screen("app.save_failed", {p.text});
    editors.save_failed(p, said);
    set_notice(said, NoticeKind::Failure);
}

// [SECTION] Commands ------------------------------------------------------------

void App::show_main_window() {
    // During a capture the window would come into the picture or take the
    // keyboard from the covers: it is shown once the capture has ended.
    if (cover_session || shared->busy.load()) {
        main_window.show_deferred = true;
        return;
    }
    main_window.show_deferred = false;
    core::timing_mark("show_requested");
    if (main_window.first_show_position) {
        ports.send(gui::ViewportCommand::at(gui::CommandKind::OuterPosition, *main_window.first_show_position));
        main_window.first_show_position.reset();
    }
    main_window.hide_on_first_frame = false;
    ports.send(gui::ViewportCommand::visible(true));
    ports.send(gui::ViewportCommand::minimize(false));
    ports.send(gui::ViewportCommand::of(gui::CommandKind::Focus));
    shared->window_shown.store(true);
}

void App::quit_keeping_work() {
    if (!shared->quit_at_once.load()) {
        const EditorSession::QuitStep step = editors.before_quit();
        if (step == EditorSession::QuitStep::AsksParked) {
            screen = Screen::home();  // the parked editor is shown for its question
            ++open_requests.generation;
        }
        if (step != EditorSession::QuitStep::Ends) {
            show_main_window();
            return;
        }
    }
    editors.quit_asked = false;
    quitting = true;
    ports.send(gui::ViewportCommand::of(gui::CommandKind::Close));
}

void App::open_preferences(PrefsTab tab) {
    // Opening the preferences never drops unsaved edits: a modified editor steps aside first.
    if (Editor* ed = editors.shown(); ed && ed->modified && !editors.steps_aside()) return;
    if (documentation.picture_path) {
        autostart_state = AutostartState::On;
    } else if (autostart_state == AutostartState::NotKnown) {
        // Read from disk at most once per run (again only after a failed write).
        std::error_code ec;
        const auto file = Autostart::desktop_file_path();
        autostart_state = file && std::filesystem::exists(*file, ec) ? AutostartState::On : AutostartState::Off;
    }
    auto state = std::make_unique<PrefsState>(settings, tab, autostart_state == AutostartState::On, prefs_ports ? prefs_ports() : PrefsPorts{});
    state->documentation_mode = documentation.picture_path.has_value();
    ++screen_generation;
    editors.release_shown();
    screen = Screen::of(std::move(state));
    if (ports.repaint) ports.repaint();  // the next frame sizes the window for the screen
}

void App::run_command(Command c, Claimed claimed) {
    const bool selecting = cover_session != nullptr;
    if (selecting && (c == Command::OpenLast || c == Command::OpenFile || c == Command::PasteImage ||
                      c == Command::ShowEditor))
        return;
    if (is_capture(c)) {
        shared->request(c, claimed);
        return;
    }
    // Only a capture can be claimed; a claimed other command has no effect.
    if (claimed == Claimed::Yes) return;
    switch (c) {
        case Command::Region:
        case Command::ActiveWindow:
        case Command::WindowPick:
        case Command::ScreenUnderPointer:
        case Command::ScreenPick:
        case Command::AllScreens:
        case Command::LastRegion: return;  // sent above
        case Command::OpenLast: {
            auto newest = output::newest_capture(settings);
            if (!newest) {
                set_notice(tr("app.no_capture_to_open"), NoticeKind::Failure);
                return;
            }
            show_main_window();
            open_path(*newest);
            return;
        }
        case Command::OpenFile: {
            show_main_window();
            if (!ports.open_dialog) return;
            std::vector<std::string> extensions;
            for (const output::ImageExtension& row : output::kImageExtensions) extensions.emplace_back(row.extension);
            auto answer = ports.open_dialog(tr("app.dialog.images"), extensions);
            if (!answer) notice_everywhere(i18n::tr_screen("app.open.failed", {answer.error().detail}), NoticeKind::Failure);
            else if (answer.value()) open_path(*answer.value());
            return;
        }
        case Command::PasteImage:
            show_main_window();
            paste_image();
            return;
        case Command::OpenFolder: (void)deliver::open_folder(settings.output_dir); return;
        case Command::Show:
            if (!selecting) editors.steps_aside();
            show_main_window();
            return;
        case Command::ShowEditor: show_editor_command(); return;
        case Command::Preferences:
            if (!selecting) open_preferences(PrefsTab::Shortcuts);
            show_main_window();
            return;
        case Command::Quit:
            editors.ask_quit();
            quit_keeping_work();
            return;
    }
}

void App::show_editor_command() {
    if (editors.shown()) {
        show_main_window();
        return;
    }
    if (editors.parked()) {
        ++open_requests.generation;
        replace_screen_with_editor(editors.take_parked());
        show_main_window();
        return;
    }
    auto newest = output::newest_capture(settings);
    if (!newest) {
        set_notice(tr("app.no_capture_to_show"), NoticeKind::Failure);
        return;
    }
    open_path(*newest);
    show_main_window();
}

// The worker may wait seconds on a silent owner or a huge picture: the
// answer comes as an event and the frames keep coming meanwhile.
void App::paste_image() {
    if (paste_running) return;  // one at a time
    if (!clipboard::submit_paste(*clipboard_link, app::paste_answers(shared))) {
        notice_everywhere(tr("clipboard.unavailable"), NoticeKind::Failure);
        return;
    }
    paste_running = true;
}

void App::handle_pasted(ImageOpenedPayload& p) {
    paste_running = false;
    if (auto* why = std::get_if<std::string>(&p.outcome)) {
        notice_everywhere(*why, NoticeKind::Failure);
        return;
    }
    auto* image = std::get_if<SharedImage>(&p.outcome);
    if (!image) return;
    // A modified editor steps aside (parked) rather than losing its edits.
    if (Editor* ed = editors.shown(); ed && ed->modified && !editors.steps_aside()) return;
    auto ed = Editor::make(*image, tr("app.title.clipboard"), LocalDateTime::now(), std::nullopt);
    ++open_requests.generation;
    replace_screen_with_editor(std::move(ed));
}

bool App::apply_language() {
    const std::size_t next = i18n::language_index(settings.language);
    std::size_t now = i18n::current_language();
    if (now >= i18n::LANGUAGE_COUNT) now = 0;
    if (next == now) return false;
    i18n::set_current_language(next);
    if (Editor* parked = editors.parked()) parked->size_text = editor::size_text(parked->saved_path);
    // The tray built its texts in the old language; without an icon this does nothing.
    tray::retranslate_later();
    ports.send(gui::ViewportCommand::title(app::window_title()));
    return true;
}

// [SECTION] Capture follow-up, opening and saving --------------------------------

void App::after_capture(SharedImage picture, std::string title, LocalDateTime time, EditorChoice editor_choice) {
    if (settings.copy_to_clipboard) clipboard::submit_copy(*clipboard_link, render::RenderDoc{picture, std::nullopt, {}});
    const bool open = editor_choice == EditorChoice::FromSettings ? settings.open_viewer_after
                                                                 : editor_choice == EditorChoice::Open;
    // An editor in progress with changes keeps its place.
    const bool kept = open && editors.any_modified();
    // Made before the save is sent: the save names it, and it takes the file.
    std::unique_ptr<Editor> ed = open && !kept ? Editor::make(picture, title, time, std::nullopt) : nullptr;
    deliver::DeliverJob job;
    job.doc = render::RenderDoc{picture, std::nullopt, {}};
    job.naming = deliver::Naming::Unique;
    job.format = settings.format;
    job.jpeg_quality = settings.jpeg_quality;
    job.capture_editor_id = ed ? ed->doc_id : 0;
    job.target = output::output_path(title, time, settings);
    const bool sent = deliver::submit(*deliver_link, std::move(job));
    if (ed) {
        ed->capture_save_pending = sent;
        ++open_requests.generation;
        replace_screen_with_editor(std::move(ed));
        editor_opened = true;
        show_main_window();
        if (ports.repaint) ports.repaint();
    }
    // A capture no worker takes is not saved: the user is told, where the
    // editor (when it opened) still holds it.
    if (!sent) notice_everywhere(i18n::tr_screen("app.save_failed", {tr("app.no_save_worker")}), NoticeKind::Failure);
    else if (kept) notice_everywhere(tr("app.capture_saved_editor_kept"));
}

std::uint64_t App::open_path(const std::filesystem::path& given, std::shared_ptr<std::promise<OpenAnswer>> waiter) {
    // The editor keeps where the file is, whatever folder the program stands in.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(given, ec);
    if (ec) path = given;
    const std::uint64_t generation = ++open_requests.generation;
    if (waiter) open_requests.waiters.push_back({generation, std::move(waiter)});
    set_notice(tr("app.opening"));
    notice_time = 0.0;
    if (open_requests.reading) {
        open_requests.queued = std::make_pair(generation, path);
        return generation;
    }
    open_file(generation, path);
    return generation;
}

void App::note_ignored_request(std::uint64_t generation, std::string text) {
    open_requests.start_note = std::make_pair(generation, i18n::tr_screen("app.command_line_ignored", {text}));
}

void App::open_file(std::uint64_t generation, const std::filesystem::path& path) {
    auto post = app::post_event_callback(shared);
    // Detached: it answers through the event queue, which lives for the
    // whole process; a late answer of an old generation is dropped.
    const bool started = core::start_detached(
        core::ThreadRole::Open, [post, generation, path] { app::open_image_worker(post, generation, path); });
    if (started) {
        open_requests.reading = true;
    } else {
        notice_everywhere(i18n::tr_screen("app.open.failed", {"cannot start a thread"}), NoticeKind::Failure);
        notice_time = 0.0;
        // No answer of this read will come.
        std::erase_if(open_requests.waiters, [&](OpenWaiter& w) {
            if (w.generation != generation) return false;
            w.answer->set_value(OpenAnswer::Unreadable);
            return true;
        });
    }
}

void app::open_image_worker(PostEventCallback post, std::uint64_t generation, std::filesystem::path path) {
    ImageOpenedPayload out;
    out.generation = generation;
    out.stem = file_stem(path);
    out.path = path;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        out.outcome = ec.message();  // a folder on the way that may not be entered, and the like
    } else if (!std::filesystem::is_regular_file(status)) {
        out.outcome = NotRegularFile{};
    } else {
        // Checked for size before reading: a huge file would take the process's memory first.
        auto bytes = output::read_image_file(path);
        if (!bytes) {
            out.outcome = bytes.error().detail;
        } else if (auto img = output::decode_image(*bytes)) {
            out.outcome = share(std::move(img.value()));
        } else {
            out.outcome = img.error().detail.empty() ? tr(img.error().key) : img.error().detail;
        }
    }
    (*post)(AppEvent{AppEventKind::ImageOpened, std::move(out)});
}

bool App::open_external(const std::filesystem::path& path, std::shared_ptr<std::promise<OpenAnswer>> waiter) {
    show_main_window();
    if (editors.any_modified()) {
        notice_everywhere(i18n::tr_screen("app.open.editor_keeps_changes", {path.string()}), NoticeKind::Failure);
        return false;
    }
    open_path(path, std::move(waiter));
    return true;
}

void App::start_ai_check() {
    const std::uint64_t generation = ++ai.check_generation;
    Settings copy = settings.clone();
    auto sh = shared;
    // Detached: it answers through the event queue, and an answer of an
    // older generation is dropped; the exit does not wait for it.
    ai.check_running = core::start_detached(core::ThreadRole::AiCheck, [copy = std::move(copy), sh, generation, keys = ai.keys]() mutable {
        app::ai_check_worker(std::move(copy), sh, generation, keys);
    });
    if (!ai.check_running) ai.state = AiState::NotUsable;
}

// [SECTION] Exit ----------------------------------------------------------------

// Saves that ended after the last frame, the queued ones the worker finished
// while exit waited for it among them: no frame handles them any more, so
// the remembered last capture would be lost. Only their events are handled
// here, and settings.json is written when that (or the last frame) changed
// the live settings.
void App::finish_saves() {
    for (AppEvent& e : shared->take_events())
        if (e.kind == AppEventKind::Saved || e.kind == AppEventKind::SaveFailed) handle_event(e);
    // Also while a text field has the keyboard, where a frame would wait: no frame follows.
    // Without waiting for the next try: no later one comes.
    if (!documentation.picture_path && settings != saved_settings)
        (void)settings::save_at_exit(settings, saved_settings);
}

void App::on_exit() {
    finish_exit();
    // Detached threads may still run; nothing static may be destroyed under them.
    if (ports.end_process) ports.end_process();
}

// First of the exit steps, which may wait long for saves: a second start
// must not be told "ok" for a request that nobody carries out any more. It
// finds no port file and fails saying so, or becomes the next instance once
// this one has ended.
void App::stop_instance_server() {
    if (instance_stop) instance_stop->stop();
    if (auto settings_file = Settings::path(); settings_file && instance_running) {
        const auto port_file = instance::port_file_path(*settings_file);
        // A file naming another port belongs to a newer instance.
        if (auto read = InstanceClient::read_port_file(port_file); read && read->first == instance_port) {
            std::error_code ec;
            std::filesystem::remove(port_file, ec);
        }
    }
    instance_running = false;
}

void App::finish_exit() {
    if (std::exchange(exit_done, true)) return;
    core::quit_flag.store(true);
    stop_instance_server();
    editors.stop_ai_requests();
    deliver_link->close_and_join();
    deliver::wait_work_in_flight();  // exports and prints, as the saves
    clipboard_link->close_and_join();
    finish_saves();
}
