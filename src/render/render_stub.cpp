// Interim until the renderer lands: pictures pass through unchanged.
#include "render/render.h"

namespace render {
SharedImage flatten(const RenderDoc& doc) { return doc.image; }
}  // namespace render
