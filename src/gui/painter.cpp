#include "gui/painter.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/text.h"
#include "gui/shown_text.h"
#include "gui/text_ladder.h"
#include "render/display_form.h"
#include "render/line_break.h"

namespace gui {
namespace {

constexpr float kPi = 3.14159265358979f;

ImVec2 im(geom::Vec2 v) { return ImVec2(v.x, v.y); }

bool finite(geom::Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The colour with its coverage scaled by f (premultiplied: every channel).
ImU32 scaled(std::uint32_t c, float f) {
    auto ch = [&](int shift) { return ImU32(std::lround(float((c >> shift) & 0xFF) * f)) << shift; };
    return ch(IM_COL32_R_SHIFT) | ch(IM_COL32_G_SHIFT) | ch(IM_COL32_B_SHIFT) | ch(IM_COL32_A_SHIFT);
}

void path_ellipse(ImDrawList* dl, geom::Vec2 c, geom::Vec2 r) {
    const int n = ellipse_segments(r);
    for (int i = 0; i < n; ++i) {
        const float a = 2 * kPi * float(i) / float(n);
        dl->PathLineTo(ImVec2(c.x + r.x * std::cos(a), c.y + r.y * std::sin(a)));
    }
}

bool touches_clip(const ImDrawList* dl, ImVec2 a, ImVec2 b, float pad) {
    const ImVec2 c0 = dl->GetClipRectMin(), c1 = dl->GetClipRectMax();
    return std::max(a.x, b.x) + pad >= c0.x && std::min(a.x, b.x) - pad <= c1.x && std::max(a.y, b.y) + pad >= c0.y &&
           std::min(a.y, b.y) - pad <= c1.y;
}

// One line of a text laid out by add_text_centred: its bytes, its measured
// end (trailing blanks dropped) and where the next line starts.
struct Line {
    const char* begin;
    const char* end;
    const char* next;
};

const char* next_utf8(const char* s, const char* end) {
    const unsigned char b = static_cast<unsigned char>(*s);
    const int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
    return std::min(s + n, end);
}

// The wide glyph the canvas draws a character above the basic plane with;
// null for the others and where none is found.
const WideGlyph* wide_of(const ImFont* font, char32_t c) { return c > 0xffff ? wide_glyph(font, c) : nullptr; }

// The text face's missing glyph, for a character the font has no glyph for
// (beyond the basic plane: one wide_of found none for), as the renderer
// draws it; null when the font has the character, or keeps no such glyph
// (the toolkit's fallback is drawn then).
const ImFontGlyph* missing_of(const ImFont* font, char32_t c) {
    if (c == '\r') return nullptr;  // the toolkit's painter skips it
    if (c <= 0xffff && (c == font->FallbackChar || font->FindGlyphNoFallback(ImWchar(c)))) return nullptr;
    return font->FindGlyphNoFallback(ImWchar(kMissingGlyph));
}

// The ASCII characters `font` draws with its own glyph ('\r' aside): their
// advance is the toolkit's, read without the look-ups the others need.
// A few fonts kept, as a frame draws with two or three.
const bool* plain_ascii(const ImFont* font) {
    struct Table {
        const ImFont* font = nullptr;
        int glyphs = -1;
        bool plain[128] = {};
    };
    thread_local Table tables[4];
    thread_local unsigned next = 0;
    for (const Table& t : tables)
        if (t.font == font && t.glyphs == font->Glyphs.Size) return t.plain;
    Table& t = tables[next++ % 4];
    t.font = font;
    t.glyphs = font->Glyphs.Size;
    for (int c = 0; c < 128; ++c) t.plain[c] = c != '\r' && (c == font->FallbackChar || font->FindGlyphNoFallback(ImWchar(c)));
    return t.plain;
}

// A character's advance in the font's pixels, as it is drawn, when it is
// not one of the font's plain ASCII characters.
float other_advance(const ImFont* font, char32_t c) {
    if (c == '\r') return 0;  // the toolkit's painter skips it
    if (const WideGlyph* g = wide_of(font, c)) return g->advance;
    if (const ImFontGlyph* g = missing_of(font, c)) return g->AdvanceX;
    return font->GetCharAdvance(ImWchar(c <= 0xffff ? c : 0xfffd));
}

// A character's advance in the font's pixels, as it is drawn; `plain` is
// the font's plain_ascii.
inline float advance_of(const ImFont* font, const bool* plain, char32_t c) {
    return c < 0x80 && plain[c] ? font->GetCharAdvance(ImWchar(c)) : other_advance(font, c);
}

// The width of [s, end) at `size` points, one line; `all_plain`, when
// given, learns whether the line holds only the font's plain ASCII.
float line_width(const ImFont* font, float size, const char* s, const char* end, bool* all_plain = nullptr) {
    const float scale = size / font->FontSize;
    const bool* plain = plain_ascii(font);
    bool only_plain = true;
    float w = 0;
    while (s < end) {
        const auto b = static_cast<unsigned char>(*s);
        if (b < 0x80 && plain[b]) {
            w += font->GetCharAdvance(ImWchar(b)) * scale;
            ++s;
            continue;
        }
        only_plain = false;
        const text::Decoded d = text::decode(std::string_view(s, std::size_t(end - s)));
        s += d.length;
        w += other_advance(font, d.value) * scale;
    }
    if (all_plain) *all_plain = only_plain;
    return w;
}

// Broken by the rule the renderer breaks the saved picture's texts by, on
// the font's advances (unscaled, as the wrap width is divided by the scale).
Line line_at(const ImFont* font, float scale, const char* s, const char* end, float wrap) {
    const std::string_view text(s, std::size_t(end - s));
    const auto advance = [font, plain = plain_ascii(font)](char32_t c) { return advance_of(font, plain, c); };
    const render::LineSpan l = render::next_line(text, 0, wrap / scale, advance);
    return {s + l.begin, s + l.end, s + l.next};
}

// A line as it is drawn: its display form, in the direction of the line of
// `text` wrapping cut it from, when `rows` (the text's kept rows) are
// given; else its own bytes.
std::string_view shown(std::string_view text, const Line& l, KeptRows* rows) {
    if (!rows) return std::string_view(l.begin, std::size_t(l.end - l.begin));
    return rows->row(std::size_t(l.begin - text.data()), std::size_t(l.end - text.data()));
}

// The size of the block add_text_centred lays out: its widest line and
// its lines times `size`.
geom::Vec2 measure_block(const ImFont* font, float size, std::string_view text, float wrap, KeptRows* rows) {
    const float scale = size / font->FontSize;
    const char* const end = text.data() + text.size();
    int lines = 0;
    float widest = 0;
    for (const char* s = text.data(); s < end;) {
        const Line l = line_at(font, scale, s, end, wrap);
        const std::string_view v = shown(text, l, rows);
        widest = std::max(widest, line_width(font, size, v.data(), v.data() + v.size()));
        ++lines;
        s = l.next;
    }
    if (!text.empty() && text.back() == '\n') ++lines;
    return {widest, size * float(lines)};
}

// Paints one line from its top-left corner: runs of the font's glyphs by
// the toolkit's painter, characters beyond the basic plane from their own
// glyph textures, those no face has as the text face's missing glyph.
void paint_line(ImDrawList* dl, const ImFont* font, float size, ImVec2 at, std::uint32_t colour, const ImVec4& clip,
                std::string_view line) {
    const float scale = size / font->FontSize;
    const char* const end = line.data() + line.size();
    const char* run = line.data();
    const bool* plain = plain_ascii(font);
    float x = at.x, run_x = at.x;
    for (const char* s = line.data(); s < end;) {
        if (const auto b = static_cast<unsigned char>(*s); b < 0x80 && plain[b]) {
            x += font->GetCharAdvance(ImWchar(b)) * scale;
            ++s;
            continue;
        }
        const text::Decoded d = text::decode(std::string_view(s, std::size_t(end - s)));
        const WideGlyph* g = wide_of(font, d.value);
        const ImFontGlyph* missing = g ? nullptr : missing_of(font, d.value);
        if (!g && !missing) {
            x += other_advance(font, d.value) * scale;
            s += d.length;
            continue;
        }
        if (run < s) font->RenderText(dl, size, ImVec2(run_x, at.y), colour, clip, run, s, 0, false);
        if (missing) {
            font->RenderChar(dl, size, ImVec2(x, at.y), colour, ImWchar(kMissingGlyph));
            x += missing->AdvanceX * scale;
        } else {
            if (g->texture) {
                const float base = at.y + font->Ascent * scale;
                dl->AddImage(g->texture, ImVec2(x + g->x0 * scale, base + g->y0 * scale),
                             ImVec2(x + g->x1 * scale, base + g->y1 * scale), ImVec2(0, 0), ImVec2(1, 1), colour);
            }
            x += g->advance * scale;
        }
        s += d.length;
        run = s;
        run_x = x;
    }
    if (run < end) font->RenderText(dl, size, ImVec2(run_x, at.y), colour, clip, run, end, 0, false);
}

float wrap_of(float wrap_width) { return std::isfinite(wrap_width) ? std::max(wrap_width, 1.0f) : FLT_MAX; }

}  // namespace

int ellipse_segments(geom::Vec2 radii) {
    const float r = std::max(std::fabs(radii.x), std::fabs(radii.y));
    if (!(r > 0.5f) || !std::isfinite(r)) return 12;
    constexpr float kMaxError = 0.3f;
    const float n = std::ceil(kPi / std::acos(1.0f - std::min(kMaxError, r) / r));
    return int(std::clamp(n, 12.0f, 512.0f));
}

void add_ellipse_filled(ImDrawList* dl, geom::Vec2 centre, geom::Vec2 radii, std::uint32_t colour) {
    if (!dl || !(colour >> IM_COL32_A_SHIFT) || !finite(centre) || !finite(radii)) return;
    path_ellipse(dl, centre, {std::fabs(radii.x), std::fabs(radii.y)});
    dl->PathFillConvex(colour);
}

void add_ellipse(ImDrawList* dl, geom::Vec2 centre, geom::Vec2 radii, std::uint32_t colour, float thickness) {
    if (!dl || !(colour >> IM_COL32_A_SHIFT) || !(thickness > 0) || !finite(centre) || !finite(radii)) return;
    path_ellipse(dl, centre, {std::fabs(radii.x), std::fabs(radii.y)});
    dl->PathStroke(colour, ImDrawFlags_Closed, thickness);
}

void add_dashed_closed_path(ImDrawList* dl, std::span<const geom::Vec2> points, std::uint32_t colour, float thickness,
                            float dash, float gap) {
    if (!dl || points.size() < 2 || !(colour >> IM_COL32_A_SHIFT) || !(thickness > 0)) return;
    if (!(dash > 0) || !std::isfinite(dash)) return;
    if (!(gap > 0) || !std::isfinite(gap)) gap = 0;
    const float period = dash + gap;
    float phase = 0;  // position within the dash pattern, 0 .. period
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ImVec2 p = im(points[i]), q = im(points[(i + 1) % points.size()]);
        const float dx = q.x - p.x, dy = q.y - p.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        if (!(len > 0) || !std::isfinite(len)) continue;
        if (!touches_clip(dl, p, q, thickness)) {  // skip the whole side, keeping the pattern's phase
            phase = std::fmod(phase + len, period);
            continue;
        }
        const float ux = dx / len, uy = dy / len;
        for (float t = 0; t < len;) {
            if (phase < dash) {
                const float run = std::min(dash - phase, len - t);
                const ImVec2 a(p.x + ux * t, p.y + uy * t), b(p.x + ux * (t + run), p.y + uy * (t + run));
                if (touches_clip(dl, a, b, thickness)) dl->AddLine(a, b, colour, thickness);
                t += run;
                phase += run;
            } else {
                const float run = std::min(period - phase, len - t);
                t += run;
                phase += run;
            }
            if (phase >= period) phase -= period;
        }
    }
}

void add_soft_shadow(ImDrawList* dl, geom::Vec2 min, geom::Vec2 max, float rounding, std::uint32_t colour, float blur) {
    if (!dl || !(colour >> IM_COL32_A_SHIFT) || !finite(min) || !finite(max)) return;
    if (min.x > max.x) std::swap(min.x, max.x);
    if (min.y > max.y) std::swap(min.y, max.y);
    rounding = std::max(std::isfinite(rounding) ? rounding : 0.0f, 0.0f);
    if (!(blur > 0) || !std::isfinite(blur)) {
        dl->AddRectFilled(im(min), im(max), colour, rounding);
        return;
    }
    constexpr int kRings = 8;         // graded steps across the blur
    constexpr int kCornerSteps = 8;   // segments of each corner arc
    constexpr int kRingPoints = 4 * (kCornerSteps + 1);
    const float half = std::min(max.x - min.x, max.y - min.y) / 2;
    const float inner = -std::min(blur / 2, half), outer = blur / 2;
    auto fade = [&](float offset) {
        const float t = std::clamp((offset + blur / 2) / blur, 0.0f, 1.0f);
        return 1.0f - t * t * (3 - 2 * t);
    };
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    const int vtx = 1 + (kRings + 1) * kRingPoints;
    const int idx = 3 * kRingPoints + kRings * kRingPoints * 6;
    dl->PrimReserve(idx, vtx);
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), uv, scaled(colour, fade(inner)));
    for (int k = 0; k <= kRings; ++k) {
        const float o = inner + (outer - inner) * float(k) / float(kRings);
        const ImU32 c = scaled(colour, fade(o));
        const float r = std::max(rounding + o, 0.0f);
        const float x0 = min.x - o, y0 = min.y - o, x1 = max.x + o, y1 = max.y + o;
        const float cx[4] = {x0 + r, x1 - r, x1 - r, x0 + r}, cy[4] = {y0 + r, y0 + r, y1 - r, y1 - r};
        for (int corner = 0; corner < 4; ++corner) {
            const float start = kPi * (1.0f + 0.5f * float(corner));  // top-left, top-right, bottom-right, bottom-left
            for (int s = 0; s <= kCornerSteps; ++s) {
                const float a = start + 0.5f * kPi * float(s) / float(kCornerSteps);
                dl->PrimWriteVtx(ImVec2(cx[corner] + r * std::cos(a), cy[corner] + r * std::sin(a)), uv, c);
            }
        }
    }
    auto ring = [&](int k, int i) { return ImDrawIdx(base + 1 + k * kRingPoints + (i % kRingPoints)); };
    for (int i = 0; i < kRingPoints; ++i) {
        dl->PrimWriteIdx(base);
        dl->PrimWriteIdx(ring(0, i));
        dl->PrimWriteIdx(ring(0, i + 1));
    }
    for (int k = 0; k < kRings; ++k)
        for (int i = 0; i < kRingPoints; ++i) {
            const ImDrawIdx a = ring(k, i), b = ring(k, i + 1), c = ring(k + 1, i), d = ring(k + 1, i + 1);
            dl->PrimWriteIdx(a), dl->PrimWriteIdx(c), dl->PrimWriteIdx(d);
            dl->PrimWriteIdx(a), dl->PrimWriteIdx(d), dl->PrimWriteIdx(b);
        }
}

