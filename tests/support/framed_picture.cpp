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
        if (now && now == last) rest = now;
        last = now;
        return rest.has_value();
    }, timeout_s);
    return rest;
}

Element element(Shape shape, Tool tool, PointF a, PointF b) {
    Element e;
    e.shape = std::move(shape);
    e.a = a;
    e.b = b;
    e.style = style_of(editor::default_styles(), tool);
    return e;
}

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

}  // namespace testsupport
