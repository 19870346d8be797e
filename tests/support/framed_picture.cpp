#include "support/framed_picture.h"

#include <utility>

namespace testsupport {

Element element(Shape shape, Tool tool, PointF a, PointF b) {
    Element e;
    e.shape = std::move(shape);
    e.a = a;
    e.b = b;
    e.style = style_of(editor::default_styles(), tool);
    return e;
}

}  // namespace testsupport
