// The editor's keyboard table against the document, from synthetic key
// events: keys × typing × selection × crop → effect; the status line.

#include <gtest/gtest.h>

#include "editor/keyboard.h"
#include "editor/screen.h"
#include "i18n/i18n.h"
#include "render/fixtures.h"

namespace {

using gui::Key;
using render_test::make;
using K = EditorActionKind;

// Sets only the key and the modifiers; every other field keeps the default of gui::KeyEvent. The
// table's key release row depends on this: it takes an event from here and clears down itself.
gui::KeyEvent press(Key k, bool ctrl = false, bool shift = false, bool alt = false) {
    gui::KeyEvent e;
    e.key = k;
    e.mods.ctrl = ctrl;
    e.mods.shift = shift;
    e.mods.alt = alt;
    return e;
}
// The second argument is Shift, not another modifier, so ctrl(Key::Z, true) is Ctrl+Shift+Z. Alt
// stays off.
gui::KeyEvent ctrl(Key k, bool shift = false) { return press(k, true, shift); }

// The starting document that each table row gets afresh. The expected numbers in the checks derive
// from this geometry, so changing the picture size or a corner means recomputing them.
struct Doc {
    std::unique_ptr<Editor> ed =
        Editor::make(share(render_test::pattern(100, 50)), "doc", LocalDateTime::now(), std::nullopt);
    EditorView view;
    Doc() {
        // Assigned straight to the list, without push_undo, so a row that expects one undo entry
        // counts only what the key recorded. The ellipse comes last and is therefore the topmost,
        // index 1 for Ctrl+A. Corner (10, 10) on the 100 x 50 picture explains the rotation rows:
        // left gives (y, 100 - x) = (10, 90), right gives x = 50 - y = 40.
        ed->elements = {make(shape::Rect{}, {10, 10}, {30, 30}), make(shape::Ellipse{}, {40, 5}, {60, 25})};
    }
};

// What a row needs before its keys arrive. prepare() applies all of it but typing, which is handed
// to editor::keyboard() as an argument. The text_box state leaves typing false, so those rows pass
// only if the open box is noticed from the document itself.
struct State {
    bool typing = false;     // a text field had the keyboard
    bool text_box = false;   // a canvas text box is open
    bool selected = false;   // the first element is selected
    bool crop = false;       // a crop rectangle is drawn (tool Crop)
    bool changed = false;    // one undo entry exists
    // Has an effect only together with changed, because prepare() looks at it inside that branch.
    bool undone = false;     // ... and it was undone: one redo entry
};

// One row: a state, the events of a single frame, and what must come out. The action and the taken
// count are compared for every row; check looks at the document and the view afterwards.
struct Case {
    const char* name;
    State state;
    // The order here is the order of arrival, and it does not decide between competing keys: P
    // before S still gives Print, and E before R still gives Ellipse.
    std::vector<gui::KeyEvent> keys;
    // None does not mean that nothing happened: undo, rotation, nudges and tool letters change the
    // document or the view directly and still report None.
    K action = K::None;
    // Counts events, not effects: Ctrl+Z pressed twice in a frame undoes once but has 2 taken.
    // Keys that act without Ctrl, such as arrows, Enter and tool letters, are expected to leave
    // this at 0 even when they do something.
    std::size_t taken = 0;  // events taken from the frame
    // May be null for a row that tests only the action and the taken count. The Ctrl+P row with a
    // text box does so because that state has three elements, which the unchanged check would
    // reject.
    std::function<void(const Doc&)> check;
};

// Brings a fresh Doc into the row's state. The change comes first because pop_back() must remove
// the ellipse; after the text box was added it would remove that instead.
void prepare(Doc& d, const State& s) {
    if (s.changed) {
        // The entry has to be recorded before the removal, so that it holds both elements.
        // Afterwards the document has one element and undoing returns it to two.
        d.ed->push_undo();
        d.ed->elements.pop_back();
        // Back to two elements, with the undo entry moved over to redo: undo is empty and redo
        // holds one.
        if (s.undone) d.ed->undo_step();
    }
    if (s.selected) d.ed->selection = 0;
    if (s.crop) {
        // Left 10, top 5, right 60, bottom 45: a 50 x 40 area, well inside the picture, so the
        // Enter row can expect exactly that size.
        d.ed->crop = CropRect{10, 5, 60, 45};
        d.view.tool = Tool::Crop;
    }
    if (s.text_box) {
        d.ed->elements.push_back(make(shape::Text{"x"}, {0, 0}, {20, 20}));
        // The box was just appended, so its index is the new size minus one: 2 after the rectangle
        // and the ellipse.
        d.ed->text_edit = d.ed->elements.size() - 1;
    }
    // Must stay last: whatever the set-up did to the flag is wiped, so a true value seen by a
    // check came from the keys.
    d.ed->modified = false;
}

// The first element's corner a, the probe for moves, rotations and crops. It needs at least one
// element, so it must not be used after a key that clears the list.
geom::PointF first_a(const Doc& d) { return d.ed->elements[0].a; }

TEST(Keyboard, TableAgainstTheDocument) {
    const State none, typing{.typing = true}, text_box{.text_box = true}, sel{.selected = true},
        sel_typing{.typing = true, .selected = true}, crop{.crop = true}, crop_sel{.selected = true, .crop = true},
        changed{.changed = true}, changed_typing{.typing = true, .changed = true},
        undone{.changed = true, .undone = true}, undone_typing{.typing = true, .changed = true, .undone = true};
    // Fits only states that start with two elements, so not changed or text_box. It does not look
    // at the selection or the tool.
    const auto unchanged = [](const Doc& d) {
        EXPECT_EQ(d.ed->elements.size(), 2u);
        EXPECT_FALSE(d.ed->modified);
        EXPECT_EQ(d.ed->image->width, 100u);
    };
    // Expects the state after exactly one redo: the removal is applied again and its entry is back
    // on the undo list. If an undo had also run in that frame, two elements would remain and redo
    // would not be empty.
    const auto redone = [](const Doc& d) {
        EXPECT_EQ(d.ed->elements.size(), 1u);
        EXPECT_TRUE(d.ed->redo.empty());
        EXPECT_EQ(d.ed->undo.size(), 1u);
    };
    const auto at = [](float x, float y) {
        // Captured by value, since x and y are gone once at() has returned and the check runs much
        // later.
        return [x, y](const Doc& d) {
            EXPECT_EQ(first_a(d).x, x);
            EXPECT_EQ(first_a(d).y, y);
        };
    };
    // Also demands that nothing is selected, so it suits only rows where the selection is dropped
    // or never existed. crop_kept is true for the Crop tool alone.
    const auto tool_is = [](Tool t, bool crop_kept) {
        return [t, crop_kept](const Doc& d) {
            EXPECT_EQ(d.view.tool, t);
            EXPECT_FALSE(d.ed->selection);
            EXPECT_EQ(d.ed->crop.has_value(), crop_kept);
        };
    };
    const std::vector<Case> cases = {
        // The file shortcuts, taken, also while typing.
        {"Ctrl+S saves", none, {ctrl(Key::S)}, K::Save, 1, unchanged},
        {"Ctrl+S saves while typing", typing, {ctrl(Key::S)}, K::Save, 1, unchanged},
        {"Ctrl+Shift+S is Save as, not Save", none, {ctrl(Key::S, true)}, K::SaveAs, 1, unchanged},
        {"Ctrl+Shift+C copies", typing, {ctrl(Key::C, true)}, K::Copy, 1, unchanged},
        {"Ctrl+C does nothing", sel, {ctrl(Key::C)}, K::None, 0, unchanged},
        {"Ctrl+P prints", text_box, {ctrl(Key::P)}, K::Print, 1, nullptr},
        {"Ctrl+S and Ctrl+P in a frame: the later row, Print; both taken", none, {ctrl(Key::P), ctrl(Key::S)}, K::Print, 2, unchanged},
        // Editing shortcuts, only when not typing.
        {"Ctrl+Z undoes", changed, {ctrl(Key::Z)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->elements.size(), 2u); EXPECT_EQ(d.ed->redo.size(), 1u); }},
        {"Ctrl+Shift+Z redoes", undone, {ctrl(Key::Z, true)}, K::None, 1, redone},
        {"Ctrl+Y redoes", undone, {ctrl(Key::Y)}, K::None, 1, redone},
        {"Ctrl+Shift+Z with nothing undone does not undo", changed, {ctrl(Key::Z, true)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->elements.size(), 1u); EXPECT_EQ(d.ed->undo.size(), 1u); }},
        {"Ctrl+Z and Ctrl+Shift+Z in a frame: only the redo row, its press taken", undone,
         {ctrl(Key::Z), ctrl(Key::Z, true)}, K::None, 1, redone},
        {"Ctrl+Shift+Z while typing is left to the field", undone_typing, {ctrl(Key::Z, true)}, K::None, 0,
         [](const Doc& d) { EXPECT_EQ(d.ed->redo.size(), 1u); }},
        {"Ctrl+Z while typing is left to the field", changed_typing, {ctrl(Key::Z)}, K::None, 0,
         [](const Doc& d) { EXPECT_EQ(d.ed->elements.size(), 1u); EXPECT_TRUE(d.ed->redo.empty()); }},
        {"Ctrl+Z twice in a frame undoes once", changed, {ctrl(Key::Z), ctrl(Key::Z)}, K::None, 2,
         [](const Doc& d) { EXPECT_EQ(d.ed->redo.size(), 1u); }},
        {"Ctrl+D duplicates the selection", sel, {ctrl(Key::D)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->elements.size(), 3u); EXPECT_EQ(d.ed->selection, 2u); }},
        {"Ctrl+A selects the topmost", crop, {ctrl(Key::A)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->selection, 1u); EXPECT_EQ(d.view.tool, Tool::Select); }},
        {"Ctrl+Comma rotates left", none, {ctrl(Key::Comma)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->image->width, 50u); EXPECT_EQ(first_a(d).x, 10); EXPECT_EQ(first_a(d).y, 90); }},
        {"Ctrl+Period rotates right", none, {ctrl(Key::Period)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->image->width, 50u); EXPECT_EQ(first_a(d).x, 40); }},
        {"Ctrl+G greys", none, {ctrl(Key::G)}, K::None, 1,
         [](const Doc& d) { auto p = d.ed->image->pixels; EXPECT_EQ(p[4], p[5]); EXPECT_EQ(d.ed->undo.size(), 1u); }},
        {"Ctrl+I inverts, no tool change", none, {ctrl(Key::I)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->undo.size(), 1u); EXPECT_EQ(d.view.tool, Tool::Select); }},
        {"Ctrl+B adds the border", none, {ctrl(Key::B)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.ed->image->width, 104u); EXPECT_EQ(first_a(d).x, 12); }},
        {"Ctrl+Q adds the shadow", none, {ctrl(Key::Q)}, K::None, 1,
         [](const Doc& d) { EXPECT_GT(d.ed->image->width, 100u); EXPECT_EQ(first_a(d).x, 15); }},
        {"Ctrl+Delete clears", none, {ctrl(Key::Delete)}, K::None, 1,
         [](const Doc& d) { EXPECT_TRUE(d.ed->elements.empty()); }},
        {"Ctrl+Equals zooms in", none, {ctrl(Key::Equals, true)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.view.zoom, 2.0f); EXPECT_FALSE(d.view.fit); }},
        {"Ctrl+keypad plus zooms in", none, {ctrl(Key::KeypadPlus)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.view.zoom, 2.0f); }},
        {"Ctrl+Plus (its own key) zooms in", none, {ctrl(Key::Plus)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.view.zoom, 2.0f); }},
        {"Ctrl+Minus zooms out", none, {ctrl(Key::Minus)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.view.zoom, 0.75f); }},
        {"Ctrl+0 is actual size", none, {ctrl(Key::Num0)}, K::None, 1,
         [](const Doc& d) { EXPECT_EQ(d.view.zoom, 1.0f); EXPECT_FALSE(d.view.fit); }},
        {"Ctrl+9 fits", none, {ctrl(Key::Minus), ctrl(Key::Num9)}, K::None, 2,
         [](const Doc& d) { EXPECT_TRUE(d.view.fit); }},
        {"Ctrl+G while a text box is open does nothing", text_box, {ctrl(Key::G)}, K::None, 0,
         [](const Doc& d) { EXPECT_TRUE(d.ed->undo.empty()); }},
        // The clipboard keys: the open text box's own, nothing outside it.
        {"Ctrl+V, Ctrl+A, Ctrl+X and Ctrl+C with a text box open are left to it", text_box,
         {ctrl(Key::V), ctrl(Key::A), ctrl(Key::X), ctrl(Key::C)}, K::None, 0,
         [](const Doc& d) { EXPECT_TRUE(d.ed->text_edit); EXPECT_FALSE(d.ed->selection); EXPECT_EQ(d.view.tool, Tool::Select); }},
        {"Ctrl+V without a text box does nothing", sel, {ctrl(Key::V)}, K::None, 0, unchanged},
        // Arrows.
        {"Right moves 1 px", sel, {press(Key::Right)}, K::None, 0, at(11, 10)},
        {"Shift+Right moves 10 px", sel, {press(Key::Right, false, true)}, K::None, 0, at(20, 10)},
        {"Ctrl+Right does nothing", sel, {press(Key::Right, true)}, K::None, 0, at(10, 10)},
        {"Alt+Right does nothing", sel, {press(Key::Right, false, false, true)}, K::None, 0, at(10, 10)},
        {"Right without a selection does nothing", none, {press(Key::Right)}, K::None, 0, unchanged},
        {"Right while typing does nothing", sel_typing, {press(Key::Right)}, K::None, 0, at(10, 10)},
        {"three Right presses in a frame move once", sel, {press(Key::Right), press(Key::Right), press(Key::Right)},
         K::None, 0, at(11, 10)},
        {"Up and Left in a frame both move", sel, {press(Key::Up), press(Key::Left)}, K::None, 0, at(9, 9)},
        // Escape, Enter, Delete.
        {"Escape drops the crop and keeps the selection", crop_sel, {press(Key::Escape)}, K::None, 0,
         [](const Doc& d) { EXPECT_FALSE(d.ed->crop); EXPECT_EQ(d.view.tool, Tool::Select); EXPECT_EQ(d.ed->selection, 0u); }},
        {"Shift+Escape does nothing", crop, {press(Key::Escape, false, true)}, K::None, 0,
         [](const Doc& d) { EXPECT_TRUE(d.ed->crop); EXPECT_EQ(d.view.tool, Tool::Crop); }},
        {"Enter crops and selects the Select tool", crop, {press(Key::Enter)}, K::None, 0,
         [](const Doc& d) { EXPECT_EQ(d.ed->image->width, 50u); EXPECT_EQ(d.ed->image->height, 40u);
                            // The crop's left edge was 10, so the element's corner moves from x =
                            // 10 to 0.
                            EXPECT_EQ(d.view.tool, Tool::Select); EXPECT_EQ(first_a(d).x, 0); }},
        {"Enter without a crop does nothing", none, {press(Key::Enter)}, K::None, 0, unchanged},
        {"Delete removes the selection", sel, {press(Key::Delete)}, K::None, 0,
         [](const Doc& d) { EXPECT_EQ(d.ed->elements.size(), 1u); EXPECT_FALSE(d.ed->selection); }},
        {"Delete while typing does nothing", sel_typing, {press(Key::Delete)}, K::None, 0, at(10, 10)},
        // Tool letters.
        {"R chooses Rect and drops crop and selection", crop_sel, {press(Key::R)}, K::None, 0, tool_is(Tool::Rect, false)},
        {"Shift+R does nothing", sel, {press(Key::R, false, true)}, K::None, 0,
         [](const Doc& d) { EXPECT_EQ(d.view.tool, Tool::Select); EXPECT_EQ(d.ed->selection, 0u); }},
        {"S is Bubble", none, {press(Key::S)}, K::None, 0, tool_is(Tool::Bubble, false)},
        {"I is Counter", none, {press(Key::I)}, K::None, 0, tool_is(Tool::Counter, false)},
        {"O is Obfuscate", none, {press(Key::O)}, K::None, 0, tool_is(Tool::Obfuscate, false)},
        {"C chooses Crop and keeps the rectangle", crop_sel, {press(Key::C)}, K::None, 0, tool_is(Tool::Crop, true)},
        {"E then R: the later in the table's order wins", none, {press(Key::E), press(Key::R)}, K::None, 0,
         tool_is(Tool::Ellipse, false)},
        {"E while typing does nothing", typing, {press(Key::E)}, K::None, 0,
         [](const Doc& d) { EXPECT_EQ(d.view.tool, Tool::Select); }},
        {"E with a text box open is left to it", text_box, {press(Key::E)}, K::None, 0,
         [](const Doc& d) { EXPECT_EQ(d.view.tool, Tool::Select); EXPECT_TRUE(d.ed->text_edit); }},
        {"a key release does nothing", none, [] { auto e = press(Key::R); e.down = false; return std::vector{e}; }(),
         K::None, 0, tool_is(Tool::Select, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document and view for each row, so no undo entry, zoom or tool carries over and
        // rows can be added or reordered freely.
        Doc d;
        prepare(d, c.state);
        // One call stands for one frame, with all the row's events passed together. That is why
        // three Right presses here move the element once.
        const editor::KeyboardStep step = editor::keyboard(*d.ed, d.view, c.keys, c.state.typing);
        EXPECT_EQ(step.action.kind, c.action);
        EXPECT_EQ(step.taken.size(), c.taken);
        // Calling an empty std::function throws, so rows without a check are skipped here.
        if (c.check) c.check(d);
    }
}

