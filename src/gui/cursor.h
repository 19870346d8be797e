#pragma once
// The pointer's shape for one frame, chosen by a screen. It wins over what
// the toolkit's widgets asked for in that frame; frames that choose none
// show the toolkit's shape.

#include <cstdint>

namespace gui {

enum class Cursor : std::uint8_t { Arrow = 0, Crosshair = 1, Text = 2, Hand = 3 };

// UI thread, inside a frame: the shape over the viewport being drawn.
void set_frame_cursor(Cursor cursor);

}  // namespace gui
