#pragma once
// Helpers for tests that run a window of the gui layer in the test process.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/gui.h"
#include "render/image.h"
#include "support/x_session.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"

namespace testsupport {

// Makes the gui layer open its windows on `x`'s display (X11 only), with
// the session's (absent) bus.
void use_display(const XSession& x);
// Bakes the program's fonts for the main window's pixel density when the
// atlas lacks them; call at the start of Application::logic.
void bake_fonts_when_needed(const ui::FontDefinitions& defs);

// Puts a press (`down`) or a release of the left button at (x, y) of the
// window being drawn into the windowing layer's queue, as the server's
// click would come; the pointer itself stays where it is.
void push_left_button(bool down, int x, int y);

// The code points above ASCII of UTF-8 text.
std::vector<char32_t> code_points(std::string_view s);
// Runs a main window of `size` on `x` that bakes the program's fonts, gives
// the canvas families its face (Inter) and calls `draw` every frame until
// the canvas font of `points` holds a glyph of its own for each of
// `wanted`, for 120 frames at most: the frame it first did, -1 when it
// never did; none when the gui layer did not run.
std::optional<int> frames_until_glyphs(const XSession& x, geom::Vec2 size, float points,
                                       std::vector<char32_t> wanted, std::function<void()> draw);

// Runs the application `make` gives in a 960 × 680 main window (the
// preferences screen's size) on `x`, with the pointer outside it; the gui
// layer's exit status.
int run_in_prefs_window(const XSession& x, const std::string& title,
                        const std::function<std::unique_ptr<gui::Application>()>& make);

// One state of the preferences screen and the look it is drawn in.
struct PrefsShot {
    std::unique_ptr<PrefsState> state;
    Theme theme = Theme::Light;
};
// Draws `count` states of the preferences screen one after another in a
// 960 × 680 main window on `x`; each settles for ten frames, then its
// picture is taken. None when the gui layer did not run.
std::optional<std::vector<Image>> prefs_pictures(const XSession& x, std::size_t count,
                                                 const std::function<PrefsShot(std::size_t)>& make);

}  // namespace testsupport
