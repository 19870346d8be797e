// Painting one cover window: the frozen picture, the pointer picture, the
// veil, outline, handles, labels, toolbar, crosshair, magnifier and mode bar.
//
// [SECTION] Labels
// [SECTION] Toolbar
// [SECTION] Magnifier
// [SECTION] The cover
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "capture/compose.h"
#include "i18n/i18n.h"
#include "overlay/overlay_ui.h"

namespace overlay {

using selection::Box;

namespace {

// Colours handed straight to ImDrawList calls are packed ImU32; those passed to ui::draw_text stay
// Rgba. kIcon serves both and is packed with ui::u32 where strokes need it.
constexpr ImU32 kGold = ui::u32(ui::rgb(0xd4af37));
constexpr Rgba kInk = ui::rgb(0x1c1504);
constexpr ImU32 kLine = ui::u32(ui::rgb(0x2a2e36));
constexpr Rgba kLabelText = ui::rgb(0xe6e7ea);
constexpr Rgba kIcon = ui::rgb(0xc9cdd4);
constexpr ImU32 kPill = IM_COL32(12, 13, 15, 219);

ImVec2 iv(float x, float y) { return ImVec2(x, y); }

// A 1-point outline drawn inside the edge.
void outline_inside(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 col, float radius = 0) {
    // ImGui centres a stroke on its path, so pulling the rectangle in by half a point keeps the
    // 1-point line within a and b.
    dl->AddRect(iv(a.x + 0.5f, a.y + 0.5f), iv(b.x - 0.5f, b.y - 0.5f), col, radius, 0, 1.0f);
}

// The gold pill of the size label and the confirm button.
void gold_shape(ImDrawList* dl, ImVec2 a, ImVec2 b, float radius) {
    ui::rounded_rect_shape(dl, a, b, radius, ui::kDarkPalette);
}

}  // namespace

// [SECTION] Labels ----------------------------------------------------------------

ImVec2 label_size(const std::string& text, ui::FontSpec font) {
    // The margins are twice the 9 and 5 points that paint_label adds around its text, so the two
    // must change together. A 40 by 14 text gives a 58 by 24 label.
    const ImVec2 t = ui::text_size(font, text);
    return iv(t.x + 18.f, t.y + 10.f);
}

// ax and ay choose which part of the text sits at pos: 0 its left or top, 1 its middle, 2 its
// right or bottom. The anchor is the text, not the pill, which reaches 9 points further sideways
// and 5 up and down. With pos.x 100, a width of 40 and ax 1, the text starts at 80 and the pill
// spans 71 to 129.
Box paint_label(ImDrawList* dl, int ax, int ay, const std::string& text, ui::FontSpec font, ImVec2 pos) {
    const ImVec2 t = ui::text_size(font, text);
    const float x = pos.x - t.x * 0.5f * float(ax), y = pos.y - t.y * 0.5f * float(ay);
    const Box pill{x - 9.f, y - 5.f, x + t.x + 9.f, y + t.y + 5.f};
    dl->AddRectFilled(iv(pill.x0, pill.y0), iv(pill.x1, pill.y1), kPill, 7.f);
    outline_inside(dl, iv(pill.x0, pill.y0), iv(pill.x1, pill.y1), kLine, 7.f);
    ui::draw_text(dl, font, iv(x, y), kLabelText, text);
    return pill;
}

void draw_debug_label(const CoverState& c, std::size_t i) {
    const CoverWindow& w = c.windows.at(i);
    const Box win = window_box();
    char buf[256];
    std::snprintf(buf, sizeof buf, "écran %zu · passe %u · %.2f ppp · fenêtre %ld×%ld · moniteur %d×%d @ %d,%d", i,
                  w.passes_drawn, double(w.pixels_per_point), std::lround(win.x1 - win.x0), std::lround(win.y1 - win.y0),
                  w.monitor.width, w.monitor.height, w.monitor.x, w.monitor.y);
    const ui::FontSpec f{ui::FontFamily::Monospace, 11.5f};
    const ImVec2 t = ui::text_size(f, buf);
    ui::draw_text(ImGui::GetBackgroundDrawList(), f, iv(win.x0 + 8.f, win.y1 - 8.f - t.y), kLabelText, buf);
}

// [SECTION] Toolbar ---------------------------------------------------------------

namespace {

// Strokes on a 24-unit grid over the square box at `min` of side `side`.
struct Icon {
    ImDrawList* dl;
    ImVec2 min;
    // Points per grid unit: a 17-point icon gives about 0.71, so its strokes are about 1.42 points
    // wide. width() never goes under 1 point, which keeps small icons visible.
    float u;
    ImU32 col;
    ImVec2 at(float gx, float gy) const { return iv(min.x + gx * u, min.y + gy * u); }
    float width() const { return std::max(2.f * u, 1.f); }
    void line(float x0, float y0, float x1, float y1) const { dl->AddLine(at(x0, y0), at(x1, y1), col, width()); }
};

// Centres the icon's square in the button whatever the button's proportions; dividing the side by
// 24 sets the scale of the grid.
Icon icon_box(ImDrawList* dl, const Box& button, float side, ImU32 col) {
    const float cx = (button.x0 + button.x1) * 0.5f, cy = (button.y0 + button.y1) * 0.5f;
    return {dl, iv(cx - side * 0.5f, cy - side * 0.5f), side / 24.f, col};
}

void draw_toolbar(ImDrawList* dl, const selection::ToolbarLayout& t) {
    const Box& b = t.bar;
    // The soft shadow lies under the bar: stacked widening fills stand in
    // for a blurred shape, which the painter lacks.
    for (int k = 0; k < 8; ++k) {
        // The growth runs 0, 2, 4 up to 14 points, and the corner radius grows with it. Each layer
        // has alpha 14 (115 / 8 in integers), so the shade is strongest where all eight overlap
        // and fades outwards. The 12 added to y drops the shadow below the bar.
        const float grow = 32.f * 0.5f * float(k) / 8.f;
        dl->AddRectFilled(iv(b.x0 - grow, b.y0 + 12.f - grow), iv(b.x1 + grow, b.y1 + 12.f + grow),
                          IM_COL32(0, 0, 0, 115 / 8), 12.f + grow);
    }
    dl->AddRectFilled(iv(b.x0, b.y0), iv(b.x1, b.y1), IM_COL32(13, 14, 17, 235), 12.f);
    outline_inside(dl, iv(b.x0, b.y0), iv(b.x1, b.y1), kLine, 12.f);

    // The icons are tied to the buttons by index: 0 the cross, 1 the pencil, 2 the save arrow.
    // Reordering the buttons in the layout means reordering them here.
    const Icon cross = icon_box(dl, t.buttons[0], 17.f, ui::u32(kIcon));
    cross.line(6, 6, 18, 18);
    cross.line(18, 6, 6, 18);
    const Icon pencil = icon_box(dl, t.buttons[1], 17.f, ui::u32(kIcon));
    // The outline runs from the bottom left corner up the shaft, across the slanted end and back;
    // the closed flag joins the last point to the first.
    const ImVec2 pts[5] = {pencil.at(4, 20), pencil.at(4, 16), pencil.at(15, 5), pencil.at(19, 9), pencil.at(8, 20)};
    dl->AddPolyline(pts, 5, ui::u32(kIcon), ImDrawFlags_Closed, pencil.width());
    pencil.line(13.5f, 6.5f, 17.5f, 10.5f);
    const Icon save = icon_box(dl, t.buttons[2], 17.f, ui::u32(kIcon));
    save.line(12, 3, 12, 15);
    save.line(7, 10, 12, 15);
    save.line(17, 10, 12, 15);
    save.line(4, 20, 20, 20);

    dl->AddRectFilled(iv(t.separator.x0, t.separator.y0), iv(t.separator.x1, t.separator.y1), kLine);

    const Box& w = t.wide;
    gold_shape(dl, iv(w.x0, w.y0), iv(w.x1, w.y1), 8.f);
    const float cy = (w.y0 + w.y1) * 0.5f;
    // The check mark is built without icon_box because it is aligned to the left, 14 points in,
    // and centred only vertically: 7.5 is half its 15-point side.
    const Icon check{dl, iv(w.x0 + 14.f, cy - 7.5f), 15.f / 24.f, ui::u32(kInk)};
    check.line(5, 12, 10, 17);
    check.line(10, 17, 20, 7);
    const ui::FontSpec f13{ui::FontFamily::InterSemiBold, 13.f}, f10{ui::FontFamily::InterSemiBold, 10.5f};
    const std::string& confirm = i18n::tr("overlay.validate");
    const std::string& enter = i18n::tr("overlay.enter");
    const ImVec2 tc = ui::text_size(f13, confirm), te = ui::text_size(f10, enter);
    // The text starts after the 14-point margin, the 15-point check mark and an 8-point gap, so 37
    // points in. Nothing here clips or shrinks the texts, so the layout's wide button must already
    // have room for both in the current language.
    const float tx = w.x0 + 14.f + 15.f + 8.f;
    ui::draw_text(dl, f13, iv(tx, cy - tc.y * 0.5f), kInk, confirm);
    const float cap_x = tx + tc.x + 8.f;
    // The key cap is the text plus 5 points on either side and 2 above and below; the text below
    // is inset by the same 5.
    const ImVec2 cap(te.x + 10.f, te.y + 4.f);
    dl->AddRectFilled(iv(cap_x, cy - cap.y * 0.5f), iv(cap_x + cap.x, cy + cap.y * 0.5f), IM_COL32(4, 3, 1, 36), 4.f);
    ui::draw_text(dl, f10, iv(cap_x + 5.f, cy - te.y * 0.5f), kInk, enter);
}

// [SECTION] Magnifier -------------------------------------------------------------

void refresh_magnifier(CoverState& c) {
    // The sample is rebuilt only when the cursor or the pointer switch changes, as composing and
    // uploading it at each paint would be wasteful. The snapshot is not part of the key, so
    // replacing it calls for clearing the cache too.
    if (c.magnifier_cache && c.magnifier_cache->cursor == c.cursor && c.magnifier_cache->show_pointer == c.show_pointer)
        return;
    // The sample starts as an opaque checkerboard of 3-pixel squares. It remains visible wherever
    // the 25 by 25 area reaches past the desktop's bounds, or everywhere if composing yields
    // nothing.
    Image sample(25, 25);
    for (std::uint32_t row = 0; row < 25; ++row)
        for (std::uint32_t col = 0; col < 25; ++col) {
            std::uint8_t* p = sample.row(row) + col * 4;
            const std::uint8_t v = (col / 3 + row / 3) % 2 == 0 ? 0xc8 : 0xff;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    const geom::Rect32& b = c.snapshot.bounds;
    // The area is 12 pixels either side of the cursor plus its own pixel, cut to the desktop; the
    // far edges are exclusive, hence 13. The sums are 64-bit so that coordinates near the 32-bit
    // limits do not overflow.
    const std::int64_t x0 = std::max<std::int64_t>(std::int64_t(c.cursor.x) - 12, b.x);
    const std::int64_t y0 = std::max<std::int64_t>(std::int64_t(c.cursor.y) - 12, b.y);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(c.cursor.x) + 13, std::int64_t(b.x) + b.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(c.cursor.y) + 13, std::int64_t(b.y) + b.height);
    if (x0 < x1 && y0 < y1)
        if (auto part = capture::compose_region(
                c.snapshot, geom::Rect32{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)},
                c.show_pointer)) {
            // The offset puts the cut part back in its place in the sample, keeping the cursor's
            // pixel in the middle. With the cursor at x 5 and bounds starting at 0, x0 is 0 and ox
            // is 7, so the 18 columns found land in columns 7 to 24.
            const std::int64_t ox = x0 - (std::int64_t(c.cursor.x) - 12), oy = y0 - (std::int64_t(c.cursor.y) - 12);
            for (std::uint32_t row = 0; row < part->height; ++row)
                std::copy_n(part->row(row), part->width * 4, sample.row(std::uint32_t(oy + row)) + ox * 4);
        }
    MagnifierCache m;
    // Pixel (12, 12) is the one under the cursor. It must be read before the next line moves the
    // sample away.
    std::copy_n(sample.row(12) + 12 * 4, 4, m.centre);
    m.texture = picture_texture(c, share(std::move(sample)));
    m.cursor = c.cursor;
    m.show_pointer = c.show_pointer;
    c.magnifier_cache = std::move(m);
}

// A box in window w's points as the desktop pixels it covers.
geom::Rect32 to_desktop(const CoverWindow& w, const Box& b) {
    // Edges round outwards, so a partly covered pixel counts as covered: at scale 1.5, a box from
    // 10.2 to 20.2 points becomes pixels 15 to 31. Box coordinates are taken from the monitor's
    // top left corner. A scale not yet above zero counts as 1.
    const float s = w.pixels_per_point > 0 ? w.pixels_per_point : 1.0f;
    const std::int64_t x0 = std::int64_t(std::floor(b.x0 * s)), y0 = std::int64_t(std::floor(b.y0 * s));
    const std::int64_t x1 = std::int64_t(std::ceil(b.x1 * s)), y1 = std::int64_t(std::ceil(b.y1 * s));
    return {std::int32_t(w.monitor.x + x0), std::int32_t(w.monitor.y + y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

// The lens keeps off the toolbar `bar` of this window, when it has one.
void draw_magnifier(ImDrawList* dl, CoverState& c, const CoverWindow& w, const std::optional<geom::Rect32>& sel,
                    const std::optional<selection::ToolbarLayout>& bar) {
    // This leaves the cache filled on every path, which is what makes the dereference below valid.
    refresh_magnifier(c);
    const MagnifierCache& m = *c.magnifier_cache;
    const float s = w.pixels_per_point;
    const std::int32_t size = selection::lens_size(w.monitor.width, w.monitor.height);
    if (size <= 0) return;
    char caption[64];
    std::snprintf(caption, sizeof caption, "%d, %d · #%02X%02X%02X", c.cursor.x, c.cursor.y, m.centre[0], m.centre[1],
                  m.centre[2]);
    const ui::FontSpec f{ui::FontFamily::Monospace, 11.5f};
    const ImVec2 t = ui::text_size(f, caption);
    // The 36 points are the 9-point margin, the 10-point swatch, an 8-point gap and the 9-point
    // right margin. The drawing at the end uses the same figures.
    const ImVec2 pill(t.x + 36.f, t.y + 10.f);
    std::optional<selection::LensKeepOut> keep_out;
    // Placement works in desktop pixels, so the bar and the caption are converted from points. The
    // caption's height includes its 8-point gap below the lens, so both can be kept clear of the
    // toolbar.
    if (bar)
        keep_out = selection::LensKeepOut{to_desktop(w, bar->bar), std::int32_t(std::ceil(pill.x * s)),
                                          std::int32_t(std::ceil((8.f + pill.y) * s))};
    const Point at = selection::lens_place(c.cursor, size, selection::monitor_rect(w.monitor), sel, keep_out);
    // Back from desktop pixels to this window's points: a 200-pixel lens at scale 2 has a radius
    // of 50 points.
    const Box corner = to_points(w, geom::Rect32{at.x, at.y, 0, 0});
    const float r = float(size) / 2.f / s;
    const ImVec2 ctr(corner.x0 + r, corner.y0 + r);

    dl->PushTextureID(m.texture.id());
    // The round picture is a hand-written fan: a centre, 73 rim points and 72 triangles. The
    // counts reserved must equal what is written below. The texture is pushed first so that the
    // reserved space belongs to a draw command using it.
    dl->PrimReserve(72 * 3, 74);
    // Read after PrimReserve, which may restart vertex numbering when 16-bit indices run out, and
    // before PrimWriteVtx, which advances the counter.
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx(ctr, iv(0.5f, 0.5f), IM_COL32_WHITE);
    // The last rim point repeats the first position and closes the circle. Texture coordinates
    // follow the same circle around (0.5, 0.5), so the lens shows the disc inscribed in the square
    // sample and leaves out its corners.
    for (int k = 0; k <= 72; ++k) {
        const float a = float(k) * 2.f * float(M_PI) / 72.f;
        dl->PrimWriteVtx(iv(ctr.x + r * std::cos(a), ctr.y + r * std::sin(a)),
                         iv(0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)), IM_COL32_WHITE);
    }
    for (int k = 0; k < 72; ++k) {
        // Rim points start at base + 1. The last triangle, k = 71, uses base + 72 and base + 73,
        // the final vertex written.
        dl->PrimWriteIdx(base);
        dl->PrimWriteIdx(ImDrawIdx(base + 1 + k));
        dl->PrimWriteIdx(ImDrawIdx(base + 2 + k));
    }
    dl->PopTextureID();

    // The gold ring is 2 points wide with its outer edge on the radius, hiding the fan's
    // straight-sided rim; the black ring lies just outside it.
    dl->AddCircle(ctr, r - 1.f, kGold, 72, 2.f);
    dl->AddCircle(ctr, r + 0.5f, IM_COL32(0, 0, 0, 255), 72, 1.f);
    // One sampled pixel's size in the lens: 4 points for a radius of 50. The grid lines fall at
    // 0.5 to 11.5 cells either side of the centre, the 24 inner borders of 25 cells, so the
    // cursor's pixel is centred rather than crossed by a line.
    const float cell = 2.f * r / 25.f;
    for (int k = 0; k < 12; ++k)
        for (float sign : {-1.f, 1.f}) {
            const float t = sign * (0.5f + float(k)) * cell;
            // Half the chord at distance t, so each line ends on the circle. With a radius of 50
            // and t at 46, it is about 19.6 points.
            const float half = std::sqrt(std::max(r * r - t * t, 0.f));
            dl->AddLine(iv(ctr.x - half, ctr.y + t), iv(ctr.x + half, ctr.y + t), IM_COL32(0, 0, 0, 46), 1.f);
            dl->AddLine(iv(ctr.x + t, ctr.y - half), iv(ctr.x + t, ctr.y + half), IM_COL32(0, 0, 0, 46), 1.f);
        }
    // The tinted row and column stop where their corners meet the circle. They overlap on the
    // centre cell, which is tinted twice, so the caption's swatch takes its colour from the sample
    // instead.
    const float h = cell / 2.f, bw = std::sqrt(std::max(r * r - h * h, 0.f));
    dl->AddRectFilled(iv(ctr.x - bw, ctr.y - h), iv(ctr.x + bw, ctr.y + h), IM_COL32(59, 49, 15, 71));
    dl->AddRectFilled(iv(ctr.x - h, ctr.y - bw), iv(ctr.x + h, ctr.y + bw), IM_COL32(59, 49, 15, 71));
    dl->AddRect(iv(ctr.x - h - 0.5f, ctr.y - h - 0.5f), iv(ctr.x + h + 0.5f, ctr.y + h + 0.5f), IM_COL32_WHITE, 0, 0, 1.f);
    dl->AddRect(iv(ctr.x - h - 1.5f, ctr.y - h - 1.5f), iv(ctr.x + h + 1.5f, ctr.y + h + 1.5f), IM_COL32(0, 0, 0, 255), 0, 0,
                1.f);

    // The caption hangs 8 points below the lens but is held above the window's bottom edge,
    // overlapping the lens if it must.
    const float py = std::min(ctr.y + r + 8.f + pill.y * 0.5f, window_box().y1 - pill.y * 0.5f);
    const ImVec2 p0(ctr.x - pill.x * 0.5f, py - pill.y * 0.5f), p1(ctr.x + pill.x * 0.5f, py + pill.y * 0.5f);
    dl->AddRectFilled(p0, p1, kPill, 7.f);
    outline_inside(dl, p0, p1, kLine, 7.f);
    const ImVec2 sw(p0.x + 9.f, py - 5.f);
    dl->AddRectFilled(sw, iv(sw.x + 10.f, sw.y + 10.f), IM_COL32(m.centre[0], m.centre[1], m.centre[2], 255), 2.f);
    outline_inside(dl, sw, iv(sw.x + 10.f, sw.y + 10.f), ui::u32(ui::rgb(0x6b717c)), 2.f);
    ui::draw_text(dl, f, iv(sw.x + 10.f + 8.f, py - t.y * 0.5f), kLabelText, caption);
}

// The mode bar's texts and their widths.
struct ModeBarTexts {
    // Members are initialised in the order written, so the fonts and strings must stay above the
    // widths measured from them. The names and the hint refer to strings held by i18n, so build
    // one for each use rather than keeping it across a language change.
    const ui::FontSpec semi{ui::FontFamily::InterSemiBold, 12.5f}, inter{ui::FontFamily::Inter, 12.5f};
    const std::string* names[3] = {&i18n::tr("overlay.mode.region"), &i18n::tr("overlay.mode.window"),
                                   &i18n::tr("overlay.mode.screen")};
    const std::string bar = "|";
    const std::string& hint = i18n::tr("overlay.keys_hint");
    const float wn[3] = {ui::text_size(semi, *names[0]).x, ui::text_size(semi, *names[1]).x,
                         ui::text_size(semi, *names[2]).x};
    const float wb = ui::text_size(inter, bar).x, wh = ui::text_size(inter, hint).x;
    // The 93 points are 16 at either end, 8 on both sides of each of the two bars (32) and 29
    // before the hint. draw_mode_bar steps through the same gaps, so a change there belongs here
    // too.
    float width() const { return wn[0] + wn[1] + wn[2] + 2 * wb + wh + 93.f; }
};

void draw_mode_bar(ImDrawList* dl, const CoverState& c) {
    const ModeBarTexts m;
    const Box place = selection::mode_bar_box(m.width(), window_box());
    // 17 is both the text's centre line and the corner radius, which suits a box 34 points high
    // with fully round ends.
    const float cy = place.y0 + 17.f;
    dl->AddRectFilled(iv(place.x0, place.y0), iv(place.x1, place.y1), IM_COL32(12, 13, 16, 224), 17.f);
    outline_inside(dl, iv(place.x0, place.y0), iv(place.x1, place.y1), kLine, 17.f);
    float x = place.x0 + 16.f;
    for (int k = 0; k < 3; ++k) {
        // The mode's numeric value is the index into the names, so CoverMode must keep the order
        // region, window, screen.
        const Rgba col = int(c.mode) == k ? ui::rgb(0xe2c15a) : kIcon;
        ui::draw_text(dl, m.semi, iv(x, cy - ui::text_size(m.semi, *m.names[k]).y * 0.5f), col, *m.names[k]);
        x += m.wn[k];
        if (k < 2) {
            x += 8.f;
            ui::draw_text(dl, m.inter, iv(x, cy - ui::text_size(m.inter, m.bar).y * 0.5f), ui::rgb(0x6b717c), m.bar);
            x += m.wb + 8.f;
        }
    }
    dl->AddRectFilled(iv(x + 14.f - 0.5f, cy - 7.f), iv(x + 14.f + 0.5f, cy + 7.f), kLine);
    ui::draw_text(dl, m.inter, iv(x + 29.f, cy - ui::text_size(m.inter, m.hint).y * 0.5f), kIcon, m.hint);
}

}  // namespace

// Measures the texts just as the painting does, so callers get the very box that draw_mode_bar
// fills in a window of this size.
Box mode_bar_box(const Box& win) { return selection::mode_bar_box(ModeBarTexts{}.width(), win); }

// [SECTION] The cover -------------------------------------------------------------

namespace {

// The pointer's picture where it was at the grab, cut to this monitor.
void draw_pointer_picture(ImDrawList* dl, const CoverState& c, const CoverWindow& w) {
    // The caller must have checked that the snapshot has a pointer picture and that its texture
    // exists; both are dereferenced here without a test.
    const geom::Rect32 mrect = selection::monitor_rect(w.monitor);
    const PointerPicture& pp = *c.snapshot.pointer_picture;
    // The stored position is the hotspot's, so taking the hotspot's offset away gives the
    // picture's top left corner.
    const std::int64_t px = std::int64_t(pp.x) - pp.hotspot_x, py = std::int64_t(pp.y) - pp.hotspot_y;
    const std::int64_t pw = pp.picture.width, ph = pp.picture.height;
    const std::int64_t x0 = std::max<std::int64_t>(px, mrect.x), y0 = std::max<std::int64_t>(py, mrect.y);
    const std::int64_t x1 = std::min<std::int64_t>(px + pw, std::int64_t(mrect.x) + mrect.width);
    const std::int64_t y1 = std::min<std::int64_t>(py + ph, std::int64_t(mrect.y) + mrect.height);
    // Nothing to draw when the picture is empty or wholly on another monitor. The size test also
    // protects the divisions below.
    if (pw <= 0 || ph <= 0 || x0 >= x1 || y0 >= y1) return;
    const Box b = to_points(w, geom::Rect32{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)});
    // The texture coordinates are cut along with the rectangle, so the picture is cropped rather
    // than squeezed. A 32-pixel picture starting 10 pixels before the monitor's right edge shows u
    // from 0 to 0.3125; the neighbouring monitor's window paints the rest.
    dl->AddImage(c.pointer_texture->id(), iv(b.x0, b.y0), iv(b.x1, b.y1),
                 iv(float(x0 - px) / float(pw), float(y0 - py) / float(ph)),
                 iv(float(x1 - px) / float(pw), float(y1 - py) / float(ph)));
}

// The veil around the selection `sp` (all of the window when it lies
// elsewhere), its outline, and a region's corner handles.
void draw_selection(ImDrawList* dl, const CoverState& c, const Box& sp, const Box& win) {
    const Box cl{std::max(sp.x0, win.x0), std::max(sp.y0, win.y0), std::min(sp.x1, win.x1), std::min(sp.y1, win.y1)};
    const ImU32 veil = IM_COL32(5, 5, 7, 148);
    if (cl.x0 >= cl.x1 || cl.y0 >= cl.y1) {
        dl->AddRectFilled(iv(win.x0, win.y0), iv(win.x1, win.y1), veil);
    } else {
        auto band = [&](float x0, float y0, float x1, float y1) {
            // A selection touching a window edge leaves a band with no area, which is skipped.
            if (x1 > x0 && y1 > y0) dl->AddRectFilled(iv(x0, y0), iv(x1, y1), veil);
        };
        // The top and bottom bands take the full width and the side bands only the height between
        // them. They must not overlap, as the translucent veil would be darker there. In a 100 by
        // 80 window with a selection from (20, 10) to (60, 50), they are 100 by 10, 100 by 30, 20
        // by 40 and 40 by 40.
        band(win.x0, win.y0, win.x1, cl.y0);
        band(win.x0, cl.y1, win.x1, win.y1);
        band(win.x0, cl.y0, cl.x0, cl.y1);
        band(cl.x1, cl.y0, win.x1, cl.y1);
    }
    // The outline and handles use the uncut box. Cutting it first would draw a false edge along
    // the monitor's border when the selection continues on the next one.
    outline_inside(dl, iv(sp.x0, sp.y0), iv(sp.x1, sp.y1), kGold);
    if (c.mode != CoverMode::Region) return;
    const ImVec2 corners[4] = {iv(sp.x0, sp.y0), iv(sp.x1, sp.y0), iv(sp.x0, sp.y1), iv(sp.x1, sp.y1)};
    for (const ImVec2& k : corners) {
        dl->AddRectFilled(iv(k.x - 4.5f, k.y - 4.5f), iv(k.x + 4.5f, k.y + 4.5f), kGold);
        outline_inside(dl, iv(k.x - 4.5f, k.y - 4.5f), iv(k.x + 4.5f, k.y + 4.5f), ui::u32(kInk));
    }
}

// The selection's size and position, where they can be read, and its toolbar.
void draw_selection_labels(ImDrawList* dl, const geom::Rect32& sel, const Box& sp, const Box& win,
                           const selection::ToolbarLayout& bar) {
    const ui::FontSpec mono{ui::FontFamily::Monospace, 12.f};
    char size_text[64], pos_text[64];
    std::snprintf(size_text, sizeof size_text, "%d × %d", sel.width, sel.height);
    std::snprintf(pos_text, sizeof pos_text, "x %d · y %d", sel.x, sel.y);
    const ImVec2 ts = label_size(size_text, mono), tp = label_size(pos_text, mono);
    // The mode bar's place is kept free even while the cursor, and so the bar itself, is on
    // another monitor; the labels do not jump when it comes back.
    const Box keep_out[] = {bar.bar, mode_bar_box(win)};
    // Both labels are placed as one strip with a 6-point gap; only the strip's top left corner is
    // used from the result.
    const Box at = selection::place_size_labels(ts.x + 6.f + tp.x, ts.y, sp, win, keep_out);
    const float left = at.x0, top = at.y0;
    gold_shape(dl, iv(left, top), iv(left + ts.x, top + ts.y), 7.f);
    ui::draw_text(dl, mono, iv(left + 9.f, top + 5.f), kInk, size_text);
    // paint_label takes the text's position, so the pill's 9 and 5 point margins are added to make
    // its edge fall right after the gap.
    paint_label(dl, 0, 0, pos_text, mono, iv(left + ts.x + 6.f + 9.f, top + 5.f));
    draw_toolbar(dl, bar);
}

// The cursor's position beside it, while nothing is selected.
void draw_cursor_position(ImDrawList* dl, const CoverState& c, const CoverWindow& w) {
    const Box p = to_points(w, geom::Rect32{c.cursor.x, c.cursor.y, 0, 0});
    char buf[64];
    std::snprintf(buf, sizeof buf, "x %d · y %d", c.cursor.x, c.cursor.y);
    // The 6 points go to the text, not the pill: with its margins the pill starts 3 points left of
    // the cursor and 1 point below it.
    paint_label(dl, 0, 0, buf, {ui::FontFamily::Monospace, 11.5f}, iv(p.x0 + 6.f, p.y0 + 6.f));
}

// The crosshair through the cursor's pixel: a shadow line a pixel off, then
// the gold one, each where the cursor lies within this monitor.
void draw_crosshair(ImDrawList* dl, const CoverState& c, const CoverWindow& w, const Box& win) {
    const float s = w.pixels_per_point > 0 ? w.pixels_per_point : 1.0f;
    const geom::Rect32 mrect = selection::monitor_rect(w.monitor);
    // One desktop pixel in points, used as the line width and the shadow's offset, so the
    // crosshair stays a pixel thin at any scale.
    const float px = 1.f / s;
    const float mw = float(w.monitor.width) / s, mh = float(w.monitor.height) / s;
    // The added half aims at the middle of the cursor's pixel: pixel 101 of a monitor at scale 2
    // gives 50.75 points.
    const float lx = (float(std::int64_t(c.cursor.x) - w.monitor.x) + 0.5f) / s + win.x0;
    const float ly = (float(std::int64_t(c.cursor.y) - w.monitor.y) + 0.5f) / s + win.y0;
    // Each line is tested on its own axis, so a monitor beside the cursor's still shows the
    // horizontal line where it shares the cursor's rows, and the crosshair runs on across
    // monitors.
    const bool vert = c.cursor.x >= mrect.x && std::int64_t(c.cursor.x) < std::int64_t(mrect.x) + mrect.width;
    const bool horiz = c.cursor.y >= mrect.y && std::int64_t(c.cursor.y) < std::int64_t(mrect.y) + mrect.height;
    for (int pass = 0; pass < 2; ++pass) {
        const float o = pass == 0 ? px : 0.f;
        const ImU32 col = pass == 0 ? IM_COL32(0, 0, 0, 140) : kGold;
        if (vert) dl->AddLine(iv(lx + o, win.y0 + o), iv(lx + o, win.y0 + mh + o), col, px);
        if (horiz) dl->AddLine(iv(win.x0 + o, ly + o), iv(win.x0 + mw + o, ly + o), col, px);
    }
}

}  // namespace

void draw_cover(CoverState& c, std::size_t i) {
    CoverWindow& w = c.windows.at(i);
    // The list paints in call order, so the sequence below is the stacking order: picture,
    // pointer, veil and outline, labels and toolbar, crosshair, magnifier, mode bar.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const float s = w.pixels_per_point > 0 ? w.pixels_per_point : 1.0f;
    const Box win = window_box();
    const geom::Rect32 mrect = selection::monitor_rect(w.monitor);

    // The frozen picture is opaque: drawn without blending, every pixel once.
    gui::add_opaque_image(dl, w.texture, {win.x0, win.y0},
                          {win.x0 + float(w.monitor.width) / s, win.y0 + float(w.monitor.height) / s});
    if (c.show_pointer && c.snapshot.pointer_picture && c.pointer_texture) draw_pointer_picture(dl, c, w);

    // The selection is in desktop pixels, the same for every window; to_points turns it into this
    // window's own coordinates.
    std::optional<geom::Rect32> sel;
    if (c.mode != CoverMode::Region) {
        if (auto t = pick_target(c)) sel = t->rect;
    } else {
        sel = selection::current_selection(c.drag, c.cursor, c.preset_selection);
    }
    std::optional<selection::ToolbarLayout> bar;  // on the window of the selection's centre
    if (sel) {
        const Box sp = to_points(w, *sel);
        draw_selection(dl, c, sp, win);
        // A selection across several monitors is veiled and outlined on each, but the centre lies
        // on one, so the labels and toolbar are not repeated.
        if (on_monitor(c, w, selection::centre(*sel))) {
            bar = layout_buttons(sp, win);
            draw_selection_labels(dl, *sel, sp, win, *bar);
        }
    } else if (c.mode == CoverMode::Region && selection::contains(mrect, c.cursor)) {
        draw_cursor_position(dl, c, w);
    }

    if (c.mode == CoverMode::Region) {
        draw_crosshair(dl, c, w, win);
        // The lens is drawn on the cursor's monitor alone. bar is empty when the toolbar is on
        // another window, and then the lens has just the selection to consider.
        if (c.magnifier && selection::contains(mrect, c.cursor)) draw_magnifier(dl, c, w, sel, bar);
    }
    if (on_monitor(c, w, c.cursor)) draw_mode_bar(dl, c);
}

}  // namespace overlay
