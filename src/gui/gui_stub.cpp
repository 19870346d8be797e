// Interim: the real run loop replaces this file.
#include "gui/gui.h"

namespace gui {
void request_repaint() {}
}  // namespace gui
