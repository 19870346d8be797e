#pragma once
// Burns a document's annotations into its picture: region effects first
// (straight-alpha pixels), then shapes and texts (premultiplied pixels).
//
// [SECTION] Document and flattening
// [SECTION] Region effects (shared with the effects preview)
// [SECTION] Whole-picture operations
// [SECTION] Text drawing

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "render/element.h"
#include "render/image.h"

namespace render {

class OutlineFont;  // a shared, read-only outline font (render/font.h)

//-----------------------------------------------------------------------------
// [SECTION] Document and flattening
//-----------------------------------------------------------------------------

struct RenderDoc {
    SharedImage image;
    std::optional<std::vector<Element>> elements;  // none: the picture only
    // regular, bold, italic, bold italic; any may be absent
    std::array<std::shared_ptr<const OutlineFont>, 4> fonts;
};

// A new picture with every effect, shape and text burnt in; the same picture
// when there is nothing to draw. Runs on the caller's thread.
SharedImage flatten(const RenderDoc& doc);

// Drop shadow of shapes and texts: pass k is drawn at offset (k, k), k = 1..5,
// in these premultiplied greys, before the element itself.
inline constexpr std::array<Rgba, 5> kShadowPasses{{
    {39, 39, 39, 100}, {31, 31, 31, 80}, {24, 24, 24, 60}, {16, 16, 16, 40}, {8, 8, 8, 20}}};

//-----------------------------------------------------------------------------
// [SECTION] Region effects (shared with the effects preview)
//-----------------------------------------------------------------------------

// Half-open pixel rectangle, 0 <= x0 < x1 <= width, 0 <= y0 < y1 <= height.
struct EffectRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    friend bool operator==(const EffectRect&, const EffectRect&) = default;
};

// The element's box rounded to whole pixels (halves away from zero), clamped
// to a width x height picture; none when nothing of it is left.
std::optional<EffectRect> effect_rect(geom::PointF a, geom::PointF b, std::uint32_t width, std::uint32_t height);

// The same picture when `elements` holds no Highlight or Obfuscate element,
// else a copy with every such element applied in list order.
SharedImage apply_effects(const SharedImage& picture, const std::vector<Element>& elements);

// The pixelation block or blur radius an Obfuscate element of this style uses
// on a box whose smaller side is `side` pixels: the style's amount, raised to
// two thirds of the side (rounded up) when the style grows with its box; a
// grown blur is applied twice.
std::uint32_t obfuscation_amount(const Style& style, std::uint32_t side);
// The same for an element on a width x height picture, its box taken as the
// effect takes it; none when nothing of the box lies on the picture.
std::optional<std::uint32_t> obfuscation_amount(const Element& element, std::uint32_t width, std::uint32_t height);

// Applies one Highlight or Obfuscate element to a picture in work (straight
// alpha); other kinds change nothing. `workers` 0 picks the count by the
// size rule (threads only from 65 536 pixels on); tests force it.
void apply_effect(Image& picture, const Element& element, unsigned workers = 0);

// Separable box blur of the rectangle in place, reading only pixels inside it.
// Radii below 2 change nothing; the window is radius rounded up to odd.
void box_blur(Image& picture, const EffectRect& rect, int radius, unsigned workers = 0);

// Up to four non-empty rectangles covering the picture outside `rect`:
// top, bottom, left, right.
std::vector<EffectRect> outside_rects(std::uint32_t width, std::uint32_t height, const EffectRect& rect);

//-----------------------------------------------------------------------------
// [SECTION] Whole-picture operations
//-----------------------------------------------------------------------------
// Each builds a new straight-alpha picture; the input is never changed.

// Red, green and blue become trunc((0.299 R + 0.587 G) + 0.114 B) in single precision.
SharedImage grayscale(const Image& picture);
// Red, green and blue become 255 minus their value; alpha is kept.
SharedImage invert(const Image& picture);
// 4 pixels wider and higher: the picture at (2, 2) over opaque black.
SharedImage add_border(const Image& picture);
struct ShadowResult {
    SharedImage picture;  // (w + 14) x (h + 14)
    int offset = 5;       // where the input's top-left corner now lies, both axes
};
// The picture over a soft black shadow 2 pixels below and to its right.
ShadowResult drop_shadow(const Image& picture);
// The picture resampled to width x height (each at least 1) with a triangle
// filter whose reach grows with the reduction, so that a picture made
// smaller averages every source pixel instead of skipping some.
SharedImage resized(const Image& picture, std::uint32_t width, std::uint32_t height);
// Source-over of straight-alpha `front` onto `back` in single precision; over
// an opaque pixel the result is opaque.
void source_over(const std::uint8_t* front, std::uint8_t* back);

//-----------------------------------------------------------------------------
// [SECTION] Text drawing
//-----------------------------------------------------------------------------

// A premultiplied pixel buffer in the vector rasteriser's order: one 32-bit
// word a pixel, alpha in the top byte (bytes B, G, R, A in memory).
struct PremulCanvas {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes a row
};

// Width in pixels of `text` at size `px`: advances plus kerning, scaled. A
// character the font lacks measures as draw_text draws it, from a fallback face.
float text_advance(const OutlineFont& font, std::string_view text, float px);

// One line of a drawn text: byte offsets into the text and its width in pixels.
struct TextLine {
    std::size_t begin = 0, end = 0;
    float width = 0;
};
// The lines draw_text breaks `text` into in `font` at `px` for a text area
// `available` pixels wide: those the editor's canvas shows, by the same rule
// (render/line_break.h) on the same faces' advances.
std::vector<TextLine> text_lines(const OutlineFont& font, std::string_view text, float px, float available);

// Breaks `text` into lines fitting the box (inset by the outline), centres
// the block and blends it in `colour` (premultiplied), after the five shadow
// passes when `shadow` is set. The font is picked by bold and italic; an empty
// slot draws nothing.
void draw_text(const PremulCanvas& canvas, const std::array<std::shared_ptr<const OutlineFont>, 4>& fonts,
               float x0, float y0, float x1, float y1, std::string_view text, const Style& style, float px,
               Rgba colour, bool shadow);

}  // namespace render
