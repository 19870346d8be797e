// The canvas text ladder and the layer's copy of it, with its own atlas
// texture (one byte per texel: a quarter of what the toolkit's RGBA atlas
// upload would take).
//
// [SECTION] Code points and faces
// [SECTION] The ladder
// [SECTION] Fonts borrowed by the atlas
// [SECTION] The layer's ladder
// [SECTION] The canvas fonts (public)

#include "gui/text_ladder.h"

#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <unordered_set>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/text.h"
#include "gui/gui.h"
#include "gui/layer_detail.h"
#include "render/fallback_faces.h"

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_TEXTURE_SWIZZLE_RGBA
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#endif

namespace gui {

struct TextLadder::OwnedFace {
    std::vector<std::uint8_t> bytes;
    int index = 0;
    std::size_t list_index = 0;  // its place in the process's fallback list

    FaceSource source() const { return {{bytes.data(), bytes.size()}, index}; }
};

// [SECTION] Code points and faces ---------------------------------------------

namespace {

// Always in the atlas: printable ASCII and the replacement character.
bool in_first_set(char32_t c) { return (c >= 0x20 && c <= 0x7e) || c == 0xfffd; }

// Each scalar value of `s`; a bad byte gives U+FFFD, which the first set
// holds anyway.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
    while (!s.empty()) {
        const text::Decoded d = text::decode(s);
        f(d.value);
        s.remove_prefix(d.length);
    }
}

bool face_has(FT_Library lib, const FaceSource& face, const std::vector<char32_t>& cps, std::vector<bool>& covered) {
    FT_Face f = nullptr;
    if (FT_New_Memory_Face(lib, face.bytes.data(), FT_Long(face.bytes.size()), face.face_index, &f) != 0) return false;
    for (std::size_t i = 0; i < cps.size(); ++i)
        if (!covered[i] && FT_Get_Char_Index(f, cps[i]) != 0) covered[i] = true;
    FT_Done_Face(f);
    return true;
}

// Marks in `covered` the code points of `cps` one of `faces` holds.
void mark_covered(const std::vector<FaceSource>& faces, const std::vector<char32_t>& cps, std::vector<bool>& covered) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    for (const FaceSource& f : faces) face_has(lib, f, cps, covered);
    FT_Done_FreeType(lib);
}

std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return b;
}

}  // namespace

// [SECTION] The ladder --------------------------------------------------------

// Face `i` of the process's fallback list, read whole for the atlas.
std::unique_ptr<TextLadder::OwnedFace> TextLadder::fallback_face(std::size_t i) {
    const render::FontFileRef file = render::fallback_faces().file(i);
    auto out = std::make_unique<OwnedFace>();
    out->index = file.index;
    out->list_index = i;
    out->bytes = read_file(file.path.c_str());
    if (out->bytes.empty()) out.reset();
    return out;
}

TextLadder::TextLadder(int max_side) : m_max_side(std::max(max_side, 64)), m_atlas(std::make_unique<ImFontAtlas>()) {}

TextLadder::~TextLadder() = default;

void TextLadder::set_faces(CanvasFamily family, std::vector<FaceSource> faces) {
    m_faces[std::size_t(family)] = std::move(faces);
    m_searched.reset();  // the new faces may hold what the system fonts were asked for
    m_dirty = true;
}

ImFont* TextLadder::pick(CanvasFamily family, float pixels) const {
    const auto& fonts = m_fonts[std::size_t(family)];
    if (fonts.empty()) return nullptr;
    for (ImFont* f : fonts)
        if (f->FontSize >= pixels) return f;
    return fonts.back();
}

bool TextLadder::want(std::string_view text) {
    bool fresh = false;
    for_each_code_point(text, [&](char32_t c) {
        // The atlas holds the basic plane; what lies beyond draws as the fallback glyph.
        if (c >= 0x10000 || c < 0x20 || in_first_set(c) || m_wanted.test(c)) return;
        if (m_added >= kMaxAdded) return;
        m_wanted.set(c);
        ++m_added;
        fresh = true;
    });
    if (fresh) m_dirty = true;
    return fresh;
}

