#pragma once
// A painted busy indicator (the toolkit has none); UI thread.

namespace ui {

// An arc turning once a second, as tall as the current font's line; while
// one is drawn the window repaints at the display's pace.
void spinner(const char* id, float radius = 0.f);

}  // namespace ui