// A run of nudges of one element is one undo entry, and every step marks
// the document edited (a save answered in between leaves it modified).
TEST(Keyboard, NudgeRunsRecordOneEntryAndMarkEveryStep) {
    Doc d;
    d.ed->selection = 0;
    const std::vector<gui::KeyEvent> right{press(Key::Right)};
    editor::keyboard(*d.ed, d.view, right, false);
    // Read after the first nudge, so the test fixes one count per further step without fixing how
    // much the first one adds.
    const std::uint64_t after_first = d.ed->edit_count;
    // Four more frames, five in all: x goes from 10 to 15.
    for (int i = 0; i < 4; ++i) editor::keyboard(*d.ed, d.view, right, false);
    EXPECT_EQ(d.ed->undo.size(), 1u);
    EXPECT_EQ(d.ed->edit_count, after_first + 4);
    EXPECT_EQ(first_a(d).x, 15);
    d.ed->selection = 1;  // another element starts a new run
    editor::keyboard(*d.ed, d.view, right, false);
    EXPECT_EQ(d.ed->undo.size(), 2u);
    // Takes back only the ellipse's single step, 41 to 40; the rectangle keeps its 15.
    d.ed->undo_step();
    EXPECT_EQ(d.ed->elements[1].a.x, 40);
    EXPECT_EQ(first_a(d).x, 15);
    // The older entry covers the whole run, so one undo takes back all five steps, 15 to 10.
    d.ed->undo_step();
    EXPECT_EQ(first_a(d).x, 10);
}

