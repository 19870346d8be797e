// Vector icons on a 24-unit grid laid over the target square: only the
// width sets the unit, so an icon scales with whatever square it is given.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/icons.h"

namespace ui {
namespace {

// Maps grid units to screen points. For a square at (100, 50) that is 48 wide, u is 2 and at(12,
// 12) gives (124, 74).
struct Grid {
    ImVec2 origin;
    float u;
    ImVec2 at(float gx, float gy) const { return ImVec2(origin.x + gx * u, origin.y + gy * u); }
};

// Takes positions in grid units, but width is already in points and is not scaled again.
struct Pen {
    ImDrawList* dl;
    Grid g;
    ImU32 col;
    float width;

    // The buffer holds 16 points and n is not checked, so a longer list would write past its end.
    // The longest list passed here has 11.
    void polyline(std::initializer_list<ImVec2> pts) const {
        ImVec2 buf[16];
        int n = 0;
        for (ImVec2 p : pts) buf[n++] = g.at(p.x, p.y);
        dl->AddPolyline(buf, n, col, ImDrawFlags_None, width);
    }
    void segment(float x0, float y0, float x1, float y1) const { dl->AddLine(g.at(x0, y0), g.at(x1, y1), col, width); }
    // radius is in points, unlike the radius of circle, which is in grid units and gets multiplied
    // by u.
    void rect(float x0, float y0, float x1, float y1, float radius) const {
        dl->PathRect(g.at(x0, y0), g.at(x1, y1), radius);
        dl->PathStroke(col, ImDrawFlags_Closed, width);
    }
    // A segment count of 0 lets ImGui choose one from the radius.
    void circle(float cx, float cy, float r) const { dl->AddCircle(g.at(cx, cy), r * g.u, col, 0, width); }
};

// Corner radii reach the painter as whole points, at most 255.
float whole_radius(float r) { return std::clamp(std::round(r), 0.f, 255.f); }

}  // namespace

// The stroke is 1.8 units of the 24-unit grid but at least one point: 48 wide gives 3.6, while 12
// wide gives 1 instead of 0.9.
float icon_stroke_width(float width, Rgba colour) {
    if (colour.a == 0) return 0.f;
    return std::max(1.8f * width / 24.f, 1.f);
}

std::array<ImVec2, 17> icon_arc(bool clockwise, ImVec2 centre, float radius, ImVec2 start, ImVec2 end) {
    const float a0 = std::atan2(start.y - centre.y, start.x - centre.x);
    float a1 = std::atan2(end.y - centre.y, end.x - centre.x);
    constexpr float kTau = 2.f * std::numbers::pi_v<float>;
    // Screen y grows downwards, so a rising angle runs clockwise. The end angle is moved by whole
    // turns until it lies on the proper side of the start; equal angles therefore give a full
    // circle.
    if (clockwise)
        while (a1 <= a0) a1 += kTau;
    else
        while (a1 >= a0) a1 -= kTau;
    std::array<ImVec2, 17> pts;
    // Sixteen equal steps give 17 points with both ends included. They are computed from the angle
    // and radius, so start and end only set directions.
    for (int k = 0; k <= 16; ++k) {
        const float a = a0 + (a1 - a0) * float(k) / 16.f;
        pts[std::size_t(k)] = ImVec2(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a));
    }
    return pts;
}

