// The canvas's glyphs above U+FFFF: rasterised by FreeType at the size of
// the ladder rung asking for them, one small alpha texture each, as the
// atlas's own glyphs are drawn (white, the coverage as alpha).

#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gui/layer_detail.h"
#include "gui/text_ladder.h"
#include "render/fallback_faces.h"

namespace gui {
namespace {

// FreeType with the faces it opened, by file or by bytes in memory.
class Faces {
public:
    // If FreeType cannot start, m_lib stays null and face_for() answers null for every character,
    // so nothing is opened without a library.
    Faces() {
        if (FT_Init_FreeType(&m_lib) != 0) m_lib = nullptr;
    }
    ~Faces() {
        // The faces go before the library: FT_Done_FreeType frees the faces still open in it, and
        // closing them afterwards would free them twice.
        clear();
        if (m_lib) FT_Done_FreeType(m_lib);
    }
    Faces(const Faces&) = delete;
    Faces& operator=(const Faces&) = delete;

    // Closes the faces but keeps the library, so the next lookup opens them afresh.
    void clear() {
        for (auto& [key, f] : m_faces)
            if (f) FT_Done_Face(f);
        m_faces.clear();
    }

    // The first of `faces` holding `c`, else the fallback list's face for it.
    FT_Face face_for(std::span<const FaceSource> faces, char32_t c) {
        if (!m_lib) return nullptr;
        // Glyph index 0 is FreeType's "missing glyph", so a face answering 0 is passed over and
        // the next source is tried.
        for (const FaceSource& src : faces)
            if (FT_Face f = from_memory(src); f && FT_Get_Char_Index(f, c) != 0) return f;
        if (const auto i = render::fallback_faces().face_for(c))
            if (FT_Face f = from_file(render::fallback_faces().file(*i)); f && FT_Get_Char_Index(f, c) != 0) return f;
        return nullptr;
    }

private:
    FT_Face from_memory(const FaceSource& src) {
        // Memory faces are keyed by the address of their bytes with an empty path, file faces by
        // path with address 0. FreeType reads the bytes in place, so they must stay where they are
        // until clear().
        const auto key = std::make_tuple(std::string(), reinterpret_cast<std::uintptr_t>(src.bytes.data()), src.face_index);
        if (auto it = m_faces.find(key); it != m_faces.end()) return it->second;
        FT_Face f = nullptr;
        if (src.bytes.empty() ||
            FT_New_Memory_Face(m_lib, src.bytes.data(), FT_Long(src.bytes.size()), src.face_index, &f) != 0)
            f = nullptr;
        // A failed open is stored as null too, so a broken source is tried once and not again for
        // each character.
        return m_faces[key] = f;
    }

    FT_Face from_file(const render::FontFileRef& file) {
        const auto key = std::make_tuple(file.path, std::uintptr_t(0), file.index);
        if (auto it = m_faces.find(key); it != m_faces.end()) return it->second;
        FT_Face f = nullptr;
        if (file.path.empty() || FT_New_Face(m_lib, file.path.c_str(), file.index, &f) != 0) f = nullptr;
        return m_faces[key] = f;
    }

