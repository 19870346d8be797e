// The toolkit's part of start-up: the UI's fonts and the first theme.

#include <imgui.h>

#include "app/start_up_ui.h"
#include "gui/gui.h"
#include "gui/text_ladder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

// Keeps the font definitions alive for the atlas, which reads them in place.
struct UiFonts {
    ui::FontDefinitions defs;
};

std::shared_ptr<UiFonts> app::load_fonts() {
    auto fonts = std::make_shared<UiFonts>();
    fonts->defs = ui::register_fonts();
    const float ppp = gui::viewport_info(gui::kMainViewport).pixels_per_point;
    // A scale of zero or below falls back to 1.0, and the toolkit hears of changed fonts only when
    // the bake returns true.
    if (ui::bake_fonts(ImGui::GetIO().Fonts, fonts->defs, ppp > 0 ? ppp : 1.0f)) gui::fonts_changed();
    for (auto [canvas_family, family] : {std::pair{gui::CanvasFamily::Proportional, ui::FontFamily::Proportional},
                                         std::pair{gui::CanvasFamily::Bold, ui::FontFamily::Bold}}) {
        std::vector<gui::FaceSource> faces;
        // The faces keep the family's name order, and a name without font data is skipped.
        for (const std::string& name : fonts->defs.families[std::size_t(family)])
            if (auto it = fonts->defs.data.find(name); it != fonts->defs.data.end())
                faces.push_back({it->second.bytes, it->second.face_index});
        gui::set_canvas_faces(canvas_family, std::move(faces));
    }
    return fonts;
}

void app::apply_start_theme(Theme theme) {
    // The desktop is asked only for Theme::System; with a fixed theme the flag is simply true.
    const bool desktop_dark = theme == Theme::System ? ui::desktop_prefers_dark() : true;
    ui::apply_theme(ImGui::GetCurrentContext(), theme, desktop_dark);
}