void shear_vertices(ImDrawList* dl, int first_vertex, float baseline, float factor) {
    if (!dl) return;
    for (int i = std::max(first_vertex, 0); i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& v = dl->VtxBuffer[i];
        v.pos.x += factor * (baseline - v.pos.y);
    }
}

geom::Vec2 add_text_centred(ImDrawList* dl, const ImFont* font, float size, geom::Vec2 centre, float wrap_width,
                      std::uint32_t colour, std::string_view text, Slant slant, Order order) {
    if (!dl || !font || text.empty() || !(size > 0) || !std::isfinite(size) || !finite(centre)) return {};
    const float scale = size / font->FontSize;
    const float wrap = wrap_of(wrap_width);
    const char* const end = text.data() + text.size();
    // Kept per text, so a frame does not reorder what the last one drew.
    KeptRows* const rows = order == Order::Display && render::has_rtl(text) ? &kept_rows(text) : nullptr;

    // Two passes over the lines, so nothing is stored: measure, then paint.
    const geom::Vec2 block = measure_block(font, size, text, wrap, rows);
    if (!(colour >> IM_COL32_A_SHIFT)) return block;

    const ImVec2 c0 = dl->GetClipRectMin(), c1 = dl->GetClipRectMax();
    const ImVec4 clip(c0.x, c0.y, c1.x, c1.y);
    const float ascent = font->Ascent * scale;
    dl->PushTextureID(font->ContainerAtlas ? font->ContainerAtlas->TexID : ImTextureID{});
    float y = centre.y - block.y / 2;
    for (const char* s = text.data(); s < end && y <= c1.y; y += size) {
        const Line l = line_at(font, scale, s, end, wrap);
        s = l.next;
        if (y + size < c0.y || l.end == l.begin) continue;
        const std::string_view v = shown(text, l, rows);
        bool plain = false;
        const float w = line_width(font, size, v.data(), v.data() + v.size(), &plain);
        const int first = dl->VtxBuffer.Size;
        const ImVec2 at(centre.x - w / 2, y);
        if (plain) font->RenderText(dl, size, at, colour, clip, v.data(), v.data() + v.size(), 0, false);
        else paint_line(dl, font, size, at, colour, clip, v);
        if (slant == Slant::Italic) shear_vertices(dl, first, y + ascent, kItalicShear);
    }
    dl->PopTextureID();
    return block;
}