    FT_Library m_lib = nullptr;
    std::map<std::tuple<std::string, std::uintptr_t, int>, FT_Face> m_faces;
};

std::optional<WideBitmap> rasterise(Faces& faces, std::span<const FaceSource> sources, char32_t c, float px) {
    FT_Face face = faces.face_for(sources, c);
    if (!face) return std::nullopt;
    return detail::rasterise_face_glyph(face, FT_Get_Char_Index(face, c), px);
}

}  // namespace

std::optional<WideBitmap> rasterise_wide_glyph(std::span<const FaceSource> faces, char32_t c, float pixels) {
    // The faces live for this call only; the result holds its own copy of the coverage, so it
    // outlasts them.
    Faces f;
    return rasterise(f, faces, c, pixels);
}

namespace detail {

std::optional<WideBitmap> rasterise_face_glyph(FT_Face face, unsigned id, float px) {
    // Written as !(px > 0) so that NaN is refused along with zero and negative sizes.
    if (!face || !(px > 0) || !std::isfinite(px)) return std::nullopt;
    // Sized as the atlas sizes its faces: ascent to descent the font's height.
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    // FreeType takes the height in 26.6 fixed point: 13.5 px becomes 864.
    req.height = FT_Long(std::lround(px * 64));
    if (FT_Request_Size(face, &req) != 0) return std::nullopt;
    if (FT_Load_Glyph(face, id, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return std::nullopt;
    WideBitmap out;
    // The unhinted advance, as the renderer measures the glyph.
    const float units = float(face->ascender - face->descender);
    FT_Fixed adv = 0;
    // Font units scaled to pixels: with ascender 1900 and descender -500, an advance of 1200 at 24
    // px gives 1200 * 24 / 2400 = 12. Without usable units, the loaded glyph's 26.6 advance
    // serves.
    out.glyph.advance = units > 0 && FT_Get_Advance(face, id, FT_LOAD_NO_SCALE, &adv) == 0
                            ? float(adv) * px / units
                            : float(face->glyph->advance.x) / 64.0f;
    const FT_Bitmap& bm = face->glyph->bitmap;
    // A blank glyph, such as a space, still succeeds: it has an advance but no coverage.
    if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return out;
    out.width = int(bm.width);
    out.height = int(bm.rows);
    out.coverage.resize(std::size_t(bm.width) * bm.rows);
    // Rows are copied one by one because pitch, the step between them in bytes, may differ from
    // the width; the coverage is packed without gaps.
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x)
            out.coverage[std::size_t(y) * bm.width + x] = bm.buffer[std::ptrdiff_t(y) * bm.pitch + x];
    out.glyph.x0 = float(face->glyph->bitmap_left);
    // bitmap_top counts upwards from the baseline while y here grows downwards: a top of 18 with
    // 20 rows gives y0 = -18 and y1 = 2.
    out.glyph.y0 = -float(face->glyph->bitmap_top);
    out.glyph.x1 = out.glyph.x0 + float(bm.width);
    out.glyph.y1 = out.glyph.y0 + float(bm.rows);
    return out;
}

// Keeps each glyph made, with its texture, per font and character. It owns the textures, so
// clearing or destroying it while it holds some needs a current GL context that shares them.
class WideGlyphs {
public:
    WideGlyphs() = default;
    ~WideGlyphs() { clear(); }
    WideGlyphs(const WideGlyphs&) = delete;
    WideGlyphs& operator=(const WideGlyphs&) = delete;

    // Ends the use of the font pointers and font bytes held as keys, so it must run before either
    // is freed or reused; pointers handed out by find() die here.
    void clear() {
        for (auto& [key, g] : m_glyphs)
            if (g && g->texture) {
                const GLuint t = GLuint(reinterpret_cast<std::uintptr_t>(g->texture));
                glDeleteTextures(1, &t);
            }
        m_glyphs.clear();
        m_faces.clear();
    }

    // The result belongs to the cache and stays valid until clear(), since later insertions do not
    // move it. Null means there is nothing to draw.
    const WideGlyph* find(const TextLadder& ladder, const ImFont* font, char32_t c) {
        const auto key = std::make_tuple(font, c);
        if (auto it = m_glyphs.find(key); it != m_glyphs.end()) return it->second.get();
        std::unique_ptr<WideGlyph> made;
        // A text of many different ones stops making textures at this many.
        if (m_glyphs.size() < kMaxGlyphs) made = make(ladder, font, c);
        return m_glyphs.emplace(key, std::move(made)).first->second.get();
    }

private:
    static constexpr std::size_t kMaxGlyphs = 2048;

    std::unique_ptr<WideGlyph> make(const TextLadder& ladder, const ImFont* font, char32_t c) {
        const std::vector<FaceSource> sources = ladder.faces_of(font);
        if (sources.empty()) return nullptr;
        std::optional<WideBitmap> bm = rasterise(m_faces, sources, c, font->FontSize);
        if (!bm) return nullptr;
        auto g = std::make_unique<WideGlyph>(bm->glyph);
        g->texture = nullptr;
        // If the upload yields no texture, the glyph is kept all the same, so its advance still
        // counts in the layout.
        if (const unsigned t = upload_alpha_pixels(bm->coverage.data(), bm->width, bm->height))
            g->texture = reinterpret_cast<void*>(std::uintptr_t(t));
        return g;
    }

    Faces m_faces;
    std::map<std::tuple<const ImFont*, char32_t>, std::unique_ptr<WideGlyph>> m_glyphs;  // null: none drawn
};

WideGlyphs* new_wide_glyphs() { return new WideGlyphs; }
void delete_wide_glyphs(WideGlyphs* glyphs) { delete glyphs; }
void clear_wide_glyphs(WideGlyphs* glyphs) {
    if (glyphs) glyphs->clear();
}
const WideGlyph* find_wide_glyph(WideGlyphs* glyphs, const TextLadder& ladder, const ImFont* font, char32_t c) {
    return glyphs ? glyphs->find(ladder, font, c) : nullptr;
}

}  // namespace detail
}  // namespace gui