void paint_icon(ImDrawList* dl, IconKind kind, ImVec2 min, ImVec2 max, Rgba colour) {
    if (!dl || colour.a == 0) return;  // strokes of width 0 leave nothing
    const Grid g{min, (max.x - min.x) / 24.f};
    const Pen pen{dl, g, u32(colour), icon_stroke_width(max.x - min.x, colour)};
    const float u = g.u;
    const auto k = static_cast<std::uint8_t>(kind);
    // A value past the last icon is drawn as case 0, so the switch needs no default.
    switch (k > 12 ? 0 : k) {
        case 0:
            pen.polyline({{4, 9}, {4, 4}, {9, 4}});
            pen.polyline({{15, 4}, {20, 4}, {20, 9}});
            pen.polyline({{20, 15}, {20, 20}, {15, 20}});
            pen.polyline({{9, 20}, {4, 20}, {4, 15}});
            pen.segment(12, 9, 12, 15);
            pen.segment(9, 12, 15, 12);
            break;
        case 1:
            pen.rect(3, 5, 21, 19, 0);
            pen.segment(3, 9, 21, 9);
            break;
        case 2:
            pen.rect(2, 4, 22, 17, 0);
            pen.segment(12, 17, 12, 21);
            pen.segment(8, 21, 16, 21);
            break;
        case 3:
            pen.rect(1.5f, 6, 11.5f, 14, 0);
            pen.rect(12.5f, 6, 22.5f, 14, 0);
            pen.segment(5, 18, 9, 18);
            pen.segment(15, 18, 19, 18);
            break;
        case 4:
            pen.circle(12, 12, 4);
            // Eight rays, 45 degrees apart, run from 8 to 10.5 units from the centre and leave a
            // gap around the disc of radius 4. The ray at i = 1 starts near (17.66, 17.66).
            for (int i = 0; i < 8; ++i) {
                const float a = float(i) * std::numbers::pi_v<float> / 4.f;
                pen.segment(12 + 8 * std::cos(a), 12 + 8 * std::sin(a), 12 + 10.5f * std::cos(a),
                            12 + 10.5f * std::sin(a));
            }
            break;
        case 5: {
            // The outer arc takes the long way round, about 260 degrees. The inner one returns
            // counter-clockwise around a centre shifted to the upper right, which hollows out the
            // crescent.
            const auto outer = icon_arc(true, {12, 12}, 9, {21, 12.8f}, {11.2f, 3});
            const auto inner = icon_arc(false, {16.8f, 7.2f}, 7, {11.2f, 3}, {21, 12.8f});
            // Two arcs of 17 points form one stroke, the inner starting about where the outer
            // ends. That is too many points for Pen::polyline, so the painter is called directly.
            ImVec2 pts[34];
            for (std::size_t i = 0; i < 17; ++i) {
                pts[i] = g.at(outer[i].x, outer[i].y);
                pts[17 + i] = g.at(inner[i].x, inner[i].y);
            }
            dl->AddPolyline(pts, 34, pen.col, ImDrawFlags_None, pen.width);
            break;
        }
        case 6:
            // The lines stop at the rims of the knobs: the upper knob spans 16 - 2 to 16 + 2,
            // hence the ends at 14 and 18.
            pen.segment(4, 7, 14, 7);
            pen.segment(18, 7, 20, 7);
            pen.circle(16, 7, 2);
            pen.segment(4, 17, 8, 17);
            pen.segment(12, 17, 20, 17);
            pen.circle(10, 17, 2);
            break;
        case 7:
            pen.polyline({{20, 6.5f}, {20, 14}, {7, 14}});
            pen.polyline({{11, 10}, {7, 14}, {11, 18}});
            break;
        case 8:
            // The corner radius is scaled to points first and then rounded: 1.5 becomes 2 at a
            // width of 24 and 3 at a width of 48.
            dl->AddRectFilled(g.at(7, 7), g.at(17, 17), pen.col, whole_radius(1.5f * u));
            break;
        case 9:
            pen.rect(9, 3, 21, 15, whole_radius(1.5f * u));
            pen.rect(3, 9, 15, 21, whole_radius(1.5f * u));
            break;
        case 10:
            pen.polyline({{4.5f, 12.5f}, {9.5f, 17.5f}, {19.5f, 6.5f}});
            break;
        case 11:
            pen.segment(12, 3.5f, 12, 14);
            pen.polyline({{8, 10}, {12, 14}, {16, 10}});
            pen.polyline({{4.5f, 16}, {4.5f, 20.5f}, {19.5f, 20.5f}, {19.5f, 16}});
            break;
        case 12:
            pen.segment(6, 6, 18, 18);
            pen.segment(18, 6, 6, 18);
            break;
    }
}

void paint_close_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour) {
    if (!dl || colour.a == 0) return;
    const Grid g{min, (max.x - min.x) / 24.f};
    // The stroke is 1.9 units with no lower limit, so unlike in paint_icon it may fall below one
    // point: 12 wide gives 0.95.
    const Pen pen{dl, g, u32(colour), 1.9f * g.u};
    pen.segment(7, 7, 17, 17);
    pen.segment(17, 7, 7, 17);
}

void paint_header_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour) {
    // An empty or inverted square would give a unit of zero or less, so nothing is drawn for it.
    if (!dl || colour.a == 0 || max.x - min.x <= 0.f) return;
    const Grid g{min, (max.x - min.x) / 24.f};
    const Pen pen{dl, g, u32(colour), 1.9f * g.u};
    pen.polyline({{9, 14}, {4, 9}, {9, 4}});
    // The bend is a half circle around (14, 15) with radius 6, written out as nine points 22.5
    // degrees apart between (14, 9) and (14, 21).
    pen.polyline({{4, 9}, {14, 9}, {16.2961f, 9.4567f}, {18.2426f, 10.7574f}, {19.5433f, 12.7039f}, {20, 15},
                  {19.5433f, 17.2961f}, {18.2426f, 19.2426f}, {16.2961f, 20.5433f}, {14, 21}, {11, 21}});
}

}  // namespace ui