bool TextLadder::has_glyph(char32_t c) const {
    if (c >= 0x10000) return false;
    for (const auto& fonts : m_fonts) {
        if (fonts.empty()) continue;
        const ImFont* f = fonts.front();
        if (f->FindGlyphNoFallback(ImWchar(c)) || (f->FallbackGlyph && f->FallbackGlyph->Codepoint == c)) return true;
    }
    return false;
}

bool TextLadder::build() {
    m_dirty = false;
    search_fallbacks();
    note_ranges();
    rasterise_missing_glyphs();
    // The largest rungs go first when the atlas would not fit.
    int width = 64;
    while (width * 2 <= std::min(m_max_side, 4096)) width *= 2;
    for (int rungs = int(kRungs.size()); rungs >= 1; --rungs) {
        add_fonts(rungs, width);
        if (m_atlas->Fonts.empty()) break;
        const bool built = m_atlas->Build();
        if (built) {
            paint_missing_glyphs();
            use_exact_advances();
        }
        shrink_built_atlas(m_atlas.get());  // before any Clear: it lets go of the borrowed faces
        if (built && m_atlas->TexWidth <= m_max_side && m_atlas->TexHeight <= m_max_side) {
            m_rungs_built = rungs;
            return true;
        }
    }
    clear_fonts();
    m_rungs_built = 0;
    return false;
}

// Code points not yet looked for: which do the faces lack? Those come from
// the process's fallback list, the renderer's too: each from the first face
// of the list holding it, so that the saved picture draws it from the same
// face. The faces taken keep the list's order, so the atlas, which takes a
// character from the first of its faces holding it, picks that one.
void TextLadder::search_fallbacks() {
    std::vector<char32_t> fresh;
    for (std::size_t c = 0; c < m_wanted.size(); ++c)
        if (m_wanted.test(c) && !m_searched.test(c)) fresh.push_back(char32_t(c));
    if (fresh.empty()) return;
    // Held by every family's own faces: no fallback needed.
    std::vector<bool> covered(fresh.size(), true);
    for (const auto& faces : m_faces) {
        std::vector<bool> in_family(fresh.size(), false);
        mark_covered(faces, fresh, in_family);
        for (std::size_t i = 0; i < fresh.size(); ++i) covered[i] = covered[i] && in_family[i];
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        m_searched.set(fresh[i]);
        if (covered[i]) continue;
        const auto at = render::fallback_faces().face_for(fresh[i]);
        if (!at) continue;  // no font has it: drawn as the fallback glyph
        const auto place = std::lower_bound(m_fallbacks.begin(), m_fallbacks.end(), *at,
                                            [](const auto& f, std::size_t k) { return f->list_index < k; });
        if (place != m_fallbacks.end() && (*place)->list_index == *at) continue;
        if (auto face = fallback_face(*at)) m_fallbacks.insert(place, std::move(face));
    }
}

// The glyph ranges of the first set and every wanted code point, as runs.
void TextLadder::note_ranges() {
    m_ranges.clear();
    auto wanted = [&](std::size_t c) { return in_first_set(char32_t(c)) || m_wanted.test(c); };
    for (std::size_t c = 0x20; c < 0x10000;) {
        if (!wanted(c)) {
            ++c;
            continue;
        }
        std::size_t hi = c;
        while (hi + 1 < 0x10000 && wanted(hi + 1)) ++hi;
        m_ranges.push_back(std::uint16_t(c));
        m_ranges.push_back(std::uint16_t(hi));
        c = hi + 1;
    }
    m_ranges.push_back(0);
}

