/*
 * Runs gui-layer applications inside the test process and brings back what they showed. The
 * callers point the environment at a test X display, then hand gui::run a factory for an
 * application that bakes fonts in logic, draws in ui and closes its own window when it is done.
 * Results come back through references to the caller's locals, which outlive the run. Small
 * helpers queue mouse clicks and list the characters a text needs.
 */
#include "support/gui_app.h"

#include <cstdlib>

#include <SDL.h>
#include <imgui.h>

#include "core/text.h"
#include "gui/gui.h"
#include "gui/text_ladder.h"
#include "resources/resources.h"

namespace testsupport {

// Changes the environment of the whole process, so it has to come before the gui layer opens its
// window. With WAYLAND_DISPLAY gone, toolkits that look for Wayland first do not find the
// developer's desktop.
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
    // Makes the call cheap on every frame; the atlas is baked again only when the pixel density
    // has no fonts yet.
    if (ui::fonts_baked_for(ppp)) return;
    ui::bake_fonts(ImGui::GetIO().Fonts, defs, ppp);
    gui::fonts_changed();
}

void push_left_button(bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    // The event goes to the window whose GL context is current, so this has to be called while
    // that window is being drawn.
    e.button.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x, e.button.y = y;
    SDL_PushEvent(&e);
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const text::Decoded d = text::decode(s.substr(i));
        // Plain printable text is left out: "aé" gives one entry, 0xe9. The step below goes by the
        // decoded length, so the two bytes of é are taken together.
        if (d.value > 0x7e) out.push_back(d.value);
        i += d.length;
    }
    return out;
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

// Gives each state ten frames, counted by the gui layer. With two states, frames 0 and 10 load
// them, frames 9 and 19 ask for their pictures, and from frame 20 on the window is told to close.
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
            // The theme is set before the new state is first drawn, so no frame mixes the new
            // state with the old look.
            ui::apply_theme(ImGui::GetCurrentContext(), shot.theme, true);
            m_state = std::move(shot.state);
        }
        if (i >= m_count) gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }
    void ui() override {
        if (m_state) (void)prefs::draw_screen(*m_state);
        if (gui::frame_count() % 10 == 9) gui::request_main_pixels([this](Image img) { m_shots.push_back(std::move(img)); });
        // The frame count drives everything here, so frames have to keep coming without any input.
        gui::request_repaint();
    }

private:
    std::size_t m_count;
    // References, not copies: the factory and the vector belong to the caller of prefs_pictures
    // and must last until gui::run returns.
    const std::function<PrefsShot(std::size_t)>& m_make;
    std::vector<Image>& m_shots;
    ui::FontDefinitions m_defs = ui::register_fonts();
    std::unique_ptr<PrefsState> m_state;
};

// Draws the same content frame after frame and notes the first frame after which the canvas font
// holds all wanted characters. Both canvas families start with Inter alone, so any character Inter
// lacks has to come from a face added during the run.
class GlyphsApp : public gui::Application {
public:
    GlyphsApp(float points, std::vector<char32_t> wanted, std::function<void()> draw, int& shown_after)
        : m_points(points), m_wanted(std::move(wanted)), m_draw(std::move(draw)), m_shown_after(shown_after) {
        const auto inter = resources::find("Inter-Regular.otf");
        for (auto family : {gui::CanvasFamily::Proportional, gui::CanvasFamily::Bold})
            gui::set_canvas_faces(family, {gui::FaceSource{{inter.data(), inter.size()}, 0}});
    }
    void logic() override { bake_fonts_when_needed(m_defs); }
    void ui() override {
        m_draw();
        // The font as it stands after this frame's notes.
        const ImFont* f = gui::canvas_font(gui::CanvasFamily::Proportional, m_points);
        bool all = f != nullptr;
        // The lookup without fallback gives null for a missing character, where the plain one
        // would give the replacement glyph and hide the gap.
        for (char32_t c : m_wanted) all = all && f->FindGlyphNoFallback(ImWchar(c)) != nullptr;
        // Frames count from 0, so glyphs present after the first draw give 0. The value is set
        // once and later frames leave it alone.
        if (all && m_shown_after < 0) m_shown_after = m_frames;
        if (++m_frames < 120 && m_shown_after < 0) gui::request_repaint();
        else gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }

private:
    float m_points;
    std::vector<char32_t> m_wanted;
    std::function<void()> m_draw;
    int& m_shown_after;
    int m_frames = 0;
    ui::FontDefinitions m_defs = ui::register_fonts();
};

}  // namespace

std::optional<int> frames_until_glyphs(const XSession& x, geom::Vec2 size, float points,
                                       std::vector<char32_t> wanted, std::function<void()> draw) {
    use_display(x);
    gui::ViewportBuilder main;
    main.title = "glyphs";
    main.inner_size = size;
    int shown_after = -1;
    // The factory moves the characters and the draw function out, so it can serve one call only.
    if (gui::run(main, [&] { return std::make_unique<GlyphsApp>(points, std::move(wanted), std::move(draw), shown_after); }) != 0)
        return std::nullopt;
    return shown_after;
}

std::optional<std::vector<Image>> prefs_pictures(const XSession& x, std::size_t count,
                                                 const std::function<PrefsShot(std::size_t)>& make) {
    std::vector<Image> shots;
    if (run_in_prefs_window(x, "prefs", [&] { return std::make_unique<PrefsShotsApp>(count, make, shots); }) != 0)
        return std::nullopt;
    return shots;
}

}  // namespace testsupport
