#pragma once
// Text at any size for the editor's canvas. The two canvas families are
// baked into an atlas of their own at a ladder of pixel sizes, and text is
// drawn scaled from the nearest larger rung (the largest when none is
// larger): baking per requested size would ask for 56 000-point fonts at
// high zoom. Code points the atlas lacks are noted while drawing and added
// by the next build, from the given faces first, then from the process's
// fallback list, which the renderer draws from too (render/fallback_faces.h);
// the atlas never grows past its maximum side. Glyphs advance by their
// faces' unhinted advances, as the renderer measures them, so that a text
// breaks into the same lines at every zoom and in the saved picture.
//
// [SECTION] The ladder
// [SECTION] The layer's ladder (UI thread, inside a frame)

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace gui {

struct WideBitmap;

// [SECTION] The ladder ----------------------------------------------------------

// Where a ladder font keeps its text face's missing glyph (.notdef), the
// glyph the renderer draws for a character no face has: a control
// character, which no text draws with a glyph of its own. The atlas's
// fallback glyph stays U+FFFD, for the toolkit's own text.
inline constexpr char32_t kMissingGlyph = 0x01;

enum class CanvasFamily : std::uint8_t { Proportional = 0, Bold = 1 };
inline constexpr int kCanvasFamilyCount = 2;

// A font file in memory; the bytes stay alive as long as the ladder uses them.
struct FaceSource {
    std::span<const std::uint8_t> bytes;
    int face_index = 0;
};

class TextLadder {
public:
    // Pixel sizes of the rungs, smallest first.
    static constexpr std::array<float, 9> kRungs = {9, 13, 18, 26, 36, 52, 72, 100, 140};
    // Code points added on demand beyond the first set, at most.
    static constexpr std::size_t kMaxAdded = 4096;

    // `max_side`: the atlas texture's largest allowed width and height.
    explicit TextLadder(int max_side);
    ~TextLadder();
    TextLadder(const TextLadder&) = delete;
    TextLadder& operator=(const TextLadder&) = delete;

    // The faces of a family, tried in order for every character.
    void set_faces(CanvasFamily family, std::vector<FaceSource> faces);

    // The font for text `pixels` high: the smallest rung at least that
    // large, else the largest. Null until a build succeeded. The font lives
    // until the next build.
    ImFont* pick(CanvasFamily family, float pixels) const;

    // Notes the code points of `text` (UTF-8) the atlas lacks; true when one
    // was new. Cheap for text already seen.
    bool want(std::string_view text);
    bool needs_build() const { return m_dirty; }

    // Builds the atlas anew: the first set, every code point wanted so far
    // (a face or a system fallback font holding it), the rungs that fit
    // within the maximum side (largest dropped first). False when nothing
    // could be built. The caller uploads the new pixels (atlas()).
    bool build();

    ImFontAtlas* atlas() const { return m_atlas.get(); }
    int rungs_built() const { return m_rungs_built; }
    // Whether the atlas holds a glyph for `c` (in the first face that has it).
    bool has_glyph(char32_t c) const;
    std::size_t fallback_count() const { return m_fallbacks.size(); }
    // The faces a font of this ladder draws with (its family's, then the
    // fallbacks it added), in order; none for a font of another atlas.
    std::vector<FaceSource> faces_of(const ImFont* font) const;

private:
    struct OwnedFace;
    static std::unique_ptr<OwnedFace> fallback_face(std::size_t i);
    // The steps of build(), in its order.
    void search_fallbacks();
    void note_ranges();
    void rasterise_missing_glyphs();
    void add_fonts(int rungs, int width);
    void paint_missing_glyphs();
    void use_exact_advances();
    void clear_fonts();
    std::vector<FaceSource> sources_of(int family) const;  // its faces, then the fallbacks
    int m_max_side;
    std::unique_ptr<ImFontAtlas> m_atlas;
    std::array<std::vector<FaceSource>, kCanvasFamilyCount> m_faces;
    std::vector<std::unique_ptr<OwnedFace>> m_fallbacks;  // faces of the fallback list in its order, for code points no face has
    std::bitset<0x10000> m_wanted;                        // code points asked for (built or not)
    std::bitset<0x10000> m_searched;                      // looked for among the system fonts already
    std::size_t m_added = 0;
    bool m_dirty = true;
    int m_rungs_built = 0;
    std::array<std::vector<ImFont*>, kCanvasFamilyCount> m_fonts;  // per rung
    std::vector<std::uint16_t> m_ranges;                           // glyph ranges of the last build
    // Per family and rung, the first face's missing glyph (none when it gives none).
    std::array<std::vector<std::unique_ptr<WideBitmap>>, kCanvasFamilyCount> m_missing;
    std::vector<std::tuple<ImFont*, int, const WideBitmap*>> m_missing_rects;  // in the atlas being built
};

// [SECTION] The layer's ladder (UI thread, inside a frame) --------------------

// Sets the faces of a canvas family for the layer's ladder.
void set_canvas_faces(CanvasFamily family, std::vector<FaceSource> faces);

// The font for canvas text of `size` points in the viewport being drawn,
// with the code points of `text` noted: missing ones are built between
// frames and a repaint is asked for. Null when no font can be built. Pick
// again every frame: a build replaces the fonts.
ImFont* canvas_font(CanvasFamily family, float size, std::string_view text = {});

// A character above U+FFFF, which the atlas cannot hold (its glyph indices
// are 16-bit), drawn from a small texture of its own: from the first face of
// the font's family holding it, else from the process's fallback list, as
// the renderer draws it. In the font's pixels (font->FontSize high): the
// bitmap's corners from the pen on the baseline (y down) and the advance.
struct WideGlyph {
    void* texture = nullptr;  // none for a glyph without ink
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float advance = 0;
};
// Null when no face has it, or for a font not of the canvas ladder: the
// caller draws the text face's missing glyph (kMissingGlyph) where the font
// keeps one, else the font's fallback glyph. Kept until the next build of the
// ladder (UI thread, inside a frame).
const WideGlyph* wide_glyph(const ImFont* font, char32_t c);

// The coverage of such a glyph (one byte a pixel, rows top first) as
// wide_glyph draws it, from the first of `faces` holding it, else the
// fallback list; `pixels` is the font's height. None when no face has it.
struct WideBitmap {
    WideGlyph glyph;  // without a texture
    int width = 0, height = 0;
    std::vector<std::uint8_t> coverage;
};
std::optional<WideBitmap> rasterise_wide_glyph(std::span<const FaceSource> faces, char32_t c, float pixels);

}  // namespace gui