// Each family's text face's missing glyph at every rung, as the renderer
// draws a character no face has.
void TextLadder::rasterise_missing_glyphs() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    for (int fam = 0; fam < kCanvasFamilyCount; ++fam) {
        auto& glyphs = m_missing[std::size_t(fam)];
        glyphs.clear();
        glyphs.resize(kRungs.size());
        const std::vector<FaceSource>& faces = m_faces[std::size_t(fam)];
        FT_Face f = nullptr;
        if (faces.empty() || faces.front().bytes.empty() ||
            FT_New_Memory_Face(lib, faces.front().bytes.data(), FT_Long(faces.front().bytes.size()),
                               faces.front().face_index, &f) != 0)
            continue;
        for (std::size_t r = 0; r < kRungs.size(); ++r)
            if (auto bm = detail::rasterise_face_glyph(f, 0, kRungs[r])) glyphs[r] = std::make_unique<WideBitmap>(std::move(*bm));
        FT_Done_Face(f);
    }
    FT_Done_FreeType(lib);
}

// An empty atlas `width` texels wide with each family's `rungs` smallest
// rungs added: a family's faces, then the fallback fonts, merged into one
// font a rung, with room for the text face's missing glyph.
void TextLadder::add_fonts(int rungs, int width) {
    clear_fonts();
    m_atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // Baked lines stay: a widget drawn in a ladder font (a text field) strokes its border from them.
    m_atlas->Flags = ImFontAtlasFlags_NoPowerOfTwoHeight | ImFontAtlasFlags_NoMouseCursors;
    m_atlas->TexDesiredWidth = width;
    for (int fam = 0; fam < kCanvasFamilyCount; ++fam) {
        const std::vector<FaceSource> sources = sources_of(fam);
        for (int r = 0; r < rungs; ++r) {
            ImFont* dst = nullptr;
            for (const FaceSource& src : sources) {
                if (src.bytes.empty()) continue;
                ImFontConfig cfg;
                std::snprintf(cfg.Name, sizeof cfg.Name, "ladder:%d:%g", fam, double(kRungs[std::size_t(r)]));
                cfg.MergeMode = dst != nullptr;
                cfg.FontNo = src.face_index;
                cfg.OversampleH = cfg.OversampleV = 1;
                ImFont* f = add_font_borrowed(m_atlas.get(), src.bytes, cfg, kRungs[std::size_t(r)],
                                              reinterpret_cast<const std::uint16_t*>(m_ranges.data()));
                if (!dst) dst = f;
            }
            if (!dst) continue;
            m_fonts[std::size_t(fam)].push_back(dst);
            if (const WideBitmap* box = m_missing[std::size_t(fam)][std::size_t(r)].get()) {
                // Placed and measured once the atlas is built (paint_missing_glyphs).
                const int rect = m_atlas->AddCustomRectFontGlyph(dst, ImWchar(kMissingGlyph), std::max(box->width, 1),
                                                                 std::max(box->height, 1), box->glyph.advance);
                m_missing_rects.emplace_back(dst, rect, box);
            }
        }
    }
}

// The missing glyphs' coverage into their places in the built atlas, each
// glyph at its bitmap's offset from the pen on the font's baseline.
void TextLadder::paint_missing_glyphs() {
    unsigned char* px = m_atlas->TexPixelsAlpha8;
    for (const auto& [font, rect, box] : m_missing_rects) {
        const ImFontAtlasCustomRect* r = m_atlas->GetCustomRectByIndex(rect);
        if (px && r->IsPacked())
            for (int y = 0; y < box->height; ++y)
                std::copy_n(&box->coverage[std::size_t(y) * std::size_t(box->width)], box->width,
                            px + std::size_t(r->Y + y) * std::size_t(m_atlas->TexWidth) + r->X);
        for (ImFontGlyph& g : font->Glyphs) {
            if (g.Codepoint != kMissingGlyph) continue;
            g.X0 = box->glyph.x0;
            g.Y0 = font->Ascent + box->glyph.y0;
            g.X1 = g.X0 + float(box->width);
            g.Y1 = g.Y0 + float(box->height);
            g.AdvanceX = box->glyph.advance;
            g.Visible = px && r->IsPacked() && !box->coverage.empty();
        }
    }
}

std::vector<FaceSource> TextLadder::faces_of(const ImFont* font) const {
    for (int fam = 0; fam < kCanvasFamilyCount; ++fam)
        for (const ImFont* f : m_fonts[std::size_t(fam)])
            if (f == font) return sources_of(fam);
    return {};
}

