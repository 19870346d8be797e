// The editor's keyboard table: Ctrl shortcuts taken from the frame's input,
// then the plain keys, each acting at most once per frame.

#include "editor/keyboard.h"

namespace editor {

namespace {

using gui::Key;

bool no_modifier(const gui::Modifiers& m) { return !m.shift && !m.ctrl && !m.alt && !m.super; }

struct KeyFrame {
    std::span<const gui::KeyEvent> keys;
    std::vector<std::size_t>& taken;

    // Ctrl with `key` (Shift too when `shift`; more modifiers are accepted):
    // every such press is taken, and the row acts once.
    bool ctrl(std::initializer_list<Key> any_of, bool shift = false) {
        bool hit = false;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const gui::KeyEvent& k = keys[i];
            if (!k.down || !k.mods.ctrl || (shift && !k.mods.shift)) continue;
            for (Key want : any_of)
                if (k.key == want) {
                    hit = true;
                    taken.push_back(i);
                }
        }
        return hit;
    }
    // A press of `key` this frame whose modifiers pass `ok`; not taken.
    template <typename Ok>
    bool pressed(Key key, Ok ok) const {
        for (const gui::KeyEvent& k : keys)
            if (k.down && k.key == key && ok(k.mods)) return true;
        return false;
    }
    bool plain(Key key) const { return pressed(key, no_modifier); }
};

// The tool letters in the table's order; C (Crop) keeps a drawn rectangle.
constexpr std::pair<Key, Tool> kToolKeys[] = {
    {Key::R, Tool::Rect},      {Key::E, Tool::Ellipse}, {Key::L, Tool::Line},      {Key::F, Tool::Freehand},
    {Key::A, Tool::Arrow},     {Key::T, Tool::Text},    {Key::S, Tool::Bubble},    {Key::I, Tool::Counter},
    {Key::H, Tool::Highlight}, {Key::O, Tool::Obfuscate},
};

}  // namespace

void nudge_selected(Editor& ed, float dx, float dy) {
    if (!ed.has_selection()) return;
    if (ed.coalesce_undo != ed.selection) {
        ed.push_undo();
        ed.coalesce_undo = ed.selection;
    } else {
        ed.mark_edited();
    }
    translate(ed.elements[*ed.selection], dx, dy);
}

KeyboardStep keyboard(Editor& ed, EditorView& view, std::span<const gui::KeyEvent> keys, bool text_field_focus) {
    KeyboardStep out;
    KeyFrame f{keys, out.taken};
    using K = EditorActionKind;
    if (f.ctrl({Key::S}, true)) out.action = EditorAction::of(K::SaveAs);
    else if (f.ctrl({Key::S})) out.action = EditorAction::of(K::Save);
    if (f.ctrl({Key::C}, true)) out.action = EditorAction::of(K::Copy);
    if (f.ctrl({Key::P})) out.action = EditorAction::of(K::Print);

    const bool typing = text_field_focus || ed.text_edit.has_value();
    if (typing) return out;

    // Ctrl+Shift+Z redoes, so it is tested before Ctrl+Z, which accepts Shift.
    if (f.ctrl({Key::Z}, true)) ed.redo_step();
    else if (f.ctrl({Key::Z})) ed.undo_step();
    if (f.ctrl({Key::Y})) ed.redo_step();
    if (f.ctrl({Key::D})) ed.duplicate_selected();
    if (f.ctrl({Key::A}) && !ed.elements.empty()) {
        view.tool = Tool::Select;
        ed.selection = ed.elements.size() - 1;
    }
    if (f.ctrl({Key::Comma})) ed.rotate(Turn::Left);
    if (f.ctrl({Key::Period})) ed.rotate(Turn::Right);
    if (f.ctrl({Key::G})) ed.apply_picture_operation(PictureOperation::Grayscale);
    if (f.ctrl({Key::I})) ed.apply_picture_operation(PictureOperation::Invert);
    if (f.ctrl({Key::B})) ed.apply_picture_operation(PictureOperation::Border);
    if (f.ctrl({Key::Q})) ed.apply_picture_operation(PictureOperation::Shadow);
    if (f.ctrl({Key::Delete}) && !ed.elements.empty()) ed.clear_all();
    if (f.ctrl({Key::Equals, Key::Plus, Key::KeypadPlus})) zoom_in(view);
    if (f.ctrl({Key::Minus, Key::KeypadMinus})) zoom_out(view);
    if (f.ctrl({Key::Num0})) zoom_actual_size(view);
    if (f.ctrl({Key::Num9})) zoom_fit(view);

    const auto arrow_mods = [](const gui::Modifiers& m) { return !m.ctrl && !m.alt && !m.super; };
    const struct {
        Key key;
        float dx, dy;
    } arrows[] = {{Key::Left, -1, 0}, {Key::Right, 1, 0}, {Key::Up, 0, -1}, {Key::Down, 0, 1}};
    for (const auto& a : arrows) {
        if (!ed.has_selection()) break;
        // Shift alone makes the step 10 px; of several presses the first decides.
        for (const gui::KeyEvent& k : keys)
            if (k.down && k.key == a.key && arrow_mods(k.mods)) {
                const float step = k.mods.shift ? 10.0f : 1.0f;
                nudge_selected(ed, a.dx * step, a.dy * step);
                break;
            }
    }
    if (f.plain(Key::Escape)) {
        ed.crop.reset();
        ed.end_text_edit();
        view.tool = Tool::Select;
    }
    if ((f.plain(Key::Enter) || f.plain(Key::KeypadEnter)) && ed.crop && ed.apply_crop()) view.tool = Tool::Select;
    if (f.plain(Key::Delete)) ed.delete_selected();
    for (const auto& [key, tool] : kToolKeys)
        if (f.plain(key)) {
            ed.end_text_edit();
            ed.crop.reset();
            view.tool = tool;
            ed.selection.reset();
        }
    if (f.plain(Key::C)) {
        ed.end_text_edit();
        view.tool = Tool::Crop;
        ed.selection.reset();
    }
    return out;
}

}  // namespace editor
