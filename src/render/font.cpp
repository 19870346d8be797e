// Outline fonts through FreeType. A FreeType face is not safe for use by two
// threads at once, so each font keeps a small pool of faces (each with its own
// library) over one copy of the bytes; a drawing call leases one.

#include "render/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_GLYPH_H

#include <cmath>
#include <unordered_map>

namespace render {

namespace {

// A glyph's outline in font units, loaded once per face: the shadow passes
// draw every glyph six times, and decoding the outline was most of the cost.
struct Loaded {
    FT_Glyph glyph = nullptr;  // an outline glyph, or null when the glyph has none
    FT_BBox box{};
};

struct Slot {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    std::unordered_map<std::uint32_t, Loaded> outlines;
    std::vector<FT_Vector> scratch;  // the placed points of the glyph being drawn

    const Loaded& load(std::uint32_t index) {
        auto [it, fresh] = outlines.try_emplace(index);
        if (!fresh) return it->second;
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0) {
            FT_Glyph g = nullptr;
            if (FT_Get_Glyph(face->glyph, &g) == 0) {
                it->second.glyph = g;
                FT_Outline_Get_CBox(&reinterpret_cast<FT_OutlineGlyph>(g)->outline, &it->second.box);
            }
        }
        return it->second;
    }
};

// A face of the font's bytes, or of its file when it has no bytes.
Slot* open_slot(const std::vector<unsigned char>& bytes, const std::string& path, int index) {
    auto* slot = new Slot;
    if (FT_Init_FreeType(&slot->lib) != 0) {
        delete slot;
        return nullptr;
    }
    const FT_Error opened = bytes.empty()
                                ? FT_New_Face(slot->lib, path.c_str(), FT_Long(index), &slot->face)
                                : FT_New_Memory_Face(slot->lib, bytes.data(), FT_Long(bytes.size()), FT_Long(index), &slot->face);
    if (opened != 0 || !(slot->face->face_flags & FT_FACE_FLAG_SCALABLE)) {
        if (opened == 0) FT_Done_Face(slot->face);
        FT_Done_FreeType(slot->lib);
        delete slot;
        return nullptr;
    }
    return slot;
}

void close_slot(void* p) {
    auto* slot = static_cast<Slot*>(p);
    for (auto& [index, loaded] : slot->outlines)
        if (loaded.glyph) FT_Done_Glyph(loaded.glyph);
    FT_Done_Face(slot->face);
    FT_Done_FreeType(slot->lib);
    delete slot;
}

struct SpanRelay {
    SpanSink sink;
    void* ctx;
};

void relay_spans(int y, int count, const FT_Span* spans, void* user) {
    auto* relay = static_cast<SpanRelay*>(user);
    const int row = -y - 1;  // FreeType's y grows upwards; our rows grow downwards
    for (int i = 0; i < count; ++i) relay->sink(relay->ctx, row, spans[i].x, spans[i].len, spans[i].coverage);
}

}  // namespace

Result<std::shared_ptr<const OutlineFont>> OutlineFont::from_bytes(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return make_error("render.font_unreadable", "no scalable face in the font data");
    std::shared_ptr<OutlineFont> font(new OutlineFont);
    font->m_bytes.assign(bytes.begin(), bytes.end());
    return opened(std::move(font));
}

Result<std::shared_ptr<const OutlineFont>> OutlineFont::from_file(const std::string& path, int index) {
    if (path.empty() || index < 0) return make_error("render.font_unreadable", "no scalable face in the font file");
    std::shared_ptr<OutlineFont> font(new OutlineFont);
    font->m_path = path;
    font->m_index = index;
    return opened(std::move(font));
}

Result<std::shared_ptr<const OutlineFont>> OutlineFont::opened(std::shared_ptr<OutlineFont> font) {
    Slot* slot = open_slot(font->m_bytes, font->m_path, font->m_index);
    if (!slot) return make_error("render.font_unreadable", "no scalable face in the font data");
    font->m_metrics.ascent = float(slot->face->ascender);
    font->m_metrics.descent = float(slot->face->descender);
    font->m_metrics.line_gap = float(slot->face->height - (slot->face->ascender - slot->face->descender));
    font->m_all.push_back(slot);
    font->m_free.push_back(slot);
    return std::shared_ptr<const OutlineFont>(std::move(font));
}