TextLayout lay_out_text_centred(const ImFont* font, float size, geom::Vec2 centre, float wrap_width, std::string_view text) {
    TextLayout t{font, size, centre.x, text, {}};
    if (!font || !(size > 0) || !std::isfinite(size) || !finite(centre)) {
        t.lines.push_back({0, 0, 0, centre.x, centre.y});
        return t;
    }
    const float scale = size / font->FontSize;
    const float wrap = wrap_of(wrap_width);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const geom::Vec2 block = measure_block(font, size, text, wrap, nullptr);
    float y = centre.y - std::max(block.y, size) / 2;
    for (const char* s = begin; s < end; y += size) {
        const Line l = line_at(font, scale, s, end, wrap);
        const float w = line_width(font, size, l.begin, l.end);
        t.lines.push_back({std::size_t(l.begin - begin), std::size_t(l.end - begin), std::size_t(l.next - begin),
                           centre.x - w / 2, y});
        s = l.next;
    }
    if (text.empty() || text.back() == '\n') t.lines.push_back({text.size(), text.size(), text.size(), centre.x, y});
    return t;
}

std::size_t TextLayout::line_of(std::size_t offset) const {
    const auto after = std::upper_bound(lines.begin(), lines.end(), offset,
                                        [](std::size_t o, const TextLine& l) { return o < l.begin; });
    return after == lines.begin() ? 0 : std::size_t(after - lines.begin()) - 1;
}

