// The open text box's editing of the element's UTF-8 text: characters above
// U+FFFF stay whole under every key, the caret and the selection stay on
// character boundaries, the clipboard and the box's own undo.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "editor/text_box.h"

namespace {

using editor::BoxAction;
using editor::BoxEdit;
using editor::BoxKey;

// A text with its marks: '|' the caret, '^' the other end of the selection.
struct Marked {
    std::string text;
    BoxEdit edit;
};

Marked parse(const std::string& s) {
    Marked m;
    bool anchor = false;
    for (char c : s) {
        if (c == '|') m.edit.caret = m.text.size();
        else if (c == '^') m.edit.anchor = m.text.size(), anchor = true;
        else m.text += c;
    }
    if (!anchor) m.edit.anchor = m.edit.caret;
    return m;
}

std::string show(const std::string& text, const BoxEdit& e) {
    std::string out;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == e.anchor && e.anchor != e.caret) out += '^';
        if (i == e.caret) out += '|';
        if (i < text.size()) out += text[i];
    }
    return out;
}

struct Clipboard {
    std::string held;
    editor::BoxPorts ports() {
        editor::BoxPorts p;
        p.clipboard = [this] { return held; };
        p.set_clipboard = [this](const std::string& s) { held = s; };
        // Lines as shown: at the text's line breaks.
        p.move_line = [](std::size_t at, gui::CaretMove) { return at; };
        return p;
    }
};

struct Step {
    BoxAction action;
    bool extend = false;
    std::string typed = {};  // typed instead of the key, when not empty
};

TEST(TextBox, EditsKeepEveryCharacterWhole) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<Step> steps;
        std::string after;
    } cases[] = {
        {"typed emoji", "|", {{BoxAction::Left, false, "x\U0001F600x"}}, "x\U0001F600x|"},
        {"typed over a selection", "^ab|c", {{BoxAction::Left, false, "\U0001F600"}}, "\U0001F600|c"},
        {"backspace takes the emoji whole", "x\U0001F600|x", {{BoxAction::Backspace}}, "x|x"},
        {"delete takes it whole", "x|\U0001F600x", {{BoxAction::Delete}}, "x|x"},
        {"arrows step over it", "x|\U0001F600x", {{BoxAction::Right}, {BoxAction::Right}, {BoxAction::Left}}, "x\U0001F600|x"},
        {"shift selects it", "x\U0001F600|x", {{BoxAction::Left, true}}, "x|\U0001F600^x"},
        {"left lets go of a selection at its start", "x^\U0001F600x|", {{BoxAction::Left}}, "x|\U0001F600x"},
        {"right at its end", "x|\U0001F600^x", {{BoxAction::Right}}, "x\U0001F600|x"},
        {"words left", "one two\U0001F600|", {{BoxAction::WordLeft}}, "one |two\U0001F600"},
        {"words right", "|one two", {{BoxAction::WordRight}}, "one |two"},
        {"a word backspaced", "one two\U0001F600|", {{BoxAction::WordBackspace}}, "one |"},
        {"a word deleted", "|one two", {{BoxAction::WordDelete}}, "|two"},
        // A word step stops at a line break, and from beside one takes the break alone.
        {"a word backspaced stops at its line's start", "one\ntwo|", {{BoxAction::WordBackspace}}, "one\n|"},
        {"a word deleted stops at its line's end", "|one\r\ntwo", {{BoxAction::WordDelete}}, "|\r\ntwo"},
        {"backspaced at a line's start", "one\r\n|two", {{BoxAction::WordBackspace}}, "one|two"},
        {"deleted at a line's end", "one |\ntwo", {{BoxAction::WordDelete}}, "one |two"},
        {"words left and right across a break", "one\n|two", {{BoxAction::WordLeft}, {BoxAction::WordRight, true}},
         "one^\n|two"},
        {"enter breaks the line", "ab|c", {{BoxAction::NewLine}}, "ab\n|c"},
        {"select all and type", "a\U0001F600b|", {{BoxAction::SelectAll}, {BoxAction::Left, false, "z"}}, "z|"},
        {"text start and end", "ab|c", {{BoxAction::TextStart}, {BoxAction::TextEnd, true}}, "^abc|"},
        {"undo and redo", "a|", {{BoxAction::Left, false, "\U0001F600"}, {BoxAction::Undo}}, "a|"},
        {"redo", "a|", {{BoxAction::Left, false, "\U0001F600"}, {BoxAction::Undo}, {BoxAction::Redo}}, "a\U0001F600|"},
        {"nothing to undo", "a|", {{BoxAction::Undo}}, "a|"},
        {"backspace at the start", "|a", {{BoxAction::Backspace}}, "|a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Marked m = parse(c.before);
        Clipboard cb;
        for (const Step& s : c.steps) {
            if (!s.typed.empty()) editor::box_type(m.text, m.edit, s.typed);
            else editor::box_press(m.text, m.edit, {s.action, s.extend}, cb.ports());
        }
        EXPECT_EQ(show(m.text, m.edit), c.after);
    }
}