OutlineFont::~OutlineFont() {
    for (void* slot : m_all) close_slot(slot);
}

OutlineFont::Lease OutlineFont::lease() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            void* slot = m_free.back();
            m_free.pop_back();
            return Lease(this, slot);
        }
    }
    // The face opened once already, so a second one opens too unless memory
    // runs out (or a file was removed meanwhile: the lease then draws nothing).
    Slot* slot = open_slot(m_bytes, m_path, m_index);
    std::lock_guard lock(m_mutex);
    if (slot) m_all.push_back(slot);
    return Lease(this, slot);
}

OutlineFont::Lease::Lease(Lease&& other) noexcept : m_font(other.m_font), m_slot(other.m_slot) {
    other.m_slot = nullptr;
}

OutlineFont::Lease::~Lease() {
    if (!m_slot) return;
    std::lock_guard lock(m_font->m_mutex);
    m_font->m_free.push_back(m_slot);
}

std::uint32_t OutlineFont::Lease::glyph(char32_t c) const {
    if (!m_slot) return 0;
    return FT_Get_Char_Index(static_cast<Slot*>(m_slot)->face, FT_ULong(c));
}

float OutlineFont::Lease::advance(std::uint32_t glyph) const {
    if (!m_slot) return 0;
    FT_Fixed adv = 0;
    if (FT_Get_Advance(static_cast<Slot*>(m_slot)->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
    return float(adv);
}

float OutlineFont::Lease::kerning(std::uint32_t left, std::uint32_t right) const {
    if (!m_slot) return 0;
    FT_Face face = static_cast<Slot*>(m_slot)->face;
    if (!FT_HAS_KERNING(face)) return 0;
    FT_Vector k{};
    if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
    return float(k.x);
}

void OutlineFont::Lease::rasterise(std::uint32_t glyph, float scale, float x, float baseline, int width, int height,
                                   SpanSink sink, void* ctx) const {
    if (!m_slot || width <= 0 || height <= 0) return;
    auto* slot = static_cast<Slot*>(m_slot);
    const Loaded& loaded = slot->load(glyph);
    if (!loaded.glyph) return;
    const FT_Outline& source = reinterpret_cast<FT_OutlineGlyph>(loaded.glyph)->outline;

    const FT_BBox& box = loaded.box;
    const float left = x + float(box.xMin) * scale, right = x + float(box.xMax) * scale;
    const float top = baseline - float(box.yMax) * scale, bottom = baseline - float(box.yMin) * scale;
    for (float v : {left, right, top, bottom})
        if (!std::isfinite(v) || std::fabs(v) > kMaxCoord) return;
    if (right < 0 || left > float(width) || bottom < 0 || top > float(height)) return;

    // Font units to 26.6 pixels, y flipped so that FreeType's rows map onto ours.
    slot->scratch.resize(std::size_t(source.n_points));
    for (int i = 0; i < source.n_points; ++i) {
        const float px = x + float(source.points[i].x) * scale;
        const float py = float(source.points[i].y) * scale - baseline;
        slot->scratch[std::size_t(i)].x = FT_Pos(std::lround(px * 64.0f));
        slot->scratch[std::size_t(i)].y = FT_Pos(std::lround(py * 64.0f));
    }
    FT_Outline o = source;
    o.points = slot->scratch.data();
    SpanRelay relay{sink, ctx};
    FT_Raster_Params params{};
    params.source = &o;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = relay_spans;
    params.user = &relay;
    params.clip_box.xMin = 0;
    params.clip_box.yMin = -height;
    params.clip_box.xMax = width;
    params.clip_box.yMax = 0;
    FT_Outline_Render(slot->lib, &o, &params);
}

}  // namespace render
