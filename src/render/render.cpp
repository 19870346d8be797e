// render::flatten: effects on the straight picture, then every drawn element
// through Cairo on one premultiplied buffer, converted once at each end.
//
// [SECTION] Pixel conversion
// [SECTION] Paths and the painter
// [SECTION] Element kinds
// [SECTION] flatten

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "render/font.h"
#include "render/render.h"

// Turns a picture and its element list into one finished picture. flatten copies the pixels,
// applies the region effects, converts the buffer to premultiplied form, then draws the elements
// in list order and converts back. The drawing functions build Path objects from element corners
// and hand them to Painter, which replays each path into its Cairo tiles. Text bypasses Painter
// and writes to the same bytes through Ctx, so Cairo must be flushed before and told of the change
// after. The Painter must be flushed before the buffer is read again.
static_assert(std::endian::native == std::endian::little, "the buffer's byte order assumes a little-endian host");

namespace render {

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Pixel conversion
//-----------------------------------------------------------------------------

// Straight RGBA into premultiplied B, G, R, A, in place.
void premultiply_in_place(std::uint8_t* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        // All four bytes are read before any is written, because red and blue trade places within
        // the same pixel.
        const unsigned r = p[0], g = p[1], b = p[2], a = p[3];
        if (a == 255) {
            p[0] = std::uint8_t(b);
            p[2] = std::uint8_t(r);
        } else {
            // The division truncates, so a channel ends at or below its alpha, as premultiplied
            // pixels must: 200 at alpha 128 gives 25600 / 255 = 100.
            p[0] = std::uint8_t(b * a / 255);
            p[1] = std::uint8_t(g * a / 255);
            p[2] = std::uint8_t(r * a / 255);
        }
    }
}

// Premultiplied B, G, R, A back into straight RGBA, in place.
void unpremultiply_in_place(std::uint8_t* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned b = p[0], g = p[1], r = p[2], a = p[3];
        if (a == 255) {
            p[0] = std::uint8_t(r);
            p[2] = std::uint8_t(b);
        } else if (a == 0) {
            // Zero alpha cannot be divided by, and the pixel has no visible colour to recover, so
            // all four bytes become zero.
            std::memset(p, 0, 4);
        } else {
            // Adding a / 2 rounds to nearest, but the truncation on the way in can still cost a
            // step: 100 at alpha 128 gives 25564 / 128 = 199, where 200 went in. The cap at 255
            // covers a channel that exceeds its alpha.
            p[0] = std::uint8_t(std::min(255u, (r * 255u + a / 2) / a));
            p[1] = std::uint8_t(std::min(255u, (g * 255u + a / 2) / a));
            p[2] = std::uint8_t(std::min(255u, (b * 255u + a / 2) / a));
        }
    }
}

// Colour parts in 0 to 1, not multiplied by alpha, in the form cairo_set_source_rgba takes.
struct Straight {
    double r, g, b, a;
};

// Element colours are premultiplied; the rasteriser takes straight ones.
Straight to_straight(const Rgba& c) {
    const unsigned a = c.a;
    std::uint8_t out[3] = {c.r, c.g, c.b};
    // Alpha 0 would divide by zero and alpha 255 needs no scaling. Otherwise each channel is
    // scaled up and rounded: the shadow grey 39 at alpha 100 becomes 39 * 2.55 + 0.5, cut to 99.
    if (a != 0 && a != 255) {
        const float k = 255.0f / float(a);
        for (std::uint8_t& v : out) v = std::uint8_t(std::min(255.0f, std::trunc(float(v) * k + 0.5f)));
    }
    return {out[0] / 255.0, out[1] / 255.0, out[2] / 255.0, a / 255.0};
}

//-----------------------------------------------------------------------------
// [SECTION] Paths and the painter
//-----------------------------------------------------------------------------

// A path beyond kMaxCoord is treated as unformable.
bool usable(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoord; }

// A recorded outline that can be replayed many times at different offsets. One unusable coordinate
// clears ok for good, and Painter then skips the whole path rather than drawing part of it.
struct Path {
    enum class Op : std::uint8_t { Move, Line, Curve, Close };
    struct Step {
        Op op;
        geom::PointF p[3];
    };
    std::vector<Step> steps;
    bool ok = true;

