#pragma once
// The update and about windows live in ui/update_ui.h; this path stays while
// the preferences code still includes it.

#include "ui/update_ui.h"

namespace app {
using ui::about_block;
}  // namespace app
