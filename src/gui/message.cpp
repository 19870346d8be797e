// A message window for a start that ends before its main window exists.

#include <SDL.h>

#include <cstdlib>

#include "gui/gui.h"

namespace gui {

bool show_message(const std::string& title, const std::string& text) {
    // Without either, SDL would still look for a way to show it (a helper
    // program under Wayland): the line on standard error is all there is.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) == 0;
}

}  // namespace gui
