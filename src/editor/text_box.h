#pragma once
// The editing of the open text box: the element's own UTF-8 text, the caret
// and the selection as byte offsets on character boundaries. The toolkit's
// field cannot hold characters above U+FFFF (its edit buffer is 16-bit), so
// the box edits the text here and the field only holds the keyboard focus.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
// selected) and the box's own undo steps. A step is the edit it takes
// back, not a copy of the text: after a paste of megabytes every letter
// typed would otherwise keep a copy of them all.
struct BoxEdit {
    struct Step {
        std::size_t at = 0;        // where the edit it takes back began, bytes
        std::string removed;       // what that edit took out, put back
        std::size_t inserted = 0;  // the bytes it put in at `at`, taken out
        std::size_t caret = 0, anchor = 0;  // the marks before that edit
        std::size_t bytes() const { return sizeof(Step) + removed.size(); }
    };
    std::size_t caret = 0, anchor = 0;
    std::vector<Step> undo, redo;

    // Each stack keeps at most this many steps and, but for its newest
    // step, what they hold within kMaxStepBytes.
    static constexpr std::size_t kMaxSteps = 100;
    static constexpr std::size_t kMaxStepBytes = std::size_t(16) << 20;
    bool has_selection() const { return caret != anchor; }
    // Both marks at `at`, kept inside `text` and on a character boundary.
    void place(std::string_view text, std::size_t at);
    void select_all(std::string_view text);
    // Moves the marks inside `text` and onto character boundaries.
    void clamp(std::string_view text);
    void forget_steps();
    // What the steps of both stacks hold, bytes.
    std::size_t step_bytes() const;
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

// Whether text typed by a key pressed with `mods` goes into the box. With
// Ctrl, the left Alt or Super a key is a shortcut, whose text the
// windowing layer still gives; the right Alt (AltGr, which layouts type
// with) and Ctrl with Alt (AltGr on some systems) type.
bool box_types_with(const gui::Modifiers& mods);
// The frame's typed text that goes into the box, in order: the pieces of
// keys that type, and those of no key.
std::string box_typed(std::span<const gui::TypedText> typed);

// Types `typed` over the selection. True when the text changed.
bool box_type(std::string& text, BoxEdit& e, std::string_view typed);

// Runs one key. True when the text changed.
bool box_press(std::string& text, BoxEdit& e, BoxKey key, const BoxPorts& ports);

}  // namespace editor