// The clipboard: what is cut or copied is the selection's exact bytes; a
// paste keeps the emoji and drops the control characters the box never took.
TEST(TextBox, ClipboardKeepsTheExactText) {
    Clipboard cb;
    Marked m = parse("Pasted ^\U0001F600| smile");
    EXPECT_FALSE(editor::box_press(m.text, m.edit, {BoxAction::Copy}, cb.ports()));
    EXPECT_EQ(cb.held, "\U0001F600");
    EXPECT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Cut}, cb.ports()));
    EXPECT_EQ(show(m.text, m.edit), "Pasted | smile");
    EXPECT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Paste}, cb.ports()));
    EXPECT_EQ(show(m.text, m.edit), "Pasted \U0001F600| smile");

    // Nothing selected: copy and cut leave the clipboard and the text alone.
    EXPECT_FALSE(editor::box_press(m.text, m.edit, {BoxAction::Cut}, cb.ports()));
    EXPECT_EQ(m.text, "Pasted \U0001F600 smile");

    Marked empty = parse("|");
    cb.held = "a\tb\r\nc\x7f\xff\U0001F600\uE000";
    EXPECT_TRUE(editor::box_press(empty.text, empty.edit, {BoxAction::Paste}, cb.ports()));
    EXPECT_EQ(empty.text, "ab\nc\uFFFD\U0001F600");
    // One undo step takes the whole paste back.
    EXPECT_TRUE(editor::box_press(empty.text, empty.edit, {BoxAction::Undo}, cb.ports()));
    EXPECT_EQ(empty.text, "");
}

// Marks inside a character (the text changed under them) are moved to its start.
TEST(TextBox, MarksStayOnCharacterBoundaries) {
    std::string text = "x\U0001F600x";
    BoxEdit e;
    e.caret = e.anchor = 3;  // inside the emoji
    editor::box_type(text, e, "y");
    EXPECT_EQ(text, "xy\U0001F600x");
    e.caret = e.anchor = 99;
    Clipboard cb;
    editor::box_press(text, e, {BoxAction::Backspace}, cb.ports());
    EXPECT_EQ(text, "xy\U0001F600");
}

TEST(TextBox, KeysTheBoxTakes) {
    using gui::Key;
    const gui::Modifiers none, shift{.shift = true}, ctrl{.ctrl = true}, ctrl_shift{.shift = true, .ctrl = true},
        alt{.alt = true};
    struct Case {
        Key key;
        gui::Modifiers mods;
        std::optional<BoxAction> action;
        bool extend = false;
    } cases[] = {
        {Key::Left, shift, BoxAction::Left, true},
        {Key::Right, ctrl, BoxAction::WordRight},
        {Key::Home, ctrl_shift, BoxAction::TextStart, true},
        {Key::End, none, BoxAction::LineEnd},
        {Key::Up, ctrl, std::nullopt},
        {Key::Backspace, ctrl, BoxAction::WordBackspace},
        {Key::Delete, shift, BoxAction::Cut},
        {Key::Insert, shift, BoxAction::Paste},
        {Key::KeypadEnter, none, BoxAction::NewLine},
        {Key::Enter, ctrl, std::nullopt},
        {Key::V, ctrl, BoxAction::Paste},
        {Key::Z, ctrl, BoxAction::Undo},
        {Key::Y, ctrl, BoxAction::Redo},
        {Key::C, ctrl_shift, std::nullopt},  // the editor's copy of the picture
        {Key::S, ctrl, std::nullopt},
        {Key::Left, alt, std::nullopt},
        {Key::A, none, std::nullopt},  // a letter comes as typed text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key));
        const auto got = editor::box_key({c.key, true, false, c.mods});
        ASSERT_EQ(got.has_value(), c.action.has_value());
        if (!got) continue;
        EXPECT_EQ(got->action, *c.action);
        EXPECT_EQ(got->extend, c.extend);
    }
    EXPECT_FALSE(editor::box_key({Key::Left, false, false, none}));  // a release
}

