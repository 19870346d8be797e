#pragma once
// Shapes the toolkit's painter lacks: ellipses, dashed closed paths, a soft
// shadow whose cost does not grow with its size, and centred, wrapped,
// optionally slanted text. Every colour is premultiplied, packed as the
// toolkit packs it (IM_COL32); every position is in points.

#include <cstdint>
#include <span>
#include <string_view>

#include "gui/gui.h"

struct ImFont;

namespace gui {

// The ellipse around `centre` with half axes `radii`, filled.
void add_ellipse_filled(ImDrawList* dl, Vec2 centre, Vec2 radii, std::uint32_t colour);
// Its outline, `thickness` wide, centred on the curve.
void add_ellipse(ImDrawList* dl, Vec2 centre, Vec2 radii, std::uint32_t colour, float thickness);
// Points of the ellipse the two functions above draw (first point on +x,
// counter-clockwise on screen); the count follows the larger radius.
int ellipse_segments(Vec2 radii);

// Dashes `dash` long with gaps `gap` long along the closed path through
// `points` (back to the first), the dash pattern running on across corners.
// Dashes outside the list's clip rectangle are not emitted, so a path far
// larger than the screen costs what its visible part costs.
void add_dashed_closed_path(ImDrawList* dl, std::span<const Vec2> points, std::uint32_t colour, float thickness,
                            float dash, float gap);

// A soft shadow: the rectangle min..max with corner radius `rounding` in
// `colour`, its edge faded out over `blur` (from blur/2 inside to blur/2
// outside). Drawn as rings with graded vertex colours: a fixed number of
// vertices whatever its size, and each pixel under it painted once.
void add_soft_shadow(ImDrawList* dl, Vec2 min, Vec2 max, float rounding, std::uint32_t colour, float blur);

enum class Slant : std::uint8_t { Upright = 0, Italic = 1 };

// Lays `text` out in `font` at `size` points, wrapped to `wrap_width` (and at
// line breaks), each line centred on centre.x and the block on centre.y, and
// paints it. Italic shears each line's glyphs about its baseline. Lines
// outside the clip rectangle are laid out but not emitted. Returns the
// block's size. The font may come from any atlas: its texture is pushed.
Vec2 add_text_centred(ImDrawList* dl, const ImFont* font, float size, Vec2 centre, float wrap_width,
                      std::uint32_t colour, std::string_view text, Slant slant = Slant::Upright);

// Shears the vertices emitted from index `first_vertex` of the list's
// vertex buffer: x moves right by `factor` × (baseline − y).
void shear_vertices(ImDrawList* dl, int first_vertex, float baseline, float factor);

// The shear of synthetic italic (about 11 degrees).
inline constexpr float kItalicShear = 0.2f;

}  // namespace gui
