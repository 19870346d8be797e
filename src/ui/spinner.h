#pragma once
// A painted busy indicator (the toolkit has none); UI thread.

namespace ui {

// An arc turning once a second, as tall as the current font's line; while
// one is drawn the window repaints 30 times a second, where the arc is.
void spinner(const char* id, float radius = 0.f);

}  // namespace ui
