/*
 * Builds a fixed list of editor elements without random input, so benchmarks that share it draw
 * the same scene. The add helper joins a shape, its tool's default style and two points into an
 * element and appends it. The loops run from the top of the picture to the bottom, and their order
 * is the order of the list.
 */
#pragma once
// The 200 elements of the canvas and screen benchmarks on a 1920 × 1080
// picture: 20 texts, 20 bubbles, 10 freehand strokes of 500 points, 10
// effects and 140 shapes with shadows.

#include <cmath>
#include <string>
#include <vector>

#include "editor/editor.h"

namespace bench {

inline std::vector<Element> canvas_elements() {
    const ToolStyles styles = editor::default_styles();
    std::vector<Element> out;
    auto add = [&](Shape s, Tool t, geom::PointF a, geom::PointF b) {
        Element e;
        e.shape = std::move(s);
        e.style = style_of(styles, t);
        // Overrides the style's own setting: texts and bubbles get a shadow too, not just the
        // shapes of the last loop.
        e.style.shadow = t != Tool::Highlight && t != Tool::Obfuscate && t != Tool::Freehand;
        e.a = a;
        e.b = b;
        out.push_back(std::move(e));
    };
    for (int i = 0; i < 20; ++i) {
        const float x = 40 + 90.f * float(i), y = 60;
        add(shape::Text{"Text number " + std::to_string(i) + " with a few words"}, Tool::Text, {x, y}, {x + 160, y + 40});
        add(shape::Bubble{"Bubble " + std::to_string(i), {x - 20, y + 90}}, Tool::Bubble, {x, y + 110}, {x + 180, y + 180});
    }
    for (int i = 0; i < 10; ++i) {
        std::vector<geom::PointF> pts;
        for (int k = 0; k < 500; ++k)
            pts.push_back({100 + 170.f * float(i) + 60 * std::sin(float(k) * 0.05f), 320 + float(k) * 0.6f});
        // The two points are the stroke's ends, not its bounding box; the sine swings 60 pixels to
        // either side.
        add(shape::Freehand{pts}, Tool::Freehand, pts.front(), pts.back());
    }
    for (int i = 0; i < 10; ++i) {
        const float x = 60 + 180.f * float(i);
        add(i % 2 ? Shape{shape::Obfuscate{}} : Shape{shape::Highlight{}}, i % 2 ? Tool::Obfuscate : Tool::Highlight,
            {x, 700}, {x + 120, 780});
    }
    const Tool kinds[] = {Tool::Rect, Tool::Ellipse, Tool::Line, Tool::Arrow, Tool::Counter};
    // Five kinds against seven rows puts each kind on each row, 28 of each in all. The last
    // element ends at x 30 + 13 * 139 + 60 = 1897, inside the picture.
    for (int i = 0; i < 140; ++i) {
        const Tool t = kinds[i % 5];
        const float x = 30 + 13.f * float(i), y = 820 + float(i % 7) * 30;
        Shape s = t == Tool::Rect      ? Shape{shape::Rect{}}
                  : t == Tool::Ellipse ? Shape{shape::Ellipse{}}
                  : t == Tool::Line    ? Shape{shape::Line{}}
                  : t == Tool::Arrow   ? Shape{shape::Arrow{}}
                                       : Shape{shape::Counter{}};
        add(std::move(s), t, {x, y}, {x + 60, y + 40});
    }
    return out;
}

}  // namespace bench