std::size_t TextLayout::line_stop(std::size_t i) const {
    if (i + 1 >= lines.size()) return text.size();
    const std::size_t next = lines[i].next;
    return next > lines[i].begin && text[next - 1] == '\n' ? next - 1 : lines[i].end;
}

geom::Vec2 TextLayout::caret(std::size_t offset) const {
    offset = std::min(offset, text.size());
    const TextLine& l = lines[line_of(offset)];
    const float dx = font && offset > l.begin ? line_width(font, size, text.data() + l.begin, text.data() + offset) : 0.0f;
    return {l.x + dx, l.y};
}

std::size_t TextLayout::offset_at(geom::Vec2 p) const {
    const float row = size > 0 ? std::floor((p.y - lines.front().y) / size) : 0.0f;
    const std::size_t i = std::size_t(std::clamp(row, 0.0f, float(lines.size() - 1)));
    const TextLine& l = lines[i];
    const std::size_t stop = std::max(line_stop(i), l.begin);
    const char* const end = text.data() + stop;
    std::size_t best = l.begin;
    float x = l.x, best_gap = std::fabs(p.x - x);
    for (const char* s = text.data() + l.begin; s < end && font;) {
        const char* n = next_utf8(s, end);
        x += line_width(font, size, s, n);
        s = n;
        if (std::fabs(p.x - x) < best_gap) best_gap = std::fabs(p.x - x), best = std::size_t(s - text.data());
    }
    return best;
}

std::size_t TextLayout::moved(std::size_t offset, CaretMove move) const {
    const std::size_t i = line_of(offset);
    switch (move) {
        case CaretMove::Up:
            return i == 0 ? 0 : offset_at({caret(offset).x, lines[i - 1].y + size / 2});
        case CaretMove::Down:
            return i + 1 >= lines.size() ? text.size() : offset_at({caret(offset).x, lines[i + 1].y + size / 2});
        case CaretMove::LineStart: return lines[i].begin;
        case CaretMove::LineEnd: return line_stop(i);
    }
    return offset;
}

}  // namespace gui
