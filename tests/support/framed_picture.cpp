/*
 * Finds the framed picture on screen and supplies strokes paired with the elements they should
 * draw. A stroke's path is in picture coordinates; gesture_words shifts it by the corner that
 * resting_framed_picture found.
 */
#include "support/framed_picture.h"

#include <sstream>
#include <utility>

namespace testsupport {

std::optional<ShownPicture> resting_framed_picture(const XSession& x, const std::filesystem::path& shot,
                                                   double timeout_s) {
    std::optional<ShownPicture> last, rest;
    wait_until([&] {
        std::optional<ShownPicture> now;
        if (x.screenshot_root(shot)) {
            std::istringstream out(x.output({"/usr/bin/python3", "-c", kFindFramedPicture, shot.string()}, 30.0));
            ShownPicture p;
            if (out >> p.x >> p.y >> p.width >> p.height) now = p;
        }
        // Two empty results compare equal too, hence the test of `now`. A failed look also clears
        // `last`, so box, nothing, box is not yet at rest.
        if (now && now == last) rest = now;
        last = now;
        return rest.has_value();
    }, timeout_s);
    return rest;
}

Element element(Shape shape, Tool tool, geom::PointF a, geom::PointF b) {
    Element e;
    e.shape = std::move(shape);
    e.a = a;
    e.b = b;
    e.style = style_of(editor::default_styles(), tool);
    return e;
}

// Boxes span the path's first and last points; only Freehand keeps the middle one. Arrow runs
// upwards, so its `a` is the lower left end.
std::vector<Stroke> shape_strokes() {
    return {
        {Tool::Rect, {{20, 20}, {70, 50}, {120, 80}}, element(shape::Rect{}, Tool::Rect, {20, 20}, {120, 80})},
        {Tool::Ellipse, {{140, 20}, {190, 50}, {240, 80}},
         element(shape::Ellipse{}, Tool::Ellipse, {140, 20}, {240, 80})},
        {Tool::Line, {{260, 20}, {310, 50}, {360, 80}}, element(shape::Line{}, Tool::Line, {260, 20}, {360, 80})},
        {Tool::Arrow, {{380, 80}, {430, 50}, {480, 20}}, element(shape::Arrow{}, Tool::Arrow, {380, 80}, {480, 20})},
        {Tool::Freehand, {{500, 20}, {540, 60}, {580, 30}},
         element(shape::Freehand{{{500, 20}, {540, 60}, {580, 30}}}, Tool::Freehand, {500, 20}, {580, 30})},
    };
}

// Counter's click at (450, 150) is the centre of a 30 x 30 box, hence corners 15 either way.
std::vector<Stroke> mark_strokes() {
    return {
        {Tool::Counter, {{450, 150}}, element(shape::Counter{}, Tool::Counter, {435, 135}, {465, 165})},
        {Tool::Highlight, {{20, 220}, {110, 250}, {200, 280}},
         element(shape::Highlight{}, Tool::Highlight, {20, 220}, {200, 280})},
        {Tool::Obfuscate, {{220, 220}, {310, 250}, {400, 280}},
         element(shape::Obfuscate{}, Tool::Obfuscate, {220, 220}, {400, 280})},
    };
}

// `path` needs at least one point; a single one gives a click. Fractions are cut off before the
// shift: with px = 100, py = 50, (20, 20) to (70, 50) presses at 120 70 and moves to 170 100.
std::vector<std::string> gesture_words(const std::vector<geom::PointF>& path, int px, int py) {
    const auto sx = [&](float v) { return std::to_string(px + int(v)); };
    const auto sy = [&](float v) { return std::to_string(py + int(v)); };
    // --sync waits for the pointer to arrive, so the press lands on the first point.
    std::vector<std::string> a{"mousemove", "--sync", sx(path[0].x), sy(path[0].y), "mousedown", "1"};
    for (std::size_t i = 1; i < path.size(); ++i) a.insert(a.end(), {"mousemove", sx(path[i].x), sy(path[i].y)});
    a.insert(a.end(), {"mouseup", "1"});
    return a;
}

}  // namespace testsupport
