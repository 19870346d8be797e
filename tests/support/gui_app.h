#pragma once
// Helpers for tests that run a window of the gui layer in the test process.

#include "support/x_session.h"
#include "ui/look.h"

namespace testsupport {

// Makes the gui layer open its windows on `x`'s display (X11 only).
void use_display(const XSession& x);
// Bakes the program's fonts for the main window's pixel density when the
// atlas lacks them; call at the start of Application::logic.
void bake_fonts_when_needed(const ui::FontDefinitions& defs);

}  // namespace testsupport
