#pragma once
// The editing of the open text box: the element's own UTF-8 text, the caret
// and the selection as byte offsets on character boundaries. The toolkit's
// field cannot hold characters above U+FFFF (its edit buffer is 16-bit), so
// the box edits the text here and the field only holds the keyboard focus.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui.h"
#include "gui/painter.h"

namespace editor {

enum class BoxAction : std::uint8_t {
    Left, Right, WordLeft, WordRight, Up, Down, LineStart, LineEnd, TextStart, TextEnd,
    Backspace, WordBackspace, Delete, WordDelete, NewLine, SelectAll, Copy, Cut, Paste, Undo, Redo,
};

struct BoxKey {
    BoxAction action = BoxAction::Left;
    bool extend = false;  // Shift held: the caret moves, the other end of the selection stays
};

// What the box does with a key press, none for a key it leaves to others.
std::optional<BoxKey> box_key(const gui::KeyEvent& k);

// The caret, the other end of the selection (the same when nothing is
// selected) and the box's own undo steps, a text and its marks each.
struct BoxEdit {
    struct Step {
        std::string text;
        std::size_t caret = 0, anchor = 0;
    };
    std::size_t caret = 0, anchor = 0;
    std::vector<Step> undo, redo;

    static constexpr std::size_t kMaxSteps = 100;
    bool has_selection() const { return caret != anchor; }
    // Both marks at `at`, kept inside `text` and on a character boundary.
    void place(std::string_view text, std::size_t at);
    void select_all(std::string_view text);
    // Moves the marks inside `text` and onto character boundaries.
    void clamp(std::string_view text);
    void forget_steps();
};

// What the box reaches beyond its text.
struct BoxPorts {
    // The caret after a move by the lines as they are shown (up, down, line
    // start and end).
    std::function<std::size_t(std::size_t, gui::CaretMove)> move_line;
    std::function<std::string()> clipboard;
    std::function<void(const std::string&)> set_clipboard;
};

// The characters of `typed` the box takes, as valid UTF-8: line breaks
// stay; other control characters and the private use area are dropped.
std::string box_accepted(std::string_view typed);

// Types `typed` over the selection. True when the text changed.
bool box_type(std::string& text, BoxEdit& e, std::string_view typed);

// Runs one key. True when the text changed.
bool box_press(std::string& text, BoxEdit& e, BoxKey key, const BoxPorts& ports);

}  // namespace editor
