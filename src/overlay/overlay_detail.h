#pragma once
// Helpers shared by the cover's source files.

#include <cstddef>
#include <string>

#include "gui/gui.h"

namespace overlay::detail {

// "ORVANTA_TIMING <label> <microseconds since the epoch>" on standard error
// when ORVANTA_TIMING is set.
void timing_mark(const std::string& label);
gui::ViewportId viewport_id(std::size_t window_index);

}  // namespace overlay::detail
