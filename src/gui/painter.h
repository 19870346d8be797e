#pragma once
// Shapes the toolkit's painter lacks: ellipses, dashed closed paths, a soft
// shadow whose cost does not grow with its size, and centred, wrapped,
// optionally slanted text. Every colour is premultiplied, packed as the
// toolkit packs it (IM_COL32); every position is in points.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gui/gui.h"

struct ImFont;

namespace gui {

// The ellipse around `centre` with half axes `radii`, filled.
void add_ellipse_filled(ImDrawList* dl, geom::Vec2 centre, geom::Vec2 radii, std::uint32_t colour);
// Its outline, `thickness` wide, centred on the curve.
void add_ellipse(ImDrawList* dl, geom::Vec2 centre, geom::Vec2 radii, std::uint32_t colour, float thickness);
// Points of the ellipse the two functions above draw (first point on +x,
// counter-clockwise on screen); the count follows the larger radius.
int ellipse_segments(geom::Vec2 radii);

// Dashes `dash` long with gaps `gap` long along the closed path through
// `points` (back to the first), the dash pattern running on across corners.
// Dashes outside the list's clip rectangle are not emitted, so a path far
// larger than the screen costs what its visible part costs.
void add_dashed_closed_path(ImDrawList* dl, std::span<const geom::Vec2> points, std::uint32_t colour, float thickness,
                            float dash, float gap);

// A soft shadow: the rectangle min..max with corner radius `rounding` in
// `colour`, its edge faded out over `blur` (from blur/2 inside to blur/2
// outside). Drawn as rings with graded vertex colours: a fixed number of
// vertices whatever its size, and each pixel under it painted once.
void add_soft_shadow(ImDrawList* dl, geom::Vec2 min, geom::Vec2 max, float rounding, std::uint32_t colour, float blur);

enum class Slant : std::uint8_t { Upright = 0, Italic = 1 };
// Display: each line with right-to-left text is drawn in its display form
// (reordered and joined); Typed: every line as its bytes stand, as a text
// being typed into shows it.
enum class Order : std::uint8_t { Display = 0, Typed = 1 };

// Lays `text` out in `font` at `size` points, wrapped to `wrap_width` (and at
// line breaks), each line centred on centre.x and the block on centre.y, and
// paints it. Lines break on the logical text; each line is then drawn in the
// given order. Characters above U+FFFF of a canvas font come from their own
// glyph textures. Italic shears each line's glyphs about its baseline. Lines
// outside the clip rectangle are laid out but not emitted. Returns the
// block's size. The font may come from any atlas: its texture is pushed.
geom::Vec2 add_text_centred(ImDrawList* dl, const ImFont* font, float size, geom::Vec2 centre, float wrap_width,
                      std::uint32_t colour, std::string_view text, Slant slant = Slant::Upright,
                      Order order = Order::Display);

// One line of a text as add_text_centred lays it out: byte offsets into the
// text (`end` without trailing blanks, `next` where the following line
// starts) and its top-left corner.
struct TextLine {
    std::size_t begin = 0, end = 0, next = 0;
    float x = 0, y = 0;
};

enum class CaretMove : std::uint8_t { Up = 0, Down = 1, LineStart = 2, LineEnd = 3 };

// A text laid out as add_text_centred paints it in Order::Typed, for a caret
// and a selection over it. Holds a view of the text: use it while the text stays unchanged.
struct TextLayout {
    const ImFont* font = nullptr;
    float size = 0;              // points, also the line height
    float centre_x = 0;
    std::string_view text;
    std::vector<TextLine> lines;  // at least one: an empty text is one empty line at the centre

    // The line that holds the caret before byte `offset`.
    std::size_t line_of(std::size_t offset) const;
    // The last caret offset on line `i`: before its line break, else its
    // visible end (the text's end on the last line).
    std::size_t line_stop(std::size_t i) const;
    // The caret before byte `offset`: its x and its line's top.
    geom::Vec2 caret(std::size_t offset) const;
    // The character boundary nearest `p` on the line under it (clamped to the
    // first and the last line).
    std::size_t offset_at(geom::Vec2 p) const;
    // The caret after `move` from `offset`, by the lines as shown: up or down
    // keeps the caret's x (from the first line up goes to the start, from
    // the last down to the end).
    std::size_t moved(std::size_t offset, CaretMove move) const;
};

TextLayout lay_out_text_centred(const ImFont* font, float size, geom::Vec2 centre, float wrap_width, std::string_view text);

// Shears the vertices emitted from index `first_vertex` of the list's
// vertex buffer: x moves right by `factor` × (baseline − y).
void shear_vertices(ImDrawList* dl, int first_vertex, float baseline, float factor);

// The shear of synthetic italic (about 11 degrees).
inline constexpr float kItalicShear = 0.2f;

}  // namespace gui
