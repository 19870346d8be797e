#pragma once
// Burns a document's annotations into its picture.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "editor/element.h"
#include "render/image.h"

namespace render {

class OutlineFont;  // a shared, read-only outline font (render/font.h)

struct RenderDoc {
    SharedImage image;
    std::optional<std::vector<Element>> elements;  // none: the picture only
    // regular, bold, italic, bold italic; any may be absent
    std::array<std::shared_ptr<const OutlineFont>, 4> fonts;
};

// A new picture with every effect, shape and text burnt in; the same picture
// when there is nothing to draw. Runs on the caller's thread.
SharedImage flatten(const RenderDoc& doc);

}  // namespace render
