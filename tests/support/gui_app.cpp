#include "support/gui_app.h"

#include <cstdlib>

#include "gui/gui.h"

namespace testsupport {

void use_display(const XSession& x) {
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
}

void bake_fonts_when_needed(const ui::FontDefinitions& defs) {
    const float ppp = gui::viewport_info(gui::kMainViewport).pixels_per_point;
    if (ui::fonts_baked_for(ppp)) return;
    ui::bake_fonts(ImGui::GetIO().Fonts, defs, ppp);
    gui::fonts_changed();
}

}  // namespace testsupport
