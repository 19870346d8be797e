// The App's frame: App::logic, App::ui, the window sizes, the interim home
// screen and the window picture of --screenshot.

#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/app.h"
#include "app/plain_button.h"
#include "i18n/i18n.h"
#include "output/image_codec.h"
#include "ui/look.h"

using app::button;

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
    // No file-dialog library yet: say so instead of hanging the UI thread.
    p.open_dialog = [](const std::string&, const std::vector<std::string>&) -> DialogAnswer {
        return Error{"", "no file dialog is available"};
    };
    p.save_dialog = [](const SaveDialogRequest&) -> DialogAnswer { return Error{"", "no file dialog is available"}; };
    p.end_process = [] {
        std::fflush(nullptr);
        _exit(0);
    };
    return p;
}

// Interim for the global-shortcut sync: publishes the capture options and
// writes settings.json when the live settings changed, except while a text
// field has the keyboard and never with --screenshot.
void App::sync_settings() {
    shared->capture_delay_ms.store(settings.capture_delay_ms);
    {
        std::lock_guard lock(shared->last_region_mutex);
        shared->last_region = settings.last_region;
    }
    if (screenshot_path || settings == saved_settings) return;
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) return;
    if (Settings::save(settings)) saved_settings = settings.clone();
    else saved_settings = settings.clone();  // a failed write is retried with the next change only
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
    // The covers' shown flags belong to the selection cover, which drives
    // its own wake-ups; nothing to do without a session.
    if (screenshot_path || !cover_session) return;
    app::request_ui_frame();
    if (cover_wake_count < 64) {
        ++cover_wake_count;
        app::wake_event_loop();
    }
}

void App::logic() {
    sync_settings();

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

    const bool ran = ui_pass_ran;
    ui_pass_ran = false;
    if (!ran) repaint_until_covers_painted();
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

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##main", nullptr, flags)) {
        switch (screen.kind) {
            case ScreenKind::Home: draw_home(); break;
            case ScreenKind::Preferences: {
                PrefsAction a = prefs::show(*screen.prefs);
                if (a.kind == PrefsActionKind::ApplySettings && a.settings) {
                    settings = std::move(*a.settings);
                    ui::apply_theme(ImGui::GetCurrentContext(), settings.theme, ui::look_is_dark());
                } else if (a.kind == PrefsActionKind::PreviewTheme) {
                    ui::apply_theme(ImGui::GetCurrentContext(), static_cast<Theme>(a.arg), ui::look_is_dark());
                } else if (a.kind == PrefsActionKind::BackHome) {
                    ui::apply_theme(ImGui::GetCurrentContext(), settings.theme, ui::look_is_dark());
                    screen = Screen::home();
                }
                break;
            }
            case ScreenKind::Editor: editor::show(*this); break;
        }
    }
    ImGui::End();

    // INTERIM until the update window lands: answers that would show nothing are dropped.
    if (update_info) {
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(" \t\r\n");
            const auto e = s.find_last_not_of(" \t\r\n");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        const std::string latest = trim(update_info->latest_version);
        if (!update_info->update_available || latest.empty() ||
            (settings.update_ignored_version && trim(*settings.update_ignored_version) == latest))
            update_info.reset();
    }
    about_open = false;  // INTERIM: no about window yet
}

// INTERIM home screen until the home window lands: the product name, the
// capture modes, open last, preferences and the notice.
void App::draw_home() {
    ImGui::PushFont(ui::font(ui::FontFamily::SpaceGrotesk, 22.f));
    ImGui::TextUnformatted("Orvanta");
    ImGui::PopFont();
    ImGui::TextUnformatted(tr("home.title").c_str());
    ImGui::Spacing();
    struct Mode {
        const char* key;
        CaptureMode mode;
    };
    static constexpr Mode kModes[] = {{"home.mode.region", CaptureMode::Region},
                                      {"home.mode.window", CaptureMode::WindowPick},
                                      {"home.mode.screen", CaptureMode::ScreenPick},
                                      {"home.mode.all_screens", CaptureMode::AllScreens}};
    for (const Mode& m : kModes) {
        ImGui::PushID(m.key);
        if (button(tr(m.key).c_str()))
            shared->request(static_cast<std::uint8_t>(m.mode));
        ImGui::PopID();
        ImGui::SameLine();
    }
    ImGui::NewLine();
    ImGui::Spacing();
    if (button(tr("home.open_last").c_str(), has_last_capture))
        run_command(static_cast<std::uint8_t>(Command::OpenLast));
    ImGui::SameLine();
    if (button(tr("home.preferences").c_str()))
        open_preferences(PrefsTab::Shortcuts);
    if (auto text = fresh_notice()) {
        ImGui::Spacing();
        ImGui::TextWrapped("%s", text->c_str());
    }
}

bool app::write_window_picture(const std::filesystem::path& path, const Image& picture) {
    const std::uint64_t bytes = std::uint64_t(picture.width) * 4 * picture.height;
    if (picture.width == 0 || bytes > picture.pixels.size()) return false;
    std::string ext = path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    OutputFormat format;
    std::uint8_t quality = 75;
    if (ext == ".png") format = OutputFormat::Png;
    else if (ext == ".jpg" || ext == ".jpeg") format = OutputFormat::Jpg;
    else if (ext == ".bmp") format = OutputFormat::Bmp;
    else if (ext == ".gif") format = OutputFormat::Gif;
    else if (ext == ".tif" || ext == ".tiff") format = OutputFormat::Tiff;
    else return false;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto encoded = output::encode_image(picture, format, quality);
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
