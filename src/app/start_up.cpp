// make_app: the start-up sequence after the main window exists, in its fixed
// order. With --screenshot the steps of a normal start are skipped: default
// settings, no shortcuts, tray, AI check, update thread or instance server.

#include <cstdlib>

#include "core/about_info.h"
#include "app/preview_screens.h"
#include "app/app.h"
#include "app/start.h"
#include "app/start_up_ui.h"
#include "core/threads.h"
#include "deliver/file_write.h"
#include "i18n/i18n.h"
#include "instance/instance.h"
#include "settings/autostart.h"
#include "platform/platform.h"
#include "platform/session_bus.h"
#include "tray/tray.h"
#include "ui/desktop_scheme.h"
#include "ui/system_fonts.h"
#include "update/update.h"
#include "core/slots.h"

namespace {

bool folder_has_capture(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (output::is_capture_file(*it)) return true;
    return false;
}

// Process-wide slots first: every thread started later may read them.
void set_process_slots() {
    if (auto id = gui::main_x11_window()) core::set_x11_window_slot(*id);
    core::set_wake_hook_slot(gui::make_wake_hook());
}

// AppShared, with the capture channel's sender and the way the workers hide
// the main window.
std::shared_ptr<AppShared> make_shared_state(const StartInfo& info, const Sender<CaptureRequest>& capture_tx) {
    auto shared = std::make_shared<AppShared>();
    shared->capture_sender = capture_tx;
    shared->window_shown.store(!info.start_hidden);
    shared->hide_main_window = [] {
        gui::ViewportCommand hide;
        hide.kind = gui::CommandKind::Visible;
        hide.shown = false;
        const auto number = gui::send_viewport_command(gui::kMainViewport, hide);
        app::request_ui_frame();
        // The window's own wait only means something once the UI thread has
        // acted: busy with start-up or a long frame, it would otherwise leave
        // the window in the picture.
        (void)gui::wait_commands_applied(number, 2.0);
    };
    return shared;
}

}  // namespace

// The saved settings (the first start switches autostart on), or with
// --screenshot the defaults in the theme it was asked for.
app::StartSettings app::start_settings(const StartInfo& info) {
    if (info.screenshot_path) {
        StartSettings start{{Settings::make_default(), {}}, Settings::make_default(), {}, {}};
        start.loaded.settings.theme = ui::screenshot_theme(std::getenv("ORVANTA_THEME"));
        start.written = start.loaded.settings.clone();
        return start;
    }
    StartSettings start{settings::load_with_resets(), {}, {}, {}};
    Settings& settings = start.loaded.settings;
    start.written = settings.clone();
    if (!settings.autostart_initialized) {
        settings.autostart_initialized = true;
        // A failed write is tried again like any other; the session start
        // is switched on only by this one landing.
        start.first_write = settings::save_now(settings, start.written, start.retry);
        if (start.first_write == settings::SaveOutcome::Written && !info.predecessor_autostart_off)
            (void)Autostart::set_enabled(true);
    }
    return start;
}

