// Text of Text, Bubble and Counter elements: our own line breaking, centring
// and blending of FreeType's coverage into the premultiplied buffer. A
// character the text's font lacks is drawn from the fallback face the
// editor's canvas draws it with, and lines break by the canvas's rule, on
// the logical text; a line of right-to-left text is then drawn in its
// display form.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "render/display_form.h"
#include "render/fallback_faces.h"
#include "render/font.h"
#include "render/line_break.h"
#include "render/render.h"

namespace render {

namespace {

// Next code point of UTF-8 text; a malformed sequence gives U+FFFD and skips one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const text::Decoded d = text::decode(s.substr(i));
    i += d.length;
    return d.value;
}

float scale_of(const OutlineFont& font, float px) {
    const float units = font.metrics().ascent - font.metrics().descent;
    return units > 0 ? px / units : 0.0f;
}

// The faces one call draws with: the text's font, then the fallback faces
// its characters need, each leased once for the call.
class Faces {
public:
    Faces(const OutlineFont& font, float px) : m_px(px), m_primary{font.lease(), scale_of(font, px), nullptr} {}

    struct Glyph {
        const OutlineFont::Lease* face = nullptr;  // null: nothing to draw (a carriage return)
        std::uint32_t id = 0;
        float scale = 0;   // pixels a font unit
        float advance = 0; // pixels
    };

    // The glyph of `c` as the canvas draws it: from the text's font, else
    // from the first fallback face holding it, else the font's missing glyph.
    // A carriage return takes no room and a tab that of four spaces, as there.
    Glyph glyph(char32_t c) {
        if (c == '\r') return {};
        if (c == '\t') {
            Glyph space = glyph(' ');
            return {nullptr, 0, space.scale, space.advance * 4};
        }
        const std::uint32_t id = m_primary.lease.glyph(c);
        if (id == 0 && may_fall_back(c))
            if (const auto i = fallback_faces().face_for(c))
                if (Face* f = fallback(*i))
                    if (const std::uint32_t fid = f->lease.glyph(c)) return make(*f, fid);
        return make(m_primary, id);
    }

private:
    struct Face {
        OutlineFont::Lease lease;
        float scale;
        std::shared_ptr<const OutlineFont> keep;  // a fallback face's font
    };

    static Glyph make(const Face& f, std::uint32_t id) { return {&f.lease, id, f.scale, f.lease.advance(id) * f.scale}; }

    Face* fallback(std::size_t i) {
        if (i >= m_fallbacks.size()) m_fallbacks.resize(i + 1);
        std::unique_ptr<Face>& f = m_fallbacks[i];
        if (!f)
            if (auto font = fallback_faces().font(i)) f.reset(new Face{font->lease(), scale_of(*font, m_px), font});
        return f.get();
    }

