// The App's frame: App::logic, App::ui, the window sizes, the home screen's
// actions and the window picture of --screenshot.

#include <imgui.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "app/app.h"
#include "core/about_info.h"
#include "app/file_dialogs.h"
#include "ui/home_ui.h"
#include "ui/update_ui.h"
#include "editor/image_view.h"
#include "editor/screen.h"
#include "capture/capture.h"
#include "i18n/i18n.h"
#include "output/image_codec.h"
#include "overlay/overlay.h"
#include "ui/look.h"
#include "core/slots.h"
#include "core/text.h"
#include "core/timing.h"
#include "deliver/file_write.h"
#include "output/output.h"


using i18n::tr;

namespace {


}  // namespace

AppPorts AppPorts::gui_ports() {
    AppPorts p;
    p.send = [](gui::ViewportCommand c) { gui::send_viewport_command(gui::kMainViewport, std::move(c)); };
    p.info = [] { return gui::viewport_info(gui::kMainViewport); };
    p.time = [] { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; };
    p.repaint = [] { gui::request_repaint(); };
    p.open_dialog = app::run_open_dialog;
    p.save_dialog = app::run_save_dialog;
    p.end_process = [] {
        std::fflush(nullptr);
        _exit(0);
    };
    p.desktop_dark = [] { return ui::desktop_prefers_dark(); };
    return p;
}

void App::apply_settings_each_frame() {
    keep_grabs_for_listening();
    capture::publish_capture_options(*shared, settings.capture_delay_ms, settings.last_region);
    hotkeys::register_when_changed(hotkeys, settings);
    // Not while a text field has the keyboard (each key would write the
    // file), and never in documentation mode.
    const bool typing = ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput;
    if (!documentation.picture_path && !typing)
        tell_settings_write(settings::save_when_changed(settings, saved_settings, save_retry));
    // The next try comes when due, also where nothing else would run a frame
    // (a hidden window, a home window at rest); none while nothing is left
    // to write, the due time passed.
    if (save_retry.failing && !typing && settings != saved_settings)
        gui::request_repaint_after(
            std::max(std::chrono::duration<double>(save_retry.next_try - std::chrono::steady_clock::now()).count(), 0.01));
}

void App::apply_window_size() {
    if (cover_session) {
        if (!documentation.picture_path) return;
        const auto info = ports.info();
        if (!info.exists || info.inner_size.x != 1280 || info.inner_size.y != 720) {
            ports.send(gui::ViewportCommand::at(gui::CommandKind::MinInnerSize, {1280, 720}));
            ports.send(gui::ViewportCommand::at(gui::CommandKind::InnerSize, {1280, 720}));
        }
        main_window.applied_screen.reset();
        return;
    }
    const ScreenKind kind = screen_kind();
    if (main_window.applied_screen == kind) return;
    main_window.applied_screen = kind;
    geom::Vec2 size{720, 520}, min{640, 480};
    if (kind == ScreenKind::Preferences) size = {960, 680}, min = {860, 600};
    if (kind == ScreenKind::Editor) size = editor::window_size(ports.info().monitor_size), min = {900, 600};
    ports.send(gui::ViewportCommand::at(gui::CommandKind::MinInnerSize, min));
    ports.send(gui::ViewportCommand::at(gui::CommandKind::InnerSize, size));
}

void App::logic() {
    core::timing_mark("root_pass");
    apply_settings_each_frame();

    const gui::ViewportInfo info = ports.info();
    if (info.close_requested && !quitting) {
        ports.send(gui::ViewportCommand::of(gui::CommandKind::CancelClose));
        if (!tray_running()) {
            // Nothing would bring a hidden window back: the close is the
            // tray's Quit, which asks first where an editor holds changes.
            run_command(Command::Quit);
        } else if (!cover_session) {
            ports.send(gui::ViewportCommand::visible(false));
            shared->window_shown.store(false);
            if (!main_window.tray_hint_shown) {
                main_window.tray_hint_shown = true;
                set_notice(tr("app.tray_hint"));
            }
        }
    }

    handle_events();
    editors.drop_stale_consent();
    // Once a save-changes question was answered and its save has closed the
    // editor, the quit goes on (the next editor's question, or the end).
    if (editors.quit_goes_on()) quit_keeping_work();
    apply_window_size();
    take_selection_result();

    const bool opened = editor_opened;
    editor_opened = false;
    if (!cover_session && open_requests.during_selection) {
        auto path = std::move(*open_requests.during_selection);
        open_requests.during_selection.reset();
        if (opened) {
            show_main_window();
            notice_everywhere(i18n::tr_screen("app.open.received_during_selection", {path.string()}), NoticeKind::Failure);
        } else {
            open_external(path);
        }
    }

    if (main_window.show_deferred) {
        if (!cover_session && !shared->busy.load()) show_main_window();
        else gui::request_repaint_after(0.05);  // the worker may end the capture without a frame
    }

    upkeep.after_logic(editors.shown() || editors.parked());
}

