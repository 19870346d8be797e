#pragma once
// The picture of a desktop rectangle from a Snapshot's monitor pictures, and
// what a finished capture becomes: a selection session, a picture with its
// title at once, or a notice. Logic only; the shell applies the answer.

#include <optional>
#include <string>
#include <variant>

#include "capture/snapshot.h"
#include "core/command.h"
#include "render/image.h"
#include "select/select.h"

namespace capture {

// The rectangle (desktop pixels) clipped to `bounds`, with every pixel that
// no monitor covers opaque black and, with `draw_pointer`, the pointer
// picture blended in. None when the rectangle misses `bounds`.
std::optional<Image> compose_region(const Snapshot& snapshot, const geom::Rect32& rect, bool draw_pointer);

// Opaque black, max(bounds.width, 1) × max(bounds.height, 1).
Image blank_picture(const geom::Rect32& bounds);

// The answers of capture_result.
struct OpenSession {
    CoverMode mode = CoverMode::Region;
};
struct ImmediatePicture {
    Image image;
    std::string title;
};
struct ShowNotice {
    std::string key;  // message key: app.no_screen or app.last_region_gone
};
using CaptureResult = std::variant<OpenSession, ImmediatePicture, ShowNotice>;

// What the CaptureDone of `mode` becomes. Titles are looked up in the current
// language. Every answer but OpenSession means: restore the main window
// first, then hand the picture on (FromSettings) or show the notice.
CaptureResult capture_result(const Snapshot& snapshot, CaptureMode mode, bool capture_mouse,
                             const std::optional<geom::Rect32>& last_region);

}  // namespace capture