namespace {

// Settings of the file that took their defaults, named once on the home
// window. It stays until another notice comes: after a hidden start the
// window may first be shown long after.
void tell_reset_settings(App& app, const std::vector<std::string>& fields) {
    if (fields.empty()) return;
    std::string names;
    for (const auto& f : fields) names += (names.empty() ? "" : ", ") + f;
    app.set_notice(i18n::tr_args("app.settings_reset", {names}));
    app.notice_time = 0.0;
}

// Temporary files of saves and exports that were killed would only fill
// their folders. Only the ones noted when they were made are removed: a
// file that merely looks like one (a download, the user's own) stays.
void remove_parts_of_killed_writes() {
    const auto file = Settings::path();
    if (!file) return;
    const auto record = file->parent_path() / "temporaries";
    deliver::remove_temporaries_of_ended_writes(record);
    deliver::record_temporaries_in(record);
    // The folder list of earlier versions, swept by name; no longer read.
    std::error_code ec;
    std::filesystem::remove(file->parent_path() / "writing-folders", ec);
}

bool last_capture_exists(const Settings& settings) {
    std::error_code ec;
    return (settings.last_saved && std::filesystem::is_regular_file(*settings.last_saved, ec)) ||
           folder_has_capture(settings.output_dir);
}

// A termination signal and a lost display take the normal way out: saves
// in flight finish, settings are written, instance.port is removed.
void set_exit_hooks(const std::shared_ptr<AppShared>& shared, App& app) {
    core::set_quit_hook_slot([shared] {
        shared->quit_at_once.store(true);
        shared->post(AppEvent::command(Command::Quit));
    });
    gui::set_display_lost_hook([a = &app] { a->finish_exit(); });
}

// The AI check and the update thread.
void start_checks(App& app, const std::shared_ptr<AppShared>& shared) {
    app.start_ai_check();
    // Detached: it sleeps a day between checks until the process ends.
    core::start_detached(core::ThreadRole::Update, [answer = app::update_answers(shared)] { update::thread_entry(answer); });
}

// The single-instance server: a second start may hand over its request from
// here on, and the App is there to take it. What keeps later starts from
// this window (a lock that cannot be used, a port file not written) stays
// on the home window; standard error had its line already.
void start_instance_server(App& app, const std::shared_ptr<AppShared>& shared, const StartInfo& info) {
    const auto started = instance::start_server(app::instance_ports(shared), Settings::path());
    app.instance_running = started.running;
    app.instance_port = started.port;
    app.instance_stop = started.stop;
    if (const auto& f = info.foreign_folder)
        // What the lock and the port file could not do follows from it: said once.
        app.add_lasting_failure(i18n::tr_args("instance.folder_not_yours", {f->path, f->owner, f->command}));
    else if (info.lock_failure)
        app.add_lasting_failure(i18n::tr_args("instance.lock_unusable", {*info.lock_failure}));
    if (!started.running && !started.failure.empty() && !info.foreign_folder)
        app.add_lasting_failure(i18n::tr_args("instance.unavailable", {started.failure}));
}

// The file, then the first command.
void take_first_request(App& app, const StartInfo& info, const app::PreviewRequest& preview) {
    if (info.file_to_open) {
        const std::uint64_t generation = app.open_path(*info.file_to_open);
        if (info.ignored_request) app.note_ignored_request(generation, *info.ignored_request);
    }
    const bool show = info.request == Command::Show;
    if (show && preview.kind != app::PreviewKind::None && !info.start_hidden) {
        // A plain start's Show would send the prepared screen home at once.
        app.show_main_window();
    } else if (info.request) {
        if (!info.start_hidden) app.run_command(*info.request);
        else if (*info.request != Command::Show) app.run_command(*info.request);
    }
    if (info.start_hidden) {
        app::request_ui_frame();
        core::wake_event_loop();
    }
}

}  // namespace

// The workers' answers, each wrapped into its event.

capture::Answer app::capture_answers(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](capture::JobResult result) {
        if (auto* done = std::get_if<capture::JobDone>(&result)) shared->post({AppEventKind::CaptureDone, std::move(*done)});
        else shared->post(AppEvent::text(AppEventKind::CaptureFailed, std::move(std::get<std::string>(result))));
    };
}

deliver::Answer app::delivery_answers(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](deliver::Delivered outcome) {
        if (auto* saved = std::get_if<deliver::Saved>(&outcome)) shared->post({AppEventKind::Saved, std::move(*saved)});
        else shared->post({AppEventKind::SaveFailed, std::move(std::get<deliver::SaveFailed>(outcome))});
    };
}

deliver::Notify app::notices(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](deliver::Notice n) {
        shared->post(n.failure ? AppEvent::failure_notice(std::move(n.text))
                               : AppEvent::text(AppEventKind::Notice, std::move(n.text)));
    };
}

clipboard::FailureSink app::clipboard_failures(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](std::string text) {
        shared->post(AppEvent::text(AppEventKind::ClipboardFailed, std::move(text)));
    };
}

std::function<void(clipboard::PasteReply)> app::paste_answers(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](clipboard::PasteReply reply) {
        ImageOpenedPayload p;
        if (auto* image = std::get_if<SharedImage>(&reply)) p.outcome = std::move(*image);
        else p.outcome = std::move(std::get<std::string>(reply));
        shared->post({AppEventKind::Pasted, std::move(p)});
    };
}

std::function<void(AiAnswer)> app::ai_answers(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](AiAnswer answer) { shared->post({AppEventKind::AiAnswer, std::move(answer)}); };
}

std::function<void(UpdateCheckResult)> app::update_answers(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](UpdateCheckResult result) {
        shared->post({AppEventKind::UpdateInfo, std::move(result)});
    };
}

instance::Ports app::instance_ports(std::shared_ptr<AppShared> shared) {
    auto hand_on = [shared](instance::Handed handed) {
        if (auto* c = std::get_if<CommandPayload>(&handed)) shared->post(AppEvent::command(c->command, c->claimed));
        else shared->post({AppEventKind::OpenRequest, std::move(std::get<instance::OpenRequest>(handed))});
    };
    return {shared, std::move(hand_on)};
}