void App::ui() {
    upkeep.ui_pass_began();
    if (main_window.hide_on_first_frame) {
        main_window.hide_on_first_frame = false;
        ports.send(gui::ViewportCommand::visible(false));
    }
    if (documentation.picture_path) {
        ++documentation.frames;
        if (ports.repaint) ports.repaint();
        if (documentation.frames >= 120 && !documentation.picture_requested) {
            documentation.picture_requested = true;
            gui::request_main_pixels([path = *documentation.picture_path](Image picture) {
                app::write_window_picture(path, picture);
                std::fflush(nullptr);
                _exit(0);
            });
        }
    }

    if (cover_session && documentation.picture_path) {
        // Documentation mode: monitor 0's cover inside the main window, so
        // the window's picture shows it.
        std::lock_guard lock(cover_session->mutex());
        overlay::CoverState& cover = cover_session->state_locked();
        cover.in_gl_window = true;
        overlay::upload_textures(cover);
        if (!cover.windows.empty()) overlay::draw_cover(cover, 0);
        return;
    }
    if (cover_session) {
        overlay::show_covers(cover_session);
        upkeep.repaint_until_covers_painted();
        return;
    }
    editor::close_dialogs_not_asked(editors.inputs());
    if (screen_kind() == ScreenKind::Home) {
        draw_home();
        draw_update_and_about();
        return;
    }
    if (screen_kind() == ScreenKind::Preferences) {
        preferences_frame();
        draw_update_and_about();
        return;
    }
    editor_frame();
    draw_update_and_about();
}

void App::refresh_ai_readiness() {
    if (documentation.picture_path) return;
    if (ai.state == AiState::Unknown && !ai.check_running) start_ai_check();
    if (Editor* ed = editors.shown()) {
        ed->ai_ready = ai.state == AiState::Usable || ai.state == AiState::KeyringFailed;
        ed->ai_keyring_locked = ai.state == AiState::KeyringFailed;
    }
}

void App::editor_frame() {
    refresh_ai_readiness();
    if (!editors.shown() || !editors.view()) return;
    expire_editor_notice();
    if (editors.frame()) about_open = true;
}

void App::draw_update_and_about() {
    if (update_info) {
        if (!ui::update_worth_showing(*update_info, settings.update_ignored_version)) {
            update_info.reset();
        } else if (shared->window_shown.load()) {
            if (auto answer = ui::update_dialog_frame(*update_info)) {
                if (*answer == ui::UpdateAnswer::WebSite) deliver::open_web_site();
                if (*answer == ui::UpdateAnswer::Skip)
                    settings.update_ignored_version = ui::trim_blanks(update_info->latest_version);
                update_info.reset();
            }
        }
    }
    if (about_open) {
        const ui::AboutAnswer a = ui::about_frame();
        if (a == ui::AboutAnswer::LinkClicked) deliver::open_web_site();
        if (a != ui::AboutAnswer::Open) about_open = false;
    }
}

void App::apply_look(Theme theme) {
    // The program's own current look is not the desktop's preference.
    const bool desktop_dark = theme != Theme::System || !ports.desktop_dark || ports.desktop_dark();
    ui::apply_theme(ImGui::GetCurrentContext(), theme, desktop_dark);
}

// The home window; its action is carried out at once.
void App::draw_home() {
    ui::HomeInputs in;
    in.settings = &settings;
    const std::optional<std::string> fresh = fresh_notice();
    if (fresh) in.notice = *fresh;
    in.notice_failure = notice_kind == NoticeKind::Failure;
    // Documentation mode holds no shortcut manager record: no problem shown.
    in.problem_count = documentation.picture_path ? 0 : hotkeys.problems.size();
    in.has_last_capture = has_last_capture;
    const ui::HomeAction a = ui::home_window(in);
    switch (a.kind) {
        case ui::HomeActionKind::Capture: shared->request(capture_command(a.mode)); break;
        case ui::HomeActionKind::OpenLast: run_command(Command::OpenLast); break;
        case ui::HomeActionKind::OpenFolder: (void)deliver::open_folder(settings.output_dir); break;
        case ui::HomeActionKind::Preferences: open_preferences(PrefsTab::Shortcuts); break;
        case ui::HomeActionKind::Theme:
            settings.theme = a.theme;
            apply_look(settings.theme);
            break;
        case ui::HomeActionKind::WebSite: deliver::open_web_site(); break;
        case ui::HomeActionKind::None: break;
    }
}

namespace {

// Lossless, so the documentation picture keeps every pixel.
Result<std::vector<std::uint8_t>> encode_window_webp(const Image& picture) {
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(picture.pixels.data(), int(picture.width), int(picture.height),
                                                 int(picture.width * 4), &out);
    if (n == 0 || !out) return make_error("", "WebP: the picture could not be encoded");
    std::vector<std::uint8_t> bytes(out, out + n);
    WebPFree(out);
    return bytes;
}

}  // namespace

bool app::write_window_picture(const std::filesystem::path& path, const Image& picture) {
    const std::uint64_t bytes = std::uint64_t(picture.width) * 4 * picture.height;
    if (picture.width == 0 || bytes > picture.pixels.size()) return false;
    // WebP is for documentation pictures only: no capture is saved in it.
    const bool webp = text::ascii_lower(path.extension().string()) == ".webp";
    const std::optional<OutputFormat> format = webp ? std::nullopt : output::format_from_path(path);
    if (!webp && !format) return false;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto encoded = format ? output::encode_image(picture, *format, 75) : encode_window_webp(picture);
    if (!encoded) return false;
    // Through a temporary name, so a failed write leaves no partial picture.
    return deliver::replace_file(path, encoded.value()).ok();
}
