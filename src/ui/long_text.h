#pragma once
// Outside text too long to lay out in every frame (an AI answer of tens of
// thousands of characters). The toolkit's wrapped text measures the whole
// string each frame, draws every glyph from its start down to the bottom of
// the view, and reserves four vertices a byte in one go: past about 16 000
// glyphs the draw list's 16-bit indices wrap and the rest is never drawn.
// Here the text is cut once into pieces of whole wrapped rows, each small
// enough for one draw, and a frame draws only the pieces in view.
// UI thread only; the layout is plain data, so a record may hold it
// without the toolkit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/rgba.h"

struct ImFont;

namespace ui {

// Bytes of one piece at most. A piece is one draw of the toolkit, which
// reserves four vertices a byte (a draw list addresses 65 536), and draws a
// wrapped text whole from its first row down to the view's bottom however
// little of it shows: small pieces keep that overdraw to a few rows.
inline constexpr std::size_t kLongTextPieceBytes = 512;

// Where a text's pieces lie for one font, size and wrap width.
struct LongTextLayout {
    struct Piece {
        std::uint32_t begin = 0, end = 0;  // bytes of the text
        float top = 0, height = 0;         // points below the text's top
        std::uint32_t first_row = 0;       // of `shown`, for text with right-to-left characters
    };
    std::vector<Piece> pieces;
    float width = 0, height = 0;  // of the whole text, points
    // What it was made for; made again when any of it changes. The text by
    // its content: another text may come at the same address with the same length.
    std::string text;
    // Text with right-to-left characters: its wrapped rows in display form,
    // one a line, which the pieces cut; empty for other text, which they cut
    // as it is.
    std::string shown;
    // For each row of `shown`: whether its line reads right to left, and
    // then starts at the right edge.
    std::vector<bool> right_to_left;
    const ImFont* font = nullptr;
    int glyphs = 0;  // the font's glyphs then: a rebuild of the atlas changes widths
    float size = 0, wrap_width = 0;
};

// Cuts `text` (its display rows when it holds right-to-left text) into pieces of at most kLongTextPieceBytes that start where the
// toolkit's wrapping starts a row, so that drawn one below the other they
// show what the whole text drawn at once would. `scale` as the toolkit's:
// `size` over the font's own size.
void lay_out_long_text(std::string_view text, const ImFont& font, float size, float wrap_width,
                       LongTextLayout& layout);

// `text` wrapped at the window's right edge in the any-script font of
// `points` points and `colour` (else the current text colour), as one item.
// Its code points are noted for the font only when the layout is made for
// it, and it is laid out only when `layout` is not for it yet.
void long_wrapped_text(std::string_view text, float points, LongTextLayout& layout,
                       std::optional<Rgba> colour = std::nullopt);

}  // namespace ui
