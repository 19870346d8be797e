// The App's frame: App::logic, App::ui, the window sizes, the interim home
// screen and the window picture of --screenshot.

#include <imgui.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>
#include <fstream>

#include "app/app.h"
#include "app/about_info.h"
#include "app/file_dialogs.h"
#include "app/home_ui.h"
#include "app/update_ui.h"
#include "editor/screen.h"
#include "capture/capture.h"
#include "i18n/i18n.h"
#include "output/image_codec.h"
#include "overlay/overlay.h"
#include "ui/look.h"


using i18n::tr;

namespace {

gui::ViewportCommand size_command(gui::CommandKind kind, gui::Vec2 v) { return {kind, {}, v, false, {}}; }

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

// The shortcuts, the capture options and settings.json; the file is not
// written while a text field has the keyboard, nor in documentation mode.
void App::sync_hotkeys() {
    auto write = hotkeys::SettingsWrite::Allowed;
    if (screenshot_path) write = hotkeys::SettingsWrite::Never;
    else if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) write = hotkeys::SettingsWrite::Deferred;
    keep_grabs_for_listening();
    hotkeys::sync(hotkeys, settings, saved_settings, *shared, write);
}

void App::apply_window_size() {
    if (cover_session) {
        if (!screenshot_path) return;
        const auto info = ports.info();
        if (!info.exists || info.inner_size.x != 1280 || info.inner_size.y != 720) {
            ports.send(size_command(gui::CommandKind::MinInnerSize, {1280, 720}));
            ports.send(size_command(gui::CommandKind::InnerSize, {1280, 720}));
        }
        applied_screen = 255;
        return;
    }
    const auto kind = static_cast<std::uint8_t>(screen.kind);
    if (kind == applied_screen) return;
    applied_screen = kind;
    gui::Vec2 size{720, 520}, min{640, 480};
    if (screen.kind == ScreenKind::Preferences) size = {960, 680}, min = {860, 600};
    if (screen.kind == ScreenKind::Editor) size = app::editor_window_size(ports.info().monitor_size), min = {900, 600};
    ports.send(size_command(gui::CommandKind::MinInnerSize, min));
    ports.send(size_command(gui::CommandKind::InnerSize, size));
}

void App::repaint_until_covers_painted() {
    if (screenshot_path || !cover_session) return;
    const auto shown = overlay::all_windows_shown(cover_session);
    if (!shown || *shown) return;  // busy this time, or every cover is up
    app::request_ui_frame();
    if (cover_wake_count < 64) {
        ++cover_wake_count;
        app::wake_event_loop();
    }
}

// The cover windows are made and painted once, hidden, a second after start-up
// (or later) while the main window is out of sight and no capture runs: the
// first selection then opens them without a fresh window's start-up cost.
// While the window is shown a capture must hide it first, which a warm-up
// holding the UI thread would delay; that session's windows are kept anyway.
void App::warm_covers_when_hidden() {
    if (covers_warm_armed || screenshot_path || cover_session || shared->busy.load() || shared->window_shown.load())
        return;
    covers_warm_armed = true;
    gui::when_idle([this] {
        if (cover_session || shared->busy.load() || shared->window_shown.load()) covers_warm_armed = false;  // later
        else {
            overlay::warm_covers();
            ++captures_begun;
            release_memory_when_idle();
        }
    }, 1.0);
}

// Storage a capture leaves for the next one (grab pictures, texture storage,
// freed heap) is given back once the program has been idle a few seconds
// after the session and its delivery; the next capture allocates it again.
void App::release_memory_when_idle() {
    if (memory_released_at == captures_begun || memory_release_armed || cover_session || shared->busy.load()) return;
    memory_release_armed = true;
    gui::when_idle([this, seen = captures_begun] {
        memory_release_armed = false;
        if (seen != captures_begun || cover_session || shared->busy.load()) return;  // armed again once idle
        memory_released_at = seen;
        capture::timing_mark("memory_released");
        gui::release_spare_textures();
        (void)shared->capture_sender.send(capture::kReleaseSpareMemory);
    }, 3.0);
}

void App::logic() {
    capture::timing_mark("root_pass");
    sync_hotkeys();

    const gui::ViewportInfo info = ports.info();
    if (info.close_requested && !quitting && tray_running()) {
        ports.send({gui::CommandKind::CancelClose, {}, {}, false, {}});
        if (!cover_session) {
            ports.send({gui::CommandKind::Visible, {}, {}, false, {}});
            shared->window_shown.store(false);
            if (!tray_hint_shown) {
                tray_hint_shown = true;
                set_notice(tr("app.tray_hint"));
            }
        }
    }

    handle_events();
    apply_window_size();
    take_selection_result();

    const bool opened = editor_opened;
    editor_opened = false;
    if (!cover_session && pending_open) {
        auto path = std::move(*pending_open);
        pending_open.reset();
        if (opened) {
            show_main_window();
            set_notice(i18n::tr_args("app.open.received_during_selection", {path.string()}));
        } else {
            open_external(path);
        }
    }

    if (show_deferred) {
        if (!cover_session && !shared->busy.load()) show_main_window();
        else gui::request_repaint_after(0.05);  // the worker may end the capture without a frame
    }

    const bool ran = ui_pass_ran;
    ui_pass_ran = false;
    if (!ran) repaint_until_covers_painted();
    warm_covers_when_hidden();
    release_memory_when_idle();
}

