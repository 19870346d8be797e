/*
 * Turns key events and typed text into edits of a UTF-8 string the caller owns, with the caret,
 * the anchor and both undo stacks kept in a BoxEdit. box_key only names the action; box_press then
 * moves the marks or edits the text, and box_type inserts typed characters. Typing, deleting,
 * cutting and pasting all go through replace, which records the step that reverses them, while
 * undo and redo share step_back with the stacks swapped. Both entry points clamp the marks first,
 * because the text may have changed since the last call.
 */
#include "editor/text_box.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/text.h"

namespace editor {
namespace {

using gui::Key;

// The offset after the character at i, held to the end of the text so that a caller can step
// without checking.
std::size_t next_at(std::string_view s, std::size_t i) {
    return i >= s.size() ? s.size() : std::min(s.size(), i + text::decode(s.substr(i)).length);
}

// Stepping back one byte may land inside a character, so the result is pulled to its first byte:
// after a two-byte letter at 0, i = 2 looks at byte 1 and gives 0.
std::size_t prev_at(std::string_view s, std::size_t i) {
    return i == 0 ? 0 : text::boundary_at_or_before(s, std::min(i, s.size()) - 1);
}

// Past the end this gives 0, which counts as neither a separator nor a line break.
char32_t char_at(std::string_view s, std::size_t i) { return i < s.size() ? text::decode(s.substr(i)).value : 0; }

// Where a word stops, as the field has always moved by words.
bool separator(char32_t c) {
    switch (c) {
        case ' ': case '\t': case 0x3000: case ',': case ';': case '(': case ')': case '{': case '}': case '[':
        case ']': case '|':
            return true;
        default: return false;
    }
}

bool line_break(char32_t c) { return c == '\n' || c == '\r'; }

// A word starts after a separator; a line break is a stop on either side of
// it (CR LF one break), so a word step never runs on into the next line.
bool word_start(std::string_view s, std::size_t i) {
    if (i == 0) return true;
    // In "a, b" offset 1 has a letter before it and offset 2 has a separator on both sides, so
    // neither is a start; offset 3, with a space before and a letter after, is one.
    const char32_t before = char_at(s, prev_at(s, i)), at = char_at(s, i);
    if (before == '\r' && at == '\n') return false;
    if (line_break(before) || line_break(at)) return true;
    return separator(before) && !separator(at);
}

std::size_t word_left(std::string_view s, std::size_t i) {
    // One character is always stepped first, or a caret already at the start of a word would never
    // leave it.
    i = prev_at(s, i);
    while (i > 0 && !word_start(s, i)) i = prev_at(s, i);
    return i;
}

std::size_t word_right(std::string_view s, std::size_t i) {
    i = next_at(s, i);
    while (i < s.size() && !word_start(s, i)) i = next_at(s, i);
    return i;
}

std::size_t lo(const BoxEdit& e) { return std::min(e.caret, e.anchor); }
std::size_t hi(const BoxEdit& e) { return std::max(e.caret, e.anchor); }

// Drops the oldest steps past the count and, but for the newest, past the bytes.
void bound(std::vector<BoxEdit::Step>& steps) {
    // The newest steps sit at the back, so the surplus is cut from the front.
    if (steps.size() > BoxEdit::kMaxSteps) steps.erase(steps.begin(), steps.end() - BoxEdit::kMaxSteps);
    std::size_t bytes = 0, keep = steps.size();
    // Walks from the newest step back, and keep ends as the index of the oldest one that stays.
    // The first pass skips the size test: a newest step of 20 MiB survives alone, since nothing
    // older fits within the 16 MiB after it.
    while (keep > 0 && (keep == steps.size() || bytes + steps[keep - 1].bytes() <= BoxEdit::kMaxStepBytes))
        bytes += steps[--keep].bytes();
    steps.erase(steps.begin(), steps.begin() + std::ptrdiff_t(keep));
}

// Replaces the bytes [from, to) by `with` and puts the caret after it.
bool replace(std::string& text, BoxEdit& e, std::size_t from, std::size_t to, std::string_view with) {
    // An edit that changes nothing leaves no step and keeps the redo stack.
    if (from == to && with.empty()) return false;
    // This has to run before the text changes, while the outgoing bytes and the old marks can
    // still be read. Putting "xy" over the bytes [2, 5) stores at = 2, the three removed bytes and
    // inserted = 2.
    e.undo.push_back({from, text.substr(from, to - from), with.size(), e.caret, e.anchor});
    bound(e.undo);
    // The redo steps hold offsets into the text as it was before this edit, so they cannot outlive
    // it.
    e.redo.clear();
    text.replace(from, to - from, with);
    e.place(text, from + with.size());
    return true;
}

// Takes back the newest step of `from` and keeps the edit that redoes it on `to`.
bool step_back(std::string& text, BoxEdit& e, std::vector<BoxEdit::Step>& from, std::vector<BoxEdit::Step>& to) {
    if (from.empty()) return false;
    // The test below subtracts s.at only once it is known to lie within the text, so the
    // difference cannot wrap.
    BoxEdit::Step s = std::move(from.back());
    from.pop_back();
    // A text changed by other hands than the box's no longer holds the
    // steps' places: they are dropped rather than applied elsewhere.
    if (s.at > text.size() || s.inserted > text.size() - s.at) {
        e.forget_steps();
        return false;
    }
    // The opposite step is built before the text changes, with the two lengths trading places: a
    // step that takes out two bytes and puts back three becomes one that takes out three and puts
    // back two. The current marks go with it, so the reverse trip restores them too.
    to.push_back({s.at, text.substr(s.at, s.inserted), s.removed.size(), e.caret, e.anchor});
    bound(to);
    text.replace(s.at, s.inserted, s.removed);
    e.caret = s.caret;
    e.anchor = s.anchor;
    e.clamp(text);
    return true;
}

// The caret after a move; `collapse` is where a move without Shift from a
// selection starts.
std::size_t moved(std::string_view s, const BoxEdit& e, BoxAction a, const BoxPorts& ports) {
    // Moves by shown lines need the layout, which only the port knows; without it the caret stays
    // where it is.
    const auto line = [&](std::size_t from, gui::CaretMove m) { return ports.move_line ? ports.move_line(from, m) : from; };
    switch (a) {
        case BoxAction::Left: return prev_at(s, e.caret);
        case BoxAction::Right: return next_at(s, e.caret);
        case BoxAction::WordLeft: return word_left(s, e.caret);
        case BoxAction::WordRight: return word_right(s, e.caret);
        case BoxAction::Up: return line(e.caret, gui::CaretMove::Up);
        case BoxAction::Down: return line(e.caret, gui::CaretMove::Down);
        case BoxAction::LineStart: return line(e.caret, gui::CaretMove::LineStart);
        case BoxAction::LineEnd: return line(e.caret, gui::CaretMove::LineEnd);
        case BoxAction::TextStart: return 0;
        case BoxAction::TextEnd: return s.size();
        default: return e.caret;
    }
}

// Relies on the order of BoxAction: the moves come first and TextEnd is the last of them, so a new
// move has to be declared before it.
bool is_move(BoxAction a) { return a <= BoxAction::TextEnd; }

// Moves toward the start collapse a selection to its start, the others to its end.
bool toward_start(BoxAction a) {
    // TextStart is not listed because box_press never collapses a selection for it: its target
    // does not depend on the caret.
    return a == BoxAction::Left || a == BoxAction::WordLeft || a == BoxAction::Up || a == BoxAction::LineStart;
}

}  // namespace

void BoxEdit::place(std::string_view text, std::size_t at) {
    caret = anchor = text::boundary_at_or_before(text, std::min(at, text.size()));
}

void BoxEdit::select_all(std::string_view text) {
    anchor = 0;
    // With the caret at the end, a following move with Shift adjusts the end of the selection
    // while the start stays at 0.
    caret = text.size();
}

void BoxEdit::clamp(std::string_view text) {
    caret = text::boundary_at_or_before(text, std::min(caret, text.size()));
    anchor = text::boundary_at_or_before(text, std::min(anchor, text.size()));
}

void BoxEdit::forget_steps() {
    undo.clear();
    redo.clear();
}

std::size_t BoxEdit::step_bytes() const {
    std::size_t bytes = 0;
    for (const auto* steps : {&undo, &redo})
        for (const Step& s : *steps) bytes += s.bytes();
    return bytes;
}

std::optional<BoxKey> box_key(const gui::KeyEvent& k) {
    // With Alt or Super held, and on release, the key is left to others.
    if (!k.down || k.mods.alt || k.mods.super) return std::nullopt;
    const bool ctrl = k.mods.ctrl, shift = k.mods.shift;
    const auto key = [&](BoxAction a, bool extend = false) { return std::optional<BoxKey>(BoxKey{a, extend}); };
    switch (k.key) {
        case Key::Left: return key(ctrl ? BoxAction::WordLeft : BoxAction::Left, shift);
        case Key::Right: return key(ctrl ? BoxAction::WordRight : BoxAction::Right, shift);
        case Key::Up: return ctrl ? std::nullopt : key(BoxAction::Up, shift);
        case Key::Down: return ctrl ? std::nullopt : key(BoxAction::Down, shift);
        case Key::Home: return key(ctrl ? BoxAction::TextStart : BoxAction::LineStart, shift);
        case Key::End: return key(ctrl ? BoxAction::TextEnd : BoxAction::LineEnd, shift);
        case Key::Backspace: return key(ctrl ? BoxAction::WordBackspace : BoxAction::Backspace);
        case Key::Delete:
            // Only plain Shift+Delete cuts; with Ctrl held as well it goes on to the word delete
            // below.
            if (shift && !ctrl) return key(BoxAction::Cut);
            return key(ctrl ? BoxAction::WordDelete : BoxAction::Delete);
        case Key::Insert:
            if (ctrl && !shift) return key(BoxAction::Copy);
            if (shift && !ctrl) return key(BoxAction::Paste);
            return std::nullopt;
        case Key::Enter:
        case Key::KeypadEnter: return ctrl ? std::nullopt : key(BoxAction::NewLine);
        default: break;
    }
    // The letter shortcuts need Ctrl without Shift, so Ctrl+Shift+Z is not taken as a redo or an
    // undo.
    if (!ctrl || shift) return std::nullopt;
    switch (k.key) {
        case Key::A: return key(BoxAction::SelectAll);
        case Key::C: return key(BoxAction::Copy);
        case Key::X: return key(BoxAction::Cut);
        case Key::V: return key(BoxAction::Paste);
        case Key::Z: return key(BoxAction::Undo);
        case Key::Y: return key(BoxAction::Redo);
        default: return std::nullopt;
    }
}

std::string box_accepted(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    while (!typed.empty()) {
        const text::Decoded d = text::decode(typed);
        typed.remove_prefix(d.length);
        const char32_t c = d.value;
        // A carriage return is dropped and the line feed stays, so CR LF comes out as one LF; a
        // tab is dropped as well.
        if ((c < 0x20 && c != '\n') || c == 0x7f || (c >= 0xe000 && c <= 0xf8ff)) continue;
        text::append_utf8(out, c);
    }
    return out;
}

bool box_types_with(const gui::Modifiers& m) {
    if (m.super) return false;
    // Ctrl alone makes a shortcut, and Ctrl with Alt counts as typing whichever Alt it is.
    if (m.ctrl) return m.alt;
    return !m.left_alt;
}

std::string box_typed(std::span<const gui::TypedText> typed) {
    std::string out;
    for (const gui::TypedText& t : typed)
        if (!t.key_mods || box_types_with(*t.key_mods)) out += t.text;
    return out;
}

bool box_type(std::string& text, BoxEdit& e, std::string_view typed) {
    e.clamp(text);
    const std::string accepted = box_accepted(typed);
    // Input with nothing acceptable in it must stop here, or replace would delete the selection
    // and insert nothing.
    if (accepted.empty()) return false;
    return replace(text, e, lo(e), hi(e), accepted);
}

bool box_press(std::string& text, BoxEdit& e, BoxKey key, const BoxPorts& ports) {
    e.clamp(text);
    const BoxAction a = key.action;
    if (is_move(a)) {
        if (!key.extend && e.has_selection() && a != BoxAction::TextStart && a != BoxAction::TextEnd) {
            // Up and Down go on from the collapsed end: with [3, 8) selected, Up starts from 3 and
            // Down from 8.
            e.caret = toward_start(a) ? lo(e) : hi(e);
            e.anchor = e.caret;
            // Left and Right (by letters or words) only let go of the selection.
            if (a == BoxAction::Left || a == BoxAction::Right || a == BoxAction::WordLeft || a == BoxAction::WordRight)
                return false;
        }
        // The offset may come from the port, so it is brought inside the text and onto a character
        // boundary before it is stored.
        e.caret = text::boundary_at_or_before(text, std::min(moved(text, e, a, ports), text.size()));
        if (!key.extend) e.anchor = e.caret;
        return false;
    }
    switch (a) {
        case BoxAction::Backspace:
        case BoxAction::WordBackspace:
            if (e.has_selection()) return replace(text, e, lo(e), hi(e), {});
            // At the start of the text both ends are 0, and replace turns the empty range down
            // without recording a step.
            return replace(text, e, a == BoxAction::Backspace ? prev_at(text, e.caret) : word_left(text, e.caret),
                           e.caret, {});
        case BoxAction::Delete:
        case BoxAction::WordDelete:
            if (e.has_selection()) return replace(text, e, lo(e), hi(e), {});
            return replace(text, e, e.caret, a == BoxAction::Delete ? next_at(text, e.caret) : word_right(text, e.caret),
                           {});
        case BoxAction::NewLine: return replace(text, e, lo(e), hi(e), "\n");
        case BoxAction::SelectAll: e.select_all(text); return false;
        case BoxAction::Copy:
        case BoxAction::Cut: {
            // Without a selection nothing goes, as in the field of several lines.
            if (!e.has_selection()) return false;
            // The clipboard is filled before the cut, while the selected bytes are still in the
            // text.
            if (ports.set_clipboard) ports.set_clipboard(text.substr(lo(e), hi(e) - lo(e)));
            if (a == BoxAction::Copy) return false;
            return replace(text, e, lo(e), hi(e), {});
        }
        case BoxAction::Paste: {
            // Pasted text passes the same filter as typed text; if nothing is left, the selection
            // stays.
            const std::string pasted = box_accepted(ports.clipboard ? ports.clipboard() : std::string());
            if (pasted.empty()) return false;
            return replace(text, e, lo(e), hi(e), pasted);
        }
        case BoxAction::Undo: return step_back(text, e, e.undo, e.redo);
        case BoxAction::Redo: return step_back(text, e, e.redo, e.undo);
        default: return false;
    }
}

}  // namespace editor