tray::Ports app::tray_ports(std::shared_ptr<AppShared> shared) {
    return {shared, [shared] { return shared->window_shown.load(); },
            [shared](bool up) { shared->tray_running.store(up); }};
}

std::vector<WorkerFailure> app::start_workers(AppParts& parts, Receiver<CaptureRequest> capture_rx) {
    const std::shared_ptr<AppShared>& shared = parts.shared;
    std::vector<WorkerFailure> failed;
    std::string why;
    // The capture worker is detached: it waits on its channel for the whole
    // life of the process and holds nothing the exit must finish.
    if (!core::start_detached(core::ThreadRole::Capture,
                              [rx = std::make_shared<Receiver<CaptureRequest>>(std::move(capture_rx)), shared] {
                                  capture::capture_thread(std::move(*rx), shared, platform::capture_session(),
                                                          app::capture_answers(shared));
                              }, &why))
        failed.push_back({"app.worker_failed.capture", why});
    parts.deliver_link = std::make_shared<deliver::DeliverLink>();
    if (auto started = deliver::start_worker(*parts.deliver_link, app::delivery_answers(shared)); !started)
        failed.push_back({"app.worker_failed.deliver", started.error().detail});
    parts.clipboard_link = std::make_shared<clipboard::ClipboardLink>();
    if (auto started = clipboard::start_worker(*parts.clipboard_link, app::clipboard_failures(shared)); !started)
        failed.push_back({"app.worker_failed.clipboard", started.error().detail});
    return failed;
}

std::string app::window_title() {
    return std::string(core::kProductName) + " v" + std::string(core::kVersion) + " \u2014 " + i18n::tr("app.window_subtitle");
}

std::unique_ptr<gui::Application> make_app(StartInfo info) {
    const bool normal = !info.screenshot_path;
    set_process_slots();

    auto [capture_tx, capture_rx] = make_channel<CaptureRequest>();
    AppParts parts;
    parts.shared = make_shared_state(info, capture_tx);
    const std::shared_ptr<AppShared> shared = parts.shared;
    const std::vector<WorkerFailure> failed_workers = app::start_workers(parts, std::move(capture_rx));

    app::StartSettings start = app::start_settings(info);
    settings::Loaded& loaded = start.loaded;
    parts.settings = std::move(loaded.settings);
    parts.saved_settings = std::move(start.written);
    parts.save_retry = start.retry;
    if (normal) remove_parts_of_killed_writes();
    i18n::set_current_language(i18n::language_index(parts.settings.language));
    gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::title(app::window_title()));
    auto fonts = app::load_fonts();
    app::apply_start_theme(parts.settings.theme);

    // The bus connection first: the tray's watcher, the keyring and the
    // toolkits share it, and none may end the program when the bus ends.
    if (normal) platform::hold_session_bus();
    // Global shortcuts (the handler holds its own references to AppShared and
    // the shortcut table) and the tray thread (it sets tray_running itself,
    // only while its icon is shown).
    if (normal) parts.hotkey_manager = hotkeys::start_manager(shared, parts.shortcut_table, platform::detect_wayland());
    if (normal) {
        tray::start(app::tray_ports(shared));
        parts.has_last_capture = last_capture_exists(parts.settings);
    }
    // Where the first show puts a hidden window.
    if (info.start_hidden) parts.first_show_position = app::first_show_position(gui::viewport_info(gui::kMainViewport));

    parts.screenshot_path = info.screenshot_path ? std::optional<std::filesystem::path>(*info.screenshot_path)
                                                 : std::nullopt;
    parts.start_hidden = info.start_hidden;
    parts.text_fonts = ui::text_fonts();
    parts.ai_transport = ai::make_transport();
    parts.ports = AppPorts::gui_ports();
    auto app = std::make_unique<App>(std::move(parts));
    app->ui_fonts = std::move(fonts);
    set_exit_hooks(shared, *app);
    tell_reset_settings(*app, loaded.reset_fields);
    // A folder of another user is said on its own, with what gives it back;
    // that its settings are not written follows from it.
    if (!info.foreign_folder) app->tell_settings_write(start.first_write);
    app->report_start_failures(failed_workers);

    if (normal) start_checks(*app, shared);
    // A preview screen asked for by ORVANTA_VIEW.
    const app::PreviewRequest preview = app::parse_preview(std::getenv("ORVANTA_VIEW"));
    app::open_preview_screen(*app, preview);
    // The single-instance server last.
    if (normal) start_instance_server(*app, shared, info);
    take_first_request(*app, info, preview);
    return app;
}