std::vector<FaceSource> TextLadder::sources_of(int family) const {
    std::vector<FaceSource> sources = m_faces[std::size_t(family)];
    for (const auto& f : m_fallbacks) sources.push_back(f->source());
    return sources;
}

// Each glyph's advance as the renderer measures it: its face's unhinted
// advance at the rung's size. The atlas's own are hinted and rounded to
// whole pixels at the rung, then scaled to the size drawn, so a line broke
// a glyph or two away from where the saved picture breaks it, the more so
// at the small rungs of a fitted zoom. The glyph bitmaps stay hinted.
void TextLadder::use_exact_advances() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    for (int fam = 0; fam < kCanvasFamilyCount; ++fam) {
        std::vector<FT_Face> faces;
        for (const FaceSource& src : sources_of(fam)) {
            FT_Face f = nullptr;
            if (!src.bytes.empty() &&
                FT_New_Memory_Face(lib, src.bytes.data(), FT_Long(src.bytes.size()), src.face_index, &f) == 0)
                faces.push_back(f);
        }
        for (ImFont* font : m_fonts[std::size_t(fam)]) {
            ImFontGlyph* space = nullptr;
            ImFontGlyph* tab = nullptr;
            for (ImFontGlyph& g : font->Glyphs) {
                if (g.Codepoint == '\t') {
                    tab = &g;
                    continue;
                }
                if (g.Codepoint == ' ') space = &g;
                if (g.Codepoint == kMissingGlyph) continue;  // the text face's, measured already
                // The atlas took the glyph from the first face holding it.
                for (FT_Face face : faces) {
                    const FT_UInt id = FT_Get_Char_Index(face, g.Codepoint);
                    if (id == 0) continue;
                    const float units = float(face->ascender - face->descender);
                    FT_Fixed adv = 0;
                    if (units > 0 && FT_Get_Advance(face, id, FT_LOAD_NO_SCALE, &adv) == 0)
                        g.AdvanceX = float(adv) * font->FontSize / units;
                    break;
                }
            }
            if (tab && space) tab->AdvanceX = space->AdvanceX * 4;  // the toolkit's tab: four spaces
            font->BuildLookupTable();
        }
        for (FT_Face f : faces) FT_Done_Face(f);
    }
    FT_Done_FreeType(lib);
}

void TextLadder::clear_fonts() {
    m_atlas->Clear();
    for (auto& f : m_fonts) f.clear();
    m_missing_rects.clear();
}

// [SECTION] Fonts borrowed by the atlas ---------------------------------------

namespace {

// The font files handed to atlases without a copy (UI thread only).
std::unordered_set<const void*>& borrowed_faces() {
    static std::unordered_set<const void*> faces;
    return faces;
}

}  // namespace

ImFont* add_font_borrowed(ImFontAtlas* atlas, std::span<const std::uint8_t> bytes, ImFontConfig& config,
                          float size_pixels, const std::uint16_t* glyph_ranges) {
    static_assert(sizeof(ImWchar) == sizeof(std::uint16_t));
    if (!atlas || bytes.empty()) return nullptr;
    // Marked as the atlas's own, the toolkit takes the bytes as they are;
    // shrink_built_atlas takes them back before the atlas could free them.
    config.FontDataOwnedByAtlas = true;
    borrowed_faces().insert(bytes.data());
    return atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()), int(bytes.size()), size_pixels, &config,
                                       reinterpret_cast<const ImWchar*>(glyph_ranges));
}

