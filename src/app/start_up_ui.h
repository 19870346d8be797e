#pragma once
// The toolkit's part of start-up: the fonts baked into its atlas and the
// theme it wears. UI thread, after the main window exists.

#include <memory>

#include "settings/settings.h"

struct UiFonts;

namespace app {

// The UI's fonts baked at the main window's scale, and the canvas's text
// families, at any size from the layer's ladder. Keep the result alive while
// the atlas may be rebuilt: it reads the font definitions in place.
std::shared_ptr<UiFonts> load_fonts();

// Installs the look of `theme` in the toolkit (System follows the desktop).
void apply_start_theme(Theme theme);

}  // namespace app
