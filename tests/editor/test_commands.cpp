// The editor's commands: enable rules, menus, hints, zoom steps and what a
// chosen command does or leaves for the screen.

#include <gtest/gtest.h>

#include "editor/commands.h"
#include "i18n/i18n.h"
#include "render/fixtures.h"

namespace {

using C = EditorCommand;

// Builds a separate editor over a 100 by 50 picture on each call, so a state set on one document
// cannot leak into the next check. The width matters later, where a border's effect is measured
// against it.
std::unique_ptr<Editor> doc() {
    return Editor::make(share(render_test::pattern(100, 50)), "doc", LocalDateTime::now(), std::nullopt);
}

TEST(Commands, EnableRulesByState) {
    // One row of the table: `set` puts a new document into the state, and `enabled` lists the
    // commands of `ruled` that must then be on. Those left out of the list are expected to be off,
    // so a row with an empty list checks that the rules refuse all ten.
    struct State {
        const char* name;
        std::function<void(Editor&)> set;
        std::vector<C> enabled;  // among the rule-bound ones
    };
    const std::vector<C> ruled = {C::Undo,         C::Redo,       C::Duplicate, C::Delete,   C::BringToFront,
                                  C::SendToBack,   C::ClearAll,   C::ExtractText, C::Ask,    C::Describe};
    const State states[] = {
        {"fresh", [](Editor&) {}, {}},
        {"one element, none selected",
         [](Editor& e) { e.elements.push_back(render_test::make(shape::Rect{}, {}, {})); }, {C::ClearAll}},
        {"selected",
         [](Editor& e) {
             e.elements.push_back(render_test::make(shape::Rect{}, {}, {}));
             // The index is valid because the element was pushed just before; a later row sets
             // index 3 on an empty list, and there nothing becomes enabled.
             e.selection = 0;
         },
         {C::Duplicate, C::Delete, C::BringToFront, C::SendToBack, C::ClearAll}},
        {"selection past the list", [](Editor& e) { e.selection = 3; }, {}},
        {"after a change", [](Editor& e) { e.push_undo(); }, {C::Undo}},
        {"after an undo", [](Editor& e) { e.push_undo(); e.undo_step(); }, {C::Redo}},
        {"ai ready", [](Editor& e) { e.ai_ready = true; }, {C::ExtractText, C::Ask, C::Describe}},
        {"ai busy", [](Editor& e) { e.ai_ready = true; e.ai_request = 1; }, {}},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        auto ed = doc();
        s.set(*ed);
        for (C c : ruled) {
            // Compares both ways, so a command enabled by mistake fails as surely as one wrongly
            // disabled.
            const bool want = std::find(s.enabled.begin(), s.enabled.end(), c) != s.enabled.end();
            EXPECT_EQ(editor::command_enabled(*ed, c), want) << int(c);
        }
        // These commands stay available in each state of the table, even with no element, no
        // selection or a running AI request.
        for (C c : {C::Save, C::SaveAs, C::ExportPdf, C::Copy, C::Print, C::OpenFolder, C::Close, C::RotateLeft,
                    C::RotateRight, C::Grayscale, C::Invert, C::Border, C::Shadow, C::ZoomIn, C::ZoomOut,
                    C::ActualSize, C::Fit, C::About, C::Website})
            EXPECT_TRUE(editor::command_enabled(*ed, c)) << int(c);
    }
    auto ed = doc();
    // The document is new, so `ai_ready` is still false and the hover text gives that as the
    // reason. Save is no AI command and gets an empty key even while a request runs.
    EXPECT_EQ(editor::ai_hover_key(*ed, C::Redact), "editor.ai.unavailable");
    ed->ai_ready = true;
    ed->ai_request = 4;
    EXPECT_EQ(editor::ai_hover_key(*ed, C::Ask), "editor.ai.busy");
    EXPECT_EQ(editor::ai_hover_key(*ed, C::Save), "");
    // A locked keyring: offered, and the entry says why the keyring will ask.
    ed->ai_request.reset();
    // `ai_ready` is still true and the request has just been reset, so the lock alone decides the
    // text here.
    ed->ai_keyring_locked = true;
    EXPECT_TRUE(editor::command_enabled(*ed, C::Ask));
    EXPECT_EQ(editor::ai_hover_key(*ed, C::Ask), "editor.ai.keyring_locked");
}

TEST(Commands, MenusHoldEveryCommandOnceWithThreeSeparators) {
    // Counts by the command's enum value: a command missing from the menus leaves 0 and one listed
    // twice gives 2, and both fail the later check for 1.
    std::vector<int> seen(kEditorCommandCount, 0);
    int separators = 0;
    for (const EditorMenu& m : EDITOR_MENUS)
        for (C c : m.commands) {
            ++seen[std::size_t(c)];
            separators += editor::separator_before(c);
        }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
    EXPECT_EQ(separators, 3);
    EXPECT_EQ(EDITOR_MENUS[4].commands.back(), C::Ask);
    EXPECT_EQ(EDITOR_MENUS[0].title_key, "editor.menu.file");
    // The language is shared by the whole process. It is fixed before English words are compared
    // and put back at the end, so later tests do not read French labels.
    i18n::set_current_language(0);
    EXPECT_EQ(i18n::tr(editor::command_label_key(C::Website)), "Norvesk website");
    EXPECT_EQ(editor::command_hint(C::Save), "Ctrl+S");
    EXPECT_EQ(editor::command_hint(C::Delete), "Del");
    EXPECT_EQ(editor::command_hint(C::Close), "");
    // Fixed hints never follow the language; the four from the catalog do.
    i18n::set_current_language(i18n::language_index("fr"));
    EXPECT_EQ(editor::command_hint(C::Undo), "Ctrl+Z");
    EXPECT_EQ(editor::command_hint(C::SaveAs), i18n::tr("editor.shortcut.save_as"));
    i18n::set_current_language(0);
}

TEST(Commands, ZoomSteps) {
    struct Case {
        float from;
        float in, out;
    };
    // A zoom between two steps goes to the nearest step on the side asked for: 0.7 goes in to 0.75
    // and out to two thirds. At the ends it stays put, so 6 remains 6 going in and 0.25 remains
    // 0.25 going out.
    const Case cases[] = {{1, 2, 0.75f},      {1.5f, 2, 1},   {4, 6, 3},         {6, 6, 4},
                          {0.4f, 0.5f, 0.25f}, {0.7f, 0.75f, 2.0f / 3.0f}, {0.25f, 0.5f, 0.25f}};
    for (const Case& c : cases) {
        EditorView v;
        v.zoom = c.from;
        editor::zoom_in(v);
        EXPECT_EQ(v.zoom, c.in) << c.from;
        EXPECT_FALSE(v.fit);
        v.zoom = c.from;
        // Fit is switched on first, so the check after the step shows that zooming by hand leaves
        // fit mode.
        v.fit = true;
        editor::zoom_out(v);
        EXPECT_EQ(v.zoom, c.out) << c.from;
        EXPECT_FALSE(v.fit);
    }
    EditorView v;
    v.zoom = 3;
    v.fit = false;
    // Fitting sets the flag and leaves the stored zoom at 3, while actual size changes both.
    editor::zoom_fit(v);
    EXPECT_TRUE(v.fit);
    EXPECT_EQ(v.zoom, 3);
    editor::zoom_actual_size(v);
    EXPECT_EQ(v.zoom, 1);
    EXPECT_FALSE(v.fit);
}

TEST(Commands, ChosenCommandsActOrLeaveTheirAction) {
    auto ed = doc();
    EditorView view;
    EXPECT_EQ(editor::run_command(*ed, view, C::SaveAs).kind, EditorActionKind::SaveAs);
    EXPECT_EQ(editor::run_command(*ed, view, C::Website).kind, EditorActionKind::Website);
    EXPECT_EQ(editor::run_command(*ed, view, C::Border).kind, EditorActionKind::None);
    // The border adds 2 pixels on both sides, 100 + 2 + 2 = 104. Its action is None because the
    // command has already done its work on the document, as Undo does next.
    EXPECT_EQ(ed->image->width, 104u);
    EXPECT_EQ(editor::run_command(*ed, view, C::Undo).kind, EditorActionKind::None);
    EXPECT_EQ(ed->image->width, 100u);
    EXPECT_EQ(editor::run_command(*ed, view, C::Describe).kind, EditorActionKind::None) << "AI not ready";
    ed->ai_ready = true;
    const struct {
        C command;
        AiTask task;
    } ai[] = {{C::ExtractText, AiTask::ExtractText}, {C::ExplainError, AiTask::ExplainError},
              {C::Translate, AiTask::Translate},     {C::TableCsv, AiTask::TableCsv},
              {C::BugReport, AiTask::BugReport},     {C::Redact, AiTask::Redact},
              {C::SuggestName, AiTask::SuggestName}, {C::Describe, AiTask::Describe}};
    // With the AI ready, these commands hand back an action that carries the task and do not run
    // it themselves.
    for (auto [command, task] : ai) {
        const EditorAction a = editor::run_command(*ed, view, command);
        EXPECT_EQ(a.kind, EditorActionKind::Ai);
        EXPECT_EQ(a.task, task);
    }
    // Ask gives no action although the AI is ready, unlike the eight commands above.
    EXPECT_EQ(editor::run_command(*ed, view, C::Ask).kind, EditorActionKind::None);
    editor::run_command(*ed, view, C::ZoomIn);
    EXPECT_EQ(view.zoom, 2);

    EditorAction slot = EditorAction::of(EditorActionKind::Copy);
    // An empty action must not wipe out a command chosen earlier, but a real one replaces it,
    // together with its text.
    put_action(slot, {});
    EXPECT_EQ(slot.kind, EditorActionKind::Copy) << "None never replaces";
    EditorAction rename = EditorAction::of(EditorActionKind::Rename);
    rename.text = "name";
    put_action(slot, rename);
    EXPECT_EQ(slot.text, "name");
}

}  // namespace