    // Sticky: once a point fails, later good points do not restore ok. NaN and infinities fail as
    // well as coordinates that are too large.
    void check(geom::PointF p) { ok = ok && usable(p.x) && usable(p.y); }
    void move(geom::PointF p) { check(p); steps.push_back({Op::Move, {p, {}, {}}}); }
    void line(geom::PointF p) { check(p); steps.push_back({Op::Line, {p, {}, {}}}); }
    void curve(geom::PointF c1, geom::PointF c2, geom::PointF p) {
        check(c1);
        check(c2);
        check(p);
        // The two control points come first and the end point last, the order emit passes on to
        // cairo_curve_to.
        steps.push_back({Op::Curve, {c1, c2, p}});
    }
    void close() { steps.push_back({Op::Close, {}}); }
    bool formed() const { return ok && !steps.empty(); }
};

// The first point starts the outline, the others are joined to it in the order given, and the last
// is joined back to the first.
Path polygon(std::initializer_list<geom::PointF> pts) {
    Path path;
    bool first = true;
    for (geom::PointF p : pts) {
        first ? path.move(p) : path.line(p);
        first = false;
    }
    path.close();
    return path;
}

Path rect_path(geom::PointF lo, geom::PointF hi) { return polygon({{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}}); }

Path oval_path(geom::PointF lo, geom::PointF hi) {
    Path path;
    const float cx = (lo.x + hi.x) * 0.5f, cy = (lo.y + hi.y) * 0.5f;
    const float rx = (hi.x - lo.x) * 0.5f, ry = (hi.y - lo.y) * 0.5f;
    const float kx = rx * 0.5523f, ky = ry * 0.5523f;
    path.move({cx + rx, cy});
    path.curve({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    path.curve({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    path.curve({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    path.curve({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    path.close();
    return path;
}

// The comparison is false for NaN too, so a NaN thickness also yields 0.5.
float stroke_width(float thickness) { return thickness > 0.5f ? thickness : 0.5f; }

// The buffer seen by Cairo as tiles of at most kTile pixels a side (its image
// surfaces stop at 32 767), all sharing the one premultiplied buffer.
class Painter {
public:
    static constexpr int kTile = 16384;

    Painter(std::uint8_t* pixels, int width, int height) {
        const std::size_t stride = std::size_t(width) * 4;
        // Returning here leaves m_tiles empty, so fill, stroke, flush and mark_dirty loop over
        // nothing.
        if (stride > std::size_t(INT32_MAX)) return;  // too wide for Cairo: shapes are not drawn
        // A picture 40000 wide gets tiles starting at 0, 16384 and 32768, the last one 7232 pixels
        // wide.
        for (int ty = 0; ty < height; ty += kTile)
            for (int tx = 0; tx < width; tx += kTile) {
                // The surface starts at the tile's first pixel but keeps the full picture's
                // stride, so each row steps past the neighbouring tiles. Cairo does not own these
                // bytes: the buffer must stay in place as long as the Painter lives.
                cairo_surface_t* s = cairo_image_surface_create_for_data(
                    pixels + std::size_t(ty) * stride + std::size_t(tx) * 4, CAIRO_FORMAT_ARGB32,
                    std::min(kTile, width - tx), std::min(kTile, height - ty), int(stride));
                cairo_t* cr = cairo_create(s);
                cairo_surface_destroy(s);  // the context holds it
                // Lets callers use picture coordinates for every tile; Cairo drops whatever falls
                // outside the tile.
                cairo_translate(cr, -tx, -ty);
                cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
                cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                cairo_set_miter_limit(cr, 4.0);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                m_tiles.push_back(cr);
            }
    }
    ~Painter() {
        for (cairo_t* cr : m_tiles) cairo_destroy(cr);
    }
    // A copy would destroy the same contexts a second time.
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // The path is replayed into every tile, so a shape crossing a tile border is completed by its
    // neighbour. The offset serves the shadow passes without building a new path.
    void fill(const Path& path, const Rgba& colour, float dx = 0, float dy = 0) {
        if (!path.formed()) return;
        const Straight c = to_straight(colour);
        for (cairo_t* cr : m_tiles) {
            emit(cr, path, dx, dy);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
            cairo_fill(cr);
        }
    }
    void stroke(const Path& path, const Rgba& colour, float width, float dx = 0, float dy = 0) {
        // The width is checked here because Path only checks coordinates; an infinite thickness
        // passes through stroke_width and is stopped at this point.
        if (!path.formed() || !usable(width)) return;
        const Straight c = to_straight(colour);
        for (cairo_t* cr : m_tiles) {
            emit(cr, path, dx, dy);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
            cairo_set_line_width(cr, width);
            cairo_stroke(cr);
        }
    }
    // Around writes to the buffer that do not go through Cairo.
    void flush() {
        // Makes Cairo finish any pending drawing, so that the bytes are up to date before other
        // code reads or blends onto them.
        for (cairo_t* cr : m_tiles) cairo_surface_flush(cairo_get_target(cr));
    }
    void mark_dirty() {
        // Tells Cairo that the pixels changed behind its back, so it does not go on with stale
        // contents.
        for (cairo_t* cr : m_tiles) cairo_surface_mark_dirty(cairo_get_target(cr));
    }

private:
    static void emit(cairo_t* cr, const Path& path, float dx, float dy) {
        // Starts from an empty path, so nothing left in the context joins the new shape.
        cairo_new_path(cr);
        for (const Path::Step& s : path.steps) {
            switch (s.op) {
            case Path::Op::Move: cairo_move_to(cr, s.p[0].x + dx, s.p[0].y + dy); break;
            case Path::Op::Line: cairo_line_to(cr, s.p[0].x + dx, s.p[0].y + dy); break;
            case Path::Op::Curve:
                cairo_curve_to(cr, s.p[0].x + dx, s.p[0].y + dy, s.p[1].x + dx, s.p[1].y + dy, s.p[2].x + dx,
                               s.p[2].y + dy);
                break;
            case Path::Op::Close: cairo_close_path(cr); break;
            }
        }
    }
    std::vector<cairo_t*> m_tiles;
};

//-----------------------------------------------------------------------------
// [SECTION] Element kinds
//-----------------------------------------------------------------------------

struct Box {
    geom::PointF lo, hi;
};

// The painter and the canvas address the same pixels, which is why text must go through the method
// below and not straight to draw_text.
struct Ctx {
    Painter& painter;
    PremulCanvas canvas;
    const std::array<std::shared_ptr<const OutlineFont>, 4>& fonts;

    void text(const Box& box, std::string_view text, const Style& st, float px, bool shadow) {
        // Flush, draw, mark dirty: the order matters, as the text is blended onto the shapes
        // already drawn and later shapes go on top of it.
        painter.flush();
        draw_text(canvas, fonts, box.lo.x, box.lo.y, box.hi.x, box.hi.y, text, st, px, st.line, shadow);
        painter.mark_dirty();
    }
};

// Tests the raw thickness, so zero means no outline at all, while 0.2 counts as one and is widened
// to 0.5 by stroke_width.
bool outlined(const Style& s) { return s.thickness > 0 && s.line.a != 0; }
bool filled(const Style& s) { return s.fill.a != 0; }

// The element's corners may come in any order: (30, 10) and (10, 40) give lo (10, 10) and hi (30,
// 40).
Box box_of(const Element& e) {
    // fmin/fmax as for effect rectangles: a NaN corner takes the other's value.
    return {{std::fmin(e.a.x, e.b.x), std::fmin(e.a.y, e.b.y)}, {std::fmax(e.a.x, e.b.x), std::fmax(e.a.y, e.b.y)}};
}

// Keeps lo and moves hi so that each side is at least 0.5; a box with no height would otherwise
// enclose no area to fill.
Box raised(Box b) {
    b.hi.x = std::max(b.hi.x, b.lo.x + 0.5f);
    b.hi.y = std::max(b.hi.y, b.lo.y + 0.5f);
    return b;
}

// Points to pixels at 96 pixels an inch: 12 pt gives 16.
float text_px(const Style& s) { return s.font_pt * 96.0f / 72.0f; }

// Shadow strokes, fill and outline of a Rect, Ellipse or Text path.
void box_sequence(Ctx& ctx, const Path& path, const Style& st) {
    const bool out = outlined(st), in = filled(st);
    if (st.shadow && (out || in)) {
        // A shape with a fill but no outline still needs a line to cast its shadow, so a width of
        // 1 is used.
        const float width = out ? stroke_width(st.thickness) : 1.0f;
        for (std::size_t k = 0; k < kShadowPasses.size(); ++k)
            ctx.painter.stroke(path, kShadowPasses[k], width, float(k + 1), float(k + 1));
    }
    // Fill goes before outline, so the inner half of the line stays visible. draw_bubble uses the
    // opposite order.
    if (in) ctx.painter.fill(path, st.fill);
    if (out) ctx.painter.stroke(path, st.line, stroke_width(st.thickness));
}

geom::PointF sub(geom::PointF a, geom::PointF b) { return {a.x - b.x, a.y - b.y}; }
float length(geom::PointF v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// A triangle 6 w long and 4 w wide at its base. With the tip at (100, 0), the other end at (0, 0)
// and w = 2, the base corners are (88, 4) and (88, -4). When both ends coincide, the direction is
// zero and the triangle shrinks to a point.
Path head(geom::PointF tip, geom::PointF other, float w) {
    const geom::PointF d = sub(tip, other);
    const float len = length(d);
    geom::PointF u = len > 0 ? geom::PointF{d.x / len, d.y / len} : d;
    if (!std::isfinite(u.x) || !std::isfinite(u.y)) u = {1, 0};
    const geom::PointF n{-u.y, u.x};
    const geom::PointF base{tip.x - 6 * w * u.x, tip.y - 6 * w * u.y};
    return polygon({tip, {base.x + 2 * w * n.x, base.y + 2 * w * n.y}, {base.x - 2 * w * n.x, base.y - 2 * w * n.y}});
}

void draw_line(Ctx& ctx, const Element& e, bool arrow) {
    const Style& st = e.style;
    // Heads are sized for a thickness of at least 1, though the shaft itself may be as thin as
    // 0.5.
    const float w = st.thickness > 1.0f ? st.thickness : 1.0f;
    const float len = length(sub(e.b, e.a));
    const bool end_head = arrow && (st.heads == Heads::End || st.heads == Heads::Both);
    const bool start_head = arrow && (st.heads == Heads::Start || st.heads == Heads::Both);
    geom::PointF from = e.a, to = e.b;
    // The shaft stops 5 w short of the tip, inside the 6 w head, so its round cap does not poke
    // out past the point. At thickness 4 and length 100 it ends at 80, and the head's base lies at
    // 76. Shorter lines keep their full shaft.
    if (end_head && len > 5 * w) {
        to = {e.b.x - (e.b.x - e.a.x) / len * 5 * w, e.b.y - (e.b.y - e.a.y) / len * 5 * w};
    }
    if (start_head && len > 5 * w) {
        // The direction comes from the already shortened shaft. With two heads, w = 1 and length
        // 8, the shaft runs from 5 back to 3, which both heads cover.
        const geom::PointF d = sub(to, from);
        const float l2 = length(d);
        if (l2 > 0) from = {from.x + d.x / l2 * 5 * w, from.y + d.y / l2 * 5 * w};
    }
    Path shaft;
    shaft.move(from);
    shaft.line(to);
    std::vector<Path> heads;
    // Heads take the element's own end points, not the shortened ones, so the tips land exactly
    // where the arrow was placed.
    if (end_head) heads.push_back(head(e.b, e.a, w));
    if (start_head) heads.push_back(head(e.a, e.b, w));
    // Paints shaft and heads together in one colour at one offset, so all shadow passes lie
    // beneath the final arrow.
    auto pass = [&](const Rgba& colour, float off) {
        ctx.painter.stroke(shaft, colour, stroke_width(st.thickness), off, off);
        for (const Path& h : heads) ctx.painter.fill(h, colour, off, off);
    };
    if (st.shadow)
        for (std::size_t k = 0; k < kShadowPasses.size(); ++k) pass(kShadowPasses[k], float(k + 1));
    pass(st.line, 0);
}

void draw_freehand(Ctx& ctx, const Element& e, const std::vector<geom::PointF>& points) {
    if (points.empty()) return;
    Path path;
    path.move(points[0]);
    // A move alone strokes nothing. A tiny segment with round caps turns a single point into a dot
    // as wide as the stroke.
    if (points.size() == 1) path.line({points[0].x + 0.01f, points[0].y});
    for (std::size_t i = 1; i < points.size(); ++i) path.line(points[i]);
    ctx.painter.stroke(path, e.style.line, stroke_width(e.style.thickness));
}

void draw_bubble(Ctx& ctx, const Element& e, const shape::Bubble& bubble) {
    const Style& st = e.style;
    const Box box = box_of(e);
    const float x0 = box.lo.x, y0 = box.lo.y, x1 = box.hi.x, y1 = box.hi.y;
    const float W = x1 - x0, H = y1 - y0;
    // Corner radius: half the shorter side less the outline, at most 30, then halved. A 200 x 100
    // box at thickness 2 gives min(48, 30) / 2 = 15. An outline thicker than half the side gives
    // 0, hence square corners.
    const float t = std::max(0.0f, std::min(std::min(W, H) * 0.5f - st.thickness, 30.0f) * 0.5f);
    const float r = std::max(0.0f, std::min({W / 2, H / 2, t}));
    const float k = r * 0.5523f;
    Path body;
    body.move({x0 + r, y0});
    body.line({x1 - r, y0});
    body.curve({x1 - r + k, y0}, {x1, y0 + r - k}, {x1, y0 + r});
    body.line({x1, y1 - r});
    body.curve({x1, y1 - r + k}, {x1 - r + k, y1}, {x1 - r, y1});
    body.line({x0 + r, y1});
    body.curve({x0 + r - k, y1}, {x0, y1 - r + k}, {x0, y1 - r});
    body.line({x0, y0 + r});
    body.curve({x0, y0 + r - k}, {x0 + r - k, y0}, {x0 + r, y0});
    body.close();

    // The tail is a triangle from the middle of the box to the tail point, with its base across
    // the centre at right angles to that direction.
    const geom::PointF c{(x0 + x1) / 2, (y0 + y1) / 2};
    const geom::PointF d = sub(bubble.tail, c);
    const float len = length(d);
    const geom::PointF u = len > 0 ? geom::PointF{d.x / len, d.y / len} : d;
    const geom::PointF n = std::isfinite(u.x) && std::isfinite(u.y) ? geom::PointF{-u.y, u.x} : geom::PointF{-1, 0};
    // Half the width of the tail's base, kept within the box: 200 x 100 gives 15, while 200 x 10
    // is held to 5 rather than 10.5.
    const float h = std::min({(W + H) / 20, W / 2, H / 2});
    const Path tail = polygon({{c.x + h * n.x, c.y + h * n.y}, {c.x - h * n.x, c.y - h * n.y}, bubble.tail});

    const bool out = outlined(st), in = filled(st);
    if (st.shadow && (out || in)) {
        const float width = out ? stroke_width(st.thickness) : 1.0f;
        for (std::size_t p = 0; p < kShadowPasses.size(); ++p) {
            const float off = float(p + 1);
            ctx.painter.stroke(body, kShadowPasses[p], width, off, off);
            ctx.painter.stroke(tail, kShadowPasses[p], width, off, off);
        }
    }
    // Outlines come before fills here, so an opaque fill hides the lines where body and tail cross
    // and the two read as one shape. It also covers the inner half of the outline.
    if (out) {
        ctx.painter.stroke(body, st.line, stroke_width(st.thickness));
        ctx.painter.stroke(tail, st.line, stroke_width(st.thickness));
    }
    if (in) {
        ctx.painter.fill(body, st.fill);
        ctx.painter.fill(tail, st.fill);
    }
    ctx.text(box, bubble.text, st, text_px(st), false);
}

void draw_counter(Ctx& ctx, const Element& e, unsigned number) {
    const Box box = box_of(e);
    const Box rb = raised(box);
    ctx.painter.fill(oval_path(rb.lo, rb.hi), e.style.fill);
    // Works on a copy so that the element keeps its style. The zero thickness stops the outline
    // from insetting the digits, and the bold flag picks the font.
    Style st = e.style;
    st.thickness = 0;
    st.bold = true;
    st.italic = false;
    const std::string digits = std::to_string(number);
    const float W = rb.hi.x - rb.lo.x, H = rb.hi.y - rb.lo.y;
    // The size shrinks as digits are added, so longer numbers still fit: in a 40 x 40 box one
    // digit gets 33.6 / 0.9 = 37.3 pixels and two get 33.6 / 1.45 = 23.2.
    const float px = std::min(std::fabs(W), std::fabs(H)) * 0.84f / (float(digits.size()) * 0.55f + 0.35f);
    ctx.text(box, digits, st, px, false);
}

void draw_element(Ctx& ctx, const Element& e, unsigned counter) {
    const Style& st = e.style;
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, shape::Rect> || std::is_same_v<T, shape::Ellipse>) {
                const Box b = raised(box_of(e));
                box_sequence(ctx, std::is_same_v<T, shape::Rect> ? rect_path(b.lo, b.hi) : oval_path(b.lo, b.hi), st);
            } else if constexpr (std::is_same_v<T, shape::Text>) {
                const Box b = box_of(e), rb = raised(b);
                box_sequence(ctx, rect_path(rb.lo, rb.hi), st);
                // The letters cast their own shadow only when the box has no fill; a filled box
                // casts one instead.
                ctx.text(b, s.text, st, text_px(st), st.shadow && !filled(st));
            } else if constexpr (std::is_same_v<T, shape::Line>) {
                draw_line(ctx, e, false);
            } else if constexpr (std::is_same_v<T, shape::Arrow>) {
                draw_line(ctx, e, true);
            } else if constexpr (std::is_same_v<T, shape::Freehand>) {
                draw_freehand(ctx, e, s.points);
            } else if constexpr (std::is_same_v<T, shape::Bubble>) {
                draw_bubble(ctx, e, s);
            } else if constexpr (std::is_same_v<T, shape::Counter>) {
                draw_counter(ctx, e, counter);
            }
            // Highlight and Obfuscate were applied with the effects.
        },
        e.shape);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] flatten
//-----------------------------------------------------------------------------

SharedImage flatten(const RenderDoc& doc) {
    // Returns the same shared picture without copying; a null image comes back as null.
    if (!doc.image || !doc.elements || doc.elements->empty()) return doc.image;
    const std::vector<Element>& elements = *doc.elements;
    const Image& picture = *doc.image;

    // One buffer serves every step, since each fresh page of a large picture
    // costs a fault: the effects run on it (straight), the shapes and texts
    // (premultiplied), and it becomes the result.
    const std::uint32_t w = std::max<std::uint32_t>(picture.width, 1), h = std::max<std::uint32_t>(picture.height, 1);
    // Widened before multiplying, since the pixel count of a large picture can exceed 32 bits.
    const std::size_t count = std::size_t(w) * h;
    Image out;
    if (w == picture.width && h == picture.height && picture.pixels.size() == count * 4) {
        out = picture;
    } else {  // an empty or short picture: what there is, on transparent
        out = Image(w, h);
        const std::size_t have = std::min(picture.pixels.size(), count * 4);
        if (have) std::memcpy(out.pixels.data(), picture.pixels.data(), have);
    }
    // All effects run before any shape is drawn, so a blur later in the list does not touch a
    // shape earlier in it.
    for (const Element& e : elements) apply_effect(out, e);
    premultiply_in_place(out.pixels.data(), count);

    {
        Painter painter(out.pixels.data(), int(w), int(h));
        Ctx ctx{painter, PremulCanvas{out.pixels.data(), int(w), int(h), std::size_t(w) * 4}, doc.fonts};
        unsigned counters = 0;
        for (const Element& e : elements) {
            // Counted before drawing, so the first counter shows 1; other kinds in between do not
            // advance the number.
            if (std::holds_alternative<shape::Counter>(e.shape)) ++counters;
            draw_element(ctx, e, counters);
        }
        painter.flush();
    }

    unpremultiply_in_place(out.pixels.data(), count);
    return share(std::move(out));
}

}  // namespace render
