#pragma once
// The editor's keyboard shortcuts, without the toolkit: the frame's key
// events in, the effects on the document and its view at once, and the one
// action the screen carries out later in the frame. The screen hands in the
// events of gui::frame_input() and takes the Ctrl shortcuts this reports
// with gui::consume_key, so no widget sees them.

#include <cstddef>
#include <span>
#include <vector>

#include "editor/commands.h"
#include "gui/gui.h"

namespace editor {

struct KeyboardStep {
    EditorAction action;              // the file shortcuts' action, else None
    std::vector<std::size_t> taken;   // indices of the key events the shortcuts took
};

// One frame of the table. `text_field_focus`: a text field of the window
// had the keyboard in the previous frame (this runs before this frame's
// widgets); an open canvas text box counts as typing too.
KeyboardStep keyboard(Editor& ed, EditorView& view, std::span<const gui::KeyEvent> keys, bool text_field_focus);

// One arrow step of the selected element: the first step of a run records
// the run's undo entry, every step marks the document edited.
void nudge_selected(Editor& ed, float dx, float dy);

}  // namespace editor
