#pragma once
// The painted icons: line drawings on a 24-unit grid, scaled to any square.

#include <array>
#include <cstdint>

#include <imgui.h>

#include "ui/palette.h"

namespace ui {

enum class IconKind : std::uint8_t {
    Region = 0, Window = 1, Screen = 2, AllScreens = 3, Sun = 4, Moon = 5, Sliders = 6,
    Enter = 7, Stop = 8, Copy = 9, Check = 10, Download = 11, Close = 12,
};
inline constexpr int kIconKindCount = 13;

// Draws icon `kind` into the square [min, max] (a kind past Close draws Region).
void paint_icon(ImDrawList* dl, IconKind kind, ImVec2 min, ImVec2 max, Rgba colour);
void paint_close_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour);
void paint_header_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour);

// Stroke width of paint_icon for a target width.
float icon_stroke_width(float width, Rgba colour);
// 17 points of the arc from `start` to `end` around `centre`.
std::array<ImVec2, 17> icon_arc(bool clockwise, ImVec2 centre, float radius, ImVec2 start, ImVec2 end);

}  // namespace ui
