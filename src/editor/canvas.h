#pragma once
// The editor's canvas: the picture with its annotations inside the image
// view's scroll area, the crop and selection frames, the text box, and the
// pointer input that draws, picks, moves, resizes and types (the state
// machine is in canvas_logic.h). UI thread, inside a frame.

#include <functional>
#include <string_view>

#include "editor/canvas_logic.h"
#include "editor/image_view.h"

struct Editor;
struct EditorView;
struct ImDrawList;
namespace ui {
struct Palette;
}

namespace editor {

// What the image view hands to the canvas each frame.
struct CanvasView {
    geom::Vec2 display_size;  // picture size × scale, points
    float scale = 1.0f;       // points per picture pixel: zoom / pixels per point
    const ui::Palette* palette = nullptr;
    Editor* editor = nullptr;
    EditorView* view = nullptr;  // the tool, the picture's texture and the drag state
    CanvasLayout layout;         // the canvas size and the picture's place in it
};

// Lays out, paints and handles the pointer for one frame.
void canvas(const CanvasView& view);
// The closure the image view hands to its scroll area.
std::function<void()> canvas_shim(const CanvasView& view);

// Paints the text of a Text or Bubble into its screen box `box` (min x, min y,
// max x, max y in points): centred, wrapped to the box, in `colour` at `size`
// points, with the five shadow steps first when `shadow` is set. Lines of
// right-to-left text are drawn reordered and joined, as the renderer draws
// them, unless `as_typed` (the text being typed into shows as typed).
void paint_text_preview(ImDrawList* dl, geom::BoxF box, std::string_view text, const Style& style, Rgba colour, float size,
                        float scale, bool shadow, bool as_typed = false);

}  // namespace editor