// Text typed with a shortcut's modifiers stays out of the box, judged piece
// by piece: letters typed before a Ctrl press in the same frame stay.
// AltGr (the right Alt) and Ctrl with Alt type; an input method's text,
// which follows no key press, types.
TEST(TextBox, TextOfShortcutKeysIsNotTyped) {
    const gui::Modifiers none, shift{.shift = true}, ctrl{.ctrl = true}, ctrl_shift{.shift = true, .ctrl = true},
        left_alt{.alt = true, .left_alt = true}, right_alt{.alt = true}, ctrl_alt{.ctrl = true, .alt = true},
        ctrl_left_alt{.ctrl = true, .alt = true, .left_alt = true}, super{.super = true},
        ctrl_alt_super{.ctrl = true, .alt = true, .super = true};
    const std::vector<gui::TypedText> typed = {
        {"ab", none},      {"-", ctrl},           {"0", ctrl},      {"+", ctrl_shift}, {"1", left_alt},
        {"f", left_alt},   {"2", super},          {"@", right_alt}, {"E", shift},      {"\u20ac", ctrl_alt},
        {"{", ctrl_left_alt}, {"3", ctrl_alt_super}, {"\u306f", std::nullopt},         {"c", none},
    };
    EXPECT_EQ(editor::box_typed(typed), "ab@E\u20ac{\u306fc");
}

// The box's undo steps hold the edits they take back: a 10 MB paste and
// the letters typed after it hold next to nothing; selecting all and
// typing over it, again and again, stays within the steps' bytes, the
// newest step kept whole; every undo still takes back one edit.
TEST(TextBox, UndoStepsStayWithinTheirBytes) {
    Clipboard cb;
    cb.held = std::string(10'000'000, 'p');
    Marked m = parse("|");
    ASSERT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Paste}, cb.ports()));
    // The paste and 99 letters: the box's 100 steps.
    for (int i = 0; i < 99; ++i) editor::box_type(m.text, m.edit, "x");
    EXPECT_LT(m.edit.step_bytes(), std::size_t(1) << 20);
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Undo}, cb.ports()));
    EXPECT_EQ(m.text, cb.held);
    EXPECT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Undo}, cb.ports()));
    EXPECT_EQ(m.text, "");
    EXPECT_FALSE(editor::box_press(m.text, m.edit, {BoxAction::Undo}, cb.ports()));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Redo}, cb.ports()));
    EXPECT_EQ(m.text, cb.held + std::string(99, 'x'));
    EXPECT_EQ(show(m.text, m.edit), cb.held + std::string(99, 'x') + "|");

    // Each step holds the 10 MB it typed over.
    for (int i = 0; i < 4; ++i) {
        editor::box_press(m.text, m.edit, {BoxAction::SelectAll}, cb.ports());
        editor::box_type(m.text, m.edit, "y");
        editor::box_press(m.text, m.edit, {BoxAction::Paste}, cb.ports());
        EXPECT_LE(m.edit.step_bytes(), BoxEdit::kMaxStepBytes + 10'000'000 + 1024);
    }
    editor::box_press(m.text, m.edit, {BoxAction::SelectAll}, cb.ports());
    editor::box_type(m.text, m.edit, "z");
    ASSERT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Undo}, cb.ports()));
    EXPECT_EQ(m.text, "y" + cb.held) << "the newest step was not kept whole";
    EXPECT_LE(m.edit.step_bytes(), BoxEdit::kMaxStepBytes + 10'000'000 + 1024);
    ASSERT_TRUE(editor::box_press(m.text, m.edit, {BoxAction::Undo}, cb.ports()));
    EXPECT_EQ(m.text, "y");

    // A text changed under the box drops the steps, which no longer fit it.
    Marked short_text = parse("abc|");
    editor::box_type(short_text.text, short_text.edit, "def");
    short_text.text = "a";
    EXPECT_FALSE(editor::box_press(short_text.text, short_text.edit, {BoxAction::Undo}, cb.ports()));
    EXPECT_EQ(short_text.text, "a");
    EXPECT_EQ(short_text.edit.step_bytes(), 0u);
}

}  // namespace