    float m_px;
    Face m_primary;
    std::vector<std::unique_ptr<Face>> m_fallbacks;  // by index in the fallback list; glyphs point into them
};

// The width of a line as drawn: advances, plus kerning between neighbours
// of one face.
float drawn_width(Faces& faces, std::string_view text) {
    float width = 0;
    Faces::Glyph prev;
    for (std::size_t i = 0; i < text.size();) {
        const Faces::Glyph g = faces.glyph(next_code_point(text, i));
        if (prev.face && prev.face == g.face) width += g.face->kerning(prev.id, g.id) * g.scale;
        width += g.advance;
        prev = g;
    }
    return width;
}

// The lines of `text` in a box `available` wide, broken as the canvas
// breaks them: by the same rule, on the glyphs' advances without kerning,
// which the canvas does not apply; each measured as it is drawn. `shown`,
// when given, gets each line as it is drawn: its display form when the text
// holds right-to-left characters (each paragraph's direction found once),
// else empty, the line standing as it is in the text.
std::vector<TextLine> break_lines(Faces& faces, std::string_view text, float available,
                                  std::vector<std::string>* shown = nullptr) {
    std::vector<TextLine> lines;
    auto advance = [&](char32_t c) { return faces.glyph(c).advance; };
    const bool rtl = has_rtl(text);
    DisplayRows rows(text);
    std::string form;
    for (std::size_t from = 0; from < text.size();) {
        const LineSpan l = next_line(text, from, available, advance);
        if (rtl) form = rows.row(l.begin, l.end);
        const std::string_view drawn = rtl ? std::string_view(form) : text.substr(l.begin, l.end - l.begin);
        lines.push_back({l.begin, l.end, drawn_width(faces, drawn)});
        if (shown) shown->push_back(rtl ? std::move(form) : std::string());
        from = l.next;
    }
    // A final line feed opens an empty last line.
    if (text.empty() || text.back() == '\n') {
        lines.push_back({text.size(), text.size(), 0});
        if (shown) shown->emplace_back();
    }
    return lines;
}

struct Blend {
    const PremulCanvas* canvas;
    float src[4];  // colour bytes in buffer order (B, G, R, A), premultiplied
    float alpha;   // a / 255
};

// Premultiplied source-over at coverage cov: d = cov x S + (1 - cov x a) x d,
// so a translucent text matches a shape of the same colour.
void blend_span(void* ctx, int y, int x, int len, std::uint8_t coverage) {
    auto* b = static_cast<Blend*>(ctx);
    const PremulCanvas& c = *b->canvas;
    if (y < 0 || y >= c.height) return;
    const float cov = std::min(1.0f, float(coverage) / 255.0f);
    const float q = cov * b->alpha;
    if (q <= 0) return;
    const int x0 = std::max(0, x), x1 = std::min(c.width, x + len);
    std::uint8_t* p = c.pixels + std::size_t(y) * c.stride + std::size_t(x0) * 4;
    for (int i = x0; i < x1; ++i, p += 4)
        for (int k = 0; k < 4; ++k) {
            const float v = std::round((1.0f - q) * float(p[k]) + cov * b->src[k]);
            p[k] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
}

}  // namespace

float text_advance(const OutlineFont& font, std::string_view text, float px) {
    if (text.empty()) return 0;
    Faces faces(font, px);
    return drawn_width(faces, text);
}

std::vector<TextLine> text_lines(const OutlineFont& font, std::string_view text, float px, float available) {
    Faces faces(font, px);
    return break_lines(faces, text, std::max(available, 1.0f));
}

void draw_text(const PremulCanvas& canvas, const std::array<std::shared_ptr<const OutlineFont>, 4>& fonts,
               float x0, float y0, float x1, float y1, std::string_view text, const Style& style, float px,
               Rgba colour, bool shadow) {
    const auto& font = fonts[std::size_t(2 * int(style.italic) + int(style.bold))];
    if (!font || text.empty() || !canvas.pixels || !std::isfinite(px) || px <= 0) return;
    Faces faces(*font, px);
    const float s = scale_of(*font, px);
    const float inset = style.thickness > 0 ? std::ceil(style.thickness * 0.5f) : 0.0f;
    const float left = x0 + inset, top = y0 + inset, right = x1 - inset, bottom = y1 - inset;
    const float available = std::max(right - left, 1.0f);
    // The display forms are made once, for all the passes.
    std::vector<std::string> forms;
    const std::vector<TextLine> lines = break_lines(faces, text, available, &forms);
    const bool rtl = has_rtl(text);

    const FontMetrics& m = font->metrics();
    const float lh = px + m.line_gap * s;
    const float yb = (top + bottom) * 0.5f - float(lines.size()) * lh * 0.5f;
    const float cx = (left + right) * 0.5f;

    auto pass = [&](const Rgba& col, float offset) {
        Blend blend{&canvas, {float(col.b), float(col.g), float(col.r), float(col.a)}, float(col.a) / 255.0f};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            float x = cx - lines[i].width * 0.5f + offset;
            const float baseline = yb + float(i) * lh + offset + m.ascent * s;
            const std::string_view t =
                rtl ? std::string_view(forms[i]) : text.substr(lines[i].begin, lines[i].end - lines[i].begin);
            Faces::Glyph prev;
            for (std::size_t k = 0; k < t.size();) {
                const Faces::Glyph g = faces.glyph(next_code_point(t, k));
                if (prev.face && prev.face == g.face) x += g.face->kerning(prev.id, g.id) * g.scale;
                if (g.face) g.face->rasterise(g.id, g.scale, x, baseline, canvas.width, canvas.height, blend_span, &blend);
                x += g.advance;
                prev = g;
            }
        }
    };
    if (shadow)
        for (std::size_t k = 0; k < kShadowPasses.size(); ++k) pass(kShadowPasses[k], float(k + 1));
    pass(colour, 0.0f);
}

}  // namespace render
