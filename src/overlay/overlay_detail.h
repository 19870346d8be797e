#pragma once
// Helpers shared by the cover's source files.

#include <cstddef>
#include <string>

#include "gui/gui.h"

namespace overlay::detail {

gui::ViewportId viewport_id(std::size_t window_index);

}  // namespace overlay::detail
