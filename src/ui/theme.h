#pragma once
// The theme handed to the toolkit; what chooses it, the desktop's
// colour-scheme preference among it, is in ui/desktop_scheme.h.

#include <imgui.h>

#include "settings/settings.h"
#include "ui/desktop_scheme.h"

namespace ui {

// Installs the look for `theme` in `ctx` (System: dark unless
// `desktop_prefers_dark` is false). Takes effect at the next frame; fonts are
// not touched. Call it once per toolkit context that should wear the look.
void apply_theme(ImGuiContext* ctx, Theme theme, bool desktop_prefers_dark);

}  // namespace ui