void shrink_built_atlas(ImFontAtlas* atlas) {
    if (!atlas) return;
    for (ImFontConfig& c : atlas->ConfigData) {
        if (c.FontData && borrowed_faces().count(c.FontData)) {
            c.FontData = nullptr;
            c.FontDataSize = 0;
            c.FontDataOwnedByAtlas = false;
            continue;
        }
        if (!c.FontData || !c.FontDataOwnedByAtlas) continue;
        IM_FREE(c.FontData);
        c.FontData = nullptr;
        c.FontDataSize = 0;
    }
    for (ImFont* f : atlas->Fonts) {
        int last = -1;
        for (const ImFontGlyph& g : f->Glyphs)
            if (&g != f->FallbackGlyph) last = std::max(last, int(g.Codepoint));
        const int size = last + 1;
        if (size >= f->IndexLookup.Size || size >= f->IndexAdvanceX.Size) continue;
        // The toolkit's vectors never give storage back: copies of the kept part.
        ImVector<float> advance;
        advance.resize(size);
        std::copy_n(f->IndexAdvanceX.Data, size, advance.Data);
        f->IndexAdvanceX.swap(advance);
        ImVector<ImWchar> lookup;
        lookup.resize(size);
        std::copy_n(f->IndexLookup.Data, size, lookup.Data);
        f->IndexLookup.swap(lookup);
    }
}

// [SECTION] The layer's ladder --------------------------------------------------

namespace detail {

struct CanvasText {
    explicit CanvasText(int max_side) : ladder(max_side), wide(make_wide_glyphs()) {}
    TextLadder ladder;
    unsigned texture = 0;
    bool failed = false;  // the last build gave nothing: do not retry every frame
    std::unique_ptr<WideGlyphs, void (*)(WideGlyphs*)> wide;
};

namespace {

void upload(CanvasText& ct) {
    const unsigned t = upload_alpha_atlas(ct.ladder.atlas());
    if (!t) return;
    if (ct.texture) glDeleteTextures(1, &ct.texture);
    ct.texture = t;
    ct.ladder.atlas()->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t(t)));
}

void build_and_upload(CanvasText& ct) {
    // A build may replace the fonts and their faces the wide glyphs came from.
    clear_wide_glyphs(ct.wide.get());
    ct.failed = !ct.ladder.build();
    if (!ct.failed) upload(ct);
}

}  // namespace

unsigned upload_alpha_atlas(ImFontAtlas* atlas) {
    if (!atlas || !atlas->TexPixelsAlpha8) return 0;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&px, &w, &h);
    const unsigned t = upload_alpha_pixels(px, w, h);
    atlas->ClearTexData();
    return t;
}

unsigned upload_alpha_pixels(const unsigned char* px, int w, int h) {
    if (!px || w <= 0 || h <= 0) return 0;
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, px);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    return t;
}

CanvasText* make_canvas_text() {
    GLint max_side = 4096;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    return new CanvasText(max_side > 0 ? max_side : 4096);
}

void destroy_canvas_text(CanvasText* ct) {
    if (!ct) return;
    if (ct->texture) glDeleteTextures(1, &ct->texture);
    delete ct;
}

void canvas_text_between_frames(CanvasText& ct) {
    if (!ct.ladder.needs_build()) return;
    build_and_upload(ct);
    request_repaint();
}

}  // namespace detail

// [SECTION] The canvas fonts (public) -----------------------------------------

void set_canvas_faces(CanvasFamily family, std::vector<FaceSource> faces) {
    if (detail::CanvasText* ct = detail::canvas_text()) {
        ct->ladder.set_faces(family, std::move(faces));
        ct->failed = false;
    }
}

ImFont* canvas_font(CanvasFamily family, float size, std::string_view text) {
    detail::CanvasText* ct = detail::canvas_text();
    if (!ct) return nullptr;
    if (ct->ladder.want(text)) request_repaint();
    // The first build may run inside a frame: no draw list holds its texture yet.
    if (!ct->texture && !ct->failed) detail::build_and_upload(*ct);
    const float ppp = detail::current_pixels_per_point();
    return ct->ladder.pick(family, (std::isfinite(size) ? size : 0.0f) * ppp);
}

const WideGlyph* wide_glyph(const ImFont* font, char32_t c) {
    detail::CanvasText* ct = detail::canvas_text();
    if (!ct || !font || c < 0x10000) return nullptr;
    return detail::find_wide_glyph(ct->wide.get(), ct->ladder, font, c);
}

}  // namespace gui