TEST(StatusLine, StateTimesNotice) {
    const std::filesystem::path home = "/home/ann";
    // The folder of the saved file, with the home part shortened to a tilde. Expected texts come
    // from the same i18n lookups as the interface, so the rows do not spell out any one language.
    const std::string saved_in = i18n::tr_args("editor.state.saved_in", {"~/Pictures/Orvanta"});
    const std::string dot = " \u00b7 ";
    const struct {
        const char* name;
        std::optional<std::filesystem::path> path;
        // Rows cover surrounding white space too: a notice of blanks adds nothing, not even the
        // dot, and the copying text is still recognised between spaces and a line break. The
        // "%s%n" row must come out character for character, never be used as a format.
        std::string notice;
        std::string want;
    } cases[] = {
        {"never saved", std::nullopt, "", i18n::tr("editor.state.not_saved")},
        {"never saved, saving", std::nullopt, i18n::tr("app.saving"),
         i18n::tr("editor.state.not_saved") + dot + i18n::tr("app.saving")},
        {"saved under home, saving again", "/home/ann/Pictures/Orvanta/a.png", i18n::tr("app.saving"),
         saved_in + dot + i18n::tr("app.saving")},
        {"the shell's saved notice is not repeated", "/home/ann/Pictures/Orvanta/a.png",
         i18n::tr_args("app.saved", {"/home/ann/Pictures/Orvanta/a.png"}), saved_in},
        {"copying reads as copied", "/home/ann/Pictures/Orvanta/a.png", "  " + i18n::tr("app.copying") + "\n",
         saved_in + dot + i18n::tr("editor.state.copied")},
        {"a failed copy shows its text", "/home/ann/Pictures/Orvanta/a.png",
         i18n::tr_args("app.clipboard_failed", {"no owner"}), saved_in + dot + i18n::tr_args("app.clipboard_failed", {"no owner"})},
        {"outside home the whole folder", "/srv/shots/a.png", "  ",
         i18n::tr_args("editor.state.saved_in", {"/srv/shots"})},
        {"no parent folder", "a.png", "", i18n::tr("editor.state.saved")},
        {"outside text kept as text", std::nullopt, "%s%n", i18n::tr("editor.state.not_saved") + dot + "%s%n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the saved path; nullopt makes the document one that was never
        // saved.
        auto ed = Editor::make(share(render_test::pattern(4, 4)), "doc", LocalDateTime::now(), c.path);
        ed->notice = c.notice;
        // The home folder is passed in, so the shortened path can be tested with a folder that
        // need not exist.
        EXPECT_EQ(editor::status_line(*ed, home), c.want);
    }
}

}  // namespace
