#pragma once
// Toolkit-side helpers shared by the cover's input and drawing.

#include <string>

#include <imgui.h>

#include "overlay/overlay.h"
#include "ui/look.h"

namespace overlay {

// A desktop rectangle in window w's points.
selection::Box to_points(const CoverWindow& w, const geom::Rect32& r);
// The current viewport's rectangle in points.
selection::Box window_box();
// Whether p lies on w's monitor (by the nearest-monitor rule).
bool on_monitor(const CoverState& c, const CoverWindow& w, Point p);
// The mode bar of a window given in points.
selection::Box mode_bar_box(const selection::Box& window);
// The toolbar under (or over) a selection given in points, clear of the
// window's mode bar.
selection::ToolbarLayout layout_buttons(const selection::Box& selection, const selection::Box& window);

// The pill of a label: text width + 18, height + 10.
ImVec2 label_size(const std::string& text, ui::FontSpec font);
// Paints the pill and its text; `anchor_x`/`anchor_y` 0 left/top, 1 centre,
// 2 right/bottom name which point of the text `pos` is. Gives the pill.
selection::Box paint_label(ImDrawList* dl, int anchor_x, int anchor_y, const std::string& text, ui::FontSpec font, ImVec2 pos);

// A straight RGBA picture as a texture the cover's windows can draw, sampled
// nearest.
gui::Texture picture_texture(const CoverState& c, SharedImage picture);

void draw_debug_label(const CoverState& c, std::size_t i);
void run_viewport(const SharedCover& session);

}  // namespace overlay
