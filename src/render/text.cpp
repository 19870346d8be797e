// Text of Text, Bubble and Counter elements: our own line breaking, centring
// and blending of FreeType's coverage into the premultiplied buffer.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/text.h"
#include "render/font.h"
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

// A running measurement: the width so far and the last glyph, so that a line
// grown word by word sums exactly as one measured from scratch (the sum is a
// left fold) without measuring its start again.
struct Measure {
    float width = 0;
    std::uint32_t last = 0;
    bool empty = true;
};

Measure extend(const OutlineFont::Lease& face, Measure m, std::string_view text, float s) {
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t g = face.glyph(next_code_point(text, i));
        if (!m.empty) m.width += face.kerning(m.last, g) * s;
        m.width += face.advance(g) * s;
        m.last = g;
        m.empty = false;
    }
    return m;
}

float measure(const OutlineFont::Lease& face, std::string_view text, float s) { return extend(face, {}, text, s).width; }

struct Line {
    std::string text;
    float width;
};

std::vector<Line> break_lines(const OutlineFont::Lease& face, std::string_view text, float s, float available) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view para = text.substr(start, end - start);
        std::string current;
        Measure current_m;
        std::size_t ws = 0;
        while (true) {
            const std::size_t we = std::min(para.find(' ', ws), para.size());
            const std::string_view word = para.substr(ws, we - ws);
            const Measure cand = current.empty() ? extend(face, {}, word, s) : extend(face, extend(face, current_m, " ", s), word, s);
            if (cand.width <= available || current.empty()) {
                if (!current.empty()) current += ' ';
                current += word;
                current_m = cand;
            } else {
                lines.push_back({std::move(current), current_m.width});
                current = std::string(word);
                current_m = extend(face, {}, word, s);
            }
            if (we >= para.size()) break;
            ws = we + 1;
        }
        lines.push_back({std::move(current), current_m.width});
        if (end >= text.size()) break;
        start = end + 1;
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
    return measure(font.lease(), text, scale_of(font, px));
}

void draw_text(const PremulCanvas& canvas, const std::array<std::shared_ptr<const OutlineFont>, 4>& fonts,
               float x0, float y0, float x1, float y1, std::string_view text, const Style& style, float px,
               Rgba colour, bool shadow) {
    const auto& font = fonts[std::size_t(2 * int(style.italic) + int(style.bold))];
    if (!font || text.empty() || !canvas.pixels || !std::isfinite(px) || px <= 0) return;
    const OutlineFont::Lease face = font->lease();
    const float s = scale_of(*font, px);
    const float inset = style.thickness > 0 ? std::ceil(style.thickness * 0.5f) : 0.0f;
    const float left = x0 + inset, top = y0 + inset, right = x1 - inset, bottom = y1 - inset;
    const float available = std::max(right - left, 1.0f);
    const std::vector<Line> lines = break_lines(face, text, s, available);

    const FontMetrics& m = font->metrics();
    const float lh = px + m.line_gap * s;
    const float yb = (top + bottom) * 0.5f - float(lines.size()) * lh * 0.5f;
    const float cx = (left + right) * 0.5f;

    auto pass = [&](const Rgba& col, float offset) {
        Blend blend{&canvas, {float(col.b), float(col.g), float(col.r), float(col.a)}, float(col.a) / 255.0f};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            float x = cx - lines[i].width * 0.5f + offset;
            const float baseline = yb + float(i) * lh + offset + m.ascent * s;
            std::uint32_t prev = 0;
            const std::string_view t = lines[i].text;
            for (std::size_t k = 0; k < t.size();) {
                const std::size_t at = k;
                const std::uint32_t g = face.glyph(next_code_point(t, k));
                if (at > 0) x += face.kerning(prev, g) * s;
                face.rasterise(g, s, x, baseline, canvas.width, canvas.height, blend_span, &blend);
                x += face.advance(g) * s;
                prev = g;
            }
        }
    };
    if (shadow)
        for (std::size_t k = 0; k < kShadowPasses.size(); ++k) pass(kShadowPasses[k], float(k + 1));
    pass(colour, 0.0f);
}

}  // namespace render
