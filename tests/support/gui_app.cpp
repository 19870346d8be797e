#include "support/gui_app.h"

#include <cstdlib>

#include <imgui.h>

#include "gui/gui.h"

namespace testsupport {

void use_display(const XSession& x) {
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    // The session's bus that does not exist: without an address the
    // toolkits here start one through the X server (dbus-launch).
    const Env env = x.env();
    for (const char* k : {"DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"})
        if (auto it = env.find(k); it != env.end()) setenv(k, it->second.c_str(), 1);
}

void bake_fonts_when_needed(const ui::FontDefinitions& defs) {
    const float ppp = gui::viewport_info(gui::kMainViewport).pixels_per_point;
    if (ui::fonts_baked_for(ppp)) return;
    ui::bake_fonts(ImGui::GetIO().Fonts, defs, ppp);
    gui::fonts_changed();
}

int run_in_prefs_window(const XSession& x, const std::string& title,
                        const std::function<std::unique_ptr<gui::Application>()>& make) {
    (void)x.run({"xdotool", "mousemove", "1900", "1070"});
    use_display(x);
    gui::ViewportBuilder main;
    main.title = title;
    main.inner_size = geom::Vec2{960, 680};
    return gui::run(main, make);
}

namespace {

class PrefsShotsApp : public gui::Application {
public:
    PrefsShotsApp(std::size_t count, const std::function<PrefsShot(std::size_t)>& make, std::vector<Image>& shots)
        : m_count(count), m_make(make), m_shots(shots) {}
    void logic() override {
        bake_fonts_when_needed(m_defs);
        const std::uint64_t f = gui::frame_count();
        const std::size_t i = f / 10;
        if (f % 10 == 0 && i < m_count) {
            PrefsShot shot = m_make(i);
            ui::apply_theme(ImGui::GetCurrentContext(), shot.theme, true);
            m_state = std::move(shot.state);
        }
        if (i >= m_count) gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }
    void ui() override {
        if (m_state) (void)prefs::draw_screen(*m_state);
        if (gui::frame_count() % 10 == 9) gui::request_main_pixels([this](Image img) { m_shots.push_back(std::move(img)); });
        gui::request_repaint();
    }

private:
    std::size_t m_count;
    const std::function<PrefsShot(std::size_t)>& m_make;
    std::vector<Image>& m_shots;
    ui::FontDefinitions m_defs = ui::register_fonts();
    std::unique_ptr<PrefsState> m_state;
};

}  // namespace

std::optional<std::vector<Image>> prefs_pictures(const XSession& x, std::size_t count,
                                                 const std::function<PrefsShot(std::size_t)>& make) {
    std::vector<Image> shots;
    if (run_in_prefs_window(x, "prefs", [&] { return std::make_unique<PrefsShotsApp>(count, make, shots); }) != 0)
        return std::nullopt;
    return shots;
}

}  // namespace testsupport