void App::ui() {
    ui_pass_ran = true;
    if (hide_on_first_frame) {
        hide_on_first_frame = false;
        ports.send({gui::CommandKind::Visible, {}, {}, false, {}});
    }
    if (session_closed) {
        session_closed = false;
        app::request_ui_frame();
        app::wake_event_loop();
    }
    if (screenshot_path) {
        ++ui_frames;
        if (ports.repaint) ports.repaint();
        if (ui_frames >= 120 && !screenshot_requested) {
            screenshot_requested = true;
            gui::request_main_pixels([path = *screenshot_path](Image picture) {
                app::write_window_picture(path, picture);
                std::fflush(nullptr);
                _exit(0);
            });
        }
    }

    if (cover_session && screenshot_path) {
        // Documentation mode: monitor 0's cover inside the main window, so
        // the window's picture shows it.
        std::lock_guard lock(cover_session->mutex());
        overlay::CoverState& cover = cover_session->state_locked();
        overlay::upload_textures(cover);
        if (!cover.windows.empty()) overlay::draw_cover(cover, 0);
        return;
    }
    if (cover_session) {
        overlay::show_covers(cover_session);
        repaint_until_covers_painted();
        return;
    }
    if (screen.kind == ScreenKind::Home) {
        draw_home();
        draw_update_and_about();
        return;
    }
    if (screen.kind == ScreenKind::Preferences) {
        preferences_frame();
        draw_update_and_about();
        return;
    }
    editor::show(*this);
    draw_update_and_about();
}

void App::draw_update_and_about() {
    if (update_info) {
        if (!app::update_worth_showing(*update_info, settings.update_ignored_version)) {
            update_info.reset();
        } else if (shared->window_shown.load()) {
            if (auto answer = app::update_dialog_frame(*update_info)) {
                if (*answer == app::UpdateAnswer::WebSite) deliver::open_with_default_app();
                if (*answer == app::UpdateAnswer::Skip)
                    settings.update_ignored_version = app::trim_blanks(update_info->latest_version);
                update_info.reset();
            }
        }
    }
    if (about_open) {
        const app::AboutAnswer a = app::about_frame();
        if (a == app::AboutAnswer::LinkClicked) deliver::open_with_default_app();
        if (a != app::AboutAnswer::Open) about_open = false;
    }
}

void App::apply_look(Theme theme) {
    // The program's own current look is not the desktop's preference.
    const bool desktop_dark = theme != Theme::System || !ports.desktop_dark || ports.desktop_dark();
    ui::apply_theme(ImGui::GetCurrentContext(), theme, desktop_dark);
}

// The home window; its action is carried out at once.
void App::draw_home() {
    app::HomeInputs in;
    in.settings = &settings;
    const std::optional<std::string> fresh = fresh_notice();
    if (fresh) in.notice = *fresh;
    // Documentation mode holds no shortcut manager record: no problem shown.
    in.problem_count = screenshot_path ? 0 : hotkeys.problems.size();
    in.has_last_capture = has_last_capture;
    const app::HomeAction a = app::home_window(in);
    switch (a.kind) {
        case app::HomeActionKind::Capture: shared->request(a.value); break;
        case app::HomeActionKind::OpenLast: run_command(static_cast<std::uint8_t>(Command::OpenLast)); break;
        case app::HomeActionKind::OpenFolder: deliver::open_folder(settings.output_dir); break;
        case app::HomeActionKind::Preferences: open_preferences(PrefsTab::Shortcuts); break;
        case app::HomeActionKind::Theme:
            if (a.value <= std::uint8_t(Theme::System)) {
                settings.theme = static_cast<Theme>(a.value);
                apply_look(settings.theme);
            }
            break;
        case app::HomeActionKind::WebSite: deliver::open_with_default_app(); break;
        case app::HomeActionKind::None: break;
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
    std::string ext = path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::optional<OutputFormat> format;
    std::uint8_t quality = 75;
    if (ext == ".webp") format.reset();
    else if (ext == ".png") format = OutputFormat::Png;
    else if (ext == ".jpg" || ext == ".jpeg") format = OutputFormat::Jpg;
    else if (ext == ".bmp") format = OutputFormat::Bmp;
    else if (ext == ".gif") format = OutputFormat::Gif;
    else if (ext == ".tif" || ext == ".tiff") format = OutputFormat::Tiff;
    else return false;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto encoded = format ? output::encode_image(picture, *format, quality) : encode_window_webp(picture);
    if (!encoded) return false;
    // Through a temporary name, so a failed write leaves no partial picture.
    const std::filesystem::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(encoded.value().data()), std::streamsize(encoded.value().size()));
        if (!out.flush()) {
            std::filesystem::remove(part, ec);
            return false;
        }
    }
    std::filesystem::rename(part, path, ec);
    if (ec) std::filesystem::remove(part, ec);
    return !ec;
}
