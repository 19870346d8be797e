// The editor's commands: labels, hints, enable rules, menus, zoom steps and
// carrying a command out.

#include "editor/commands.h"

#include <algorithm>

#include "i18n/i18n.h"

namespace {

using C = EditorCommand;

// One row of the command table. `hint_is_key` defaults to false, so a two-field row holds literal
// text: "Ctrl+S" is shown as it stands, while "editor.shortcut.save_as" goes through `i18n::tr` in
// `command_hint`.
struct CommandInfo {
    std::string_view label_key;
    std::string_view hint;  // fixed text, or a catalog key when `hint_is_key`
    bool hint_is_key = false;
};

// Indexed by the enum's number, so the rows must stay in `EditorCommand` order, from Save = 0 to
// Website = 34. Swapped rows still compile but give both commands the wrong label and hint.
constexpr std::array<CommandInfo, kEditorCommandCount> kCommands{{
    {"editor.cmd.save", "Ctrl+S"},
    {"editor.cmd.save_as", "editor.shortcut.save_as", true},
    {"editor.cmd.export_pdf", ""},
    {"editor.cmd.copy", "editor.shortcut.copy", true},
    {"editor.cmd.print", "Ctrl+P"},
    {"editor.cmd.open_folder", ""},
    {"editor.cmd.close", ""},
    {"editor.cmd.undo", "Ctrl+Z"},
    {"editor.cmd.redo", "Ctrl+Y"},
    {"editor.cmd.duplicate", "Ctrl+D"},
    {"editor.cmd.delete", "editor.shortcut.delete", true},
    {"editor.cmd.bring_to_front", ""},
    {"editor.cmd.send_to_back", ""},
    {"editor.cmd.clear_all", "editor.shortcut.clear_all", true},
    {"editor.cmd.rotate_left", "Ctrl+,"},
    {"editor.cmd.rotate_right", "Ctrl+."},
    {"editor.cmd.grayscale", "Ctrl+G"},
    {"editor.cmd.invert", "Ctrl+I"},
    {"editor.cmd.border", "Ctrl+B"},
    {"editor.cmd.shadow", "Ctrl+Q"},
    {"editor.cmd.zoom_in", "Ctrl++"},
    {"editor.cmd.zoom_out", "Ctrl+-"},
    {"editor.cmd.actual_size", "Ctrl+0"},
    {"editor.cmd.fit", "Ctrl+9"},
    {"editor.cmd.extract_text", ""},
    {"editor.cmd.explain_error", ""},
    {"editor.cmd.ask", ""},
    {"editor.cmd.translate", ""},
    {"editor.cmd.table_csv", ""},
    {"editor.cmd.bug_report", ""},
    {"editor.cmd.redact", ""},
    {"editor.cmd.suggest_name", ""},
    {"editor.cmd.describe", ""},
    {"editor.cmd.about", ""},
    {"editor.cmd.website", ""},
}};

// The menus hold spans into these arrays, which therefore need static storage. The order here is
// the menu's own and may differ from the enum's.
constexpr C kFile[] = {C::Save, C::SaveAs, C::ExportPdf, C::Copy, C::Print, C::OpenFolder, C::Close};
constexpr C kEdit[] = {C::Undo, C::Redo, C::Duplicate, C::Delete, C::BringToFront, C::SendToBack, C::ClearAll};
constexpr C kImage[] = {C::RotateLeft, C::RotateRight, C::Grayscale, C::Invert, C::Border, C::Shadow};
constexpr C kView[] = {C::ZoomIn, C::ZoomOut, C::ActualSize, C::Fit};
constexpr C kAi[] = {C::ExtractText, C::Translate,  C::TableCsv, C::ExplainError, C::BugReport,
                     C::SuggestName, C::Describe, C::Redact,   C::Ask};
constexpr C kHelp[] = {C::About, C::Website};

// A range test, so the AI commands must keep adjacent numbers, 24 to 32. Ask = 26 lies inside and
// counts as one, although it has no `AiTask`.
bool is_ai(C c) { return c >= C::ExtractText && c <= C::Describe; }

}  // namespace

const std::array<EditorMenu, 6> EDITOR_MENUS{{
    {"editor.menu.file", kFile},
    {"editor.menu.edit", kEdit},
    {"editor.menu.image", kImage},
    {"editor.menu.view", kView},
    {"editor.menu.ai", kAi},
    {"editor.menu.help", kHelp},
}};

namespace editor {

void zoom_in(EditorView& view) {
    // Stands when no step is larger: at 6 the zoom stays 6.
    float next = 6.0f;
    // The steps must ascend, since the first larger one wins: 0.3 goes to 0.5. The small margin
    // keeps a zoom already at a step from matching that same step through rounding.
    for (float z : ZOOM_STEPS)
        if (z > view.zoom + 0.0001f) {
            next = z;
            break;
        }
    view.zoom = next;
    view.fit = false;
    view.fitted = false;
}

void zoom_out(EditorView& view) {
    // Searching backwards finds the largest step below the zoom: 0.7 goes to 2/3. At 0.25 nothing
    // is lower and the result is `rend()`.
    const auto lower =
        std::find_if(ZOOM_STEPS.rbegin(), ZOOM_STEPS.rend(), [&](float z) { return z < view.zoom - 0.0001f; });
    // Below the lowest step lies only the fit of a long or large picture;
    // reaching it is fitting, so a resize fits again, and a further step
    // out leaves the fitted view as it is.
    if (lower == ZOOM_STEPS.rend() && view.fit_zoom > 0 && view.fit_zoom < view.zoom + 0.0001f) {
        // With a fit of 0.1, a zoom of 0.25 drops to 0.1. At 0.1 already, the zoom and its
        // recorded area stay untouched. A fit of 0.4 does not get here, and the zoom stays 0.25.
        if (view.fit_zoom < view.zoom - 0.0001f) {
            view.zoom = view.fit_zoom;
            // The recorded area belongs to an earlier fit, not to the factor just taken over.
            view.fitted_avail = {};
        }
        view.fitted = true;
        return;
    }
    // `rend()` must not be dereferenced, so without a lower step the zoom keeps its value.
    if (lower != ZOOM_STEPS.rend()) view.zoom = *lower;
    view.fit = false;
    view.fitted = false;
}

void zoom_actual_size(EditorView& view) {
    view.zoom = 1.0f;
    view.fit = false;
    view.fitted = false;
}

// Only raises the flag; `zoom` still holds the old factor when this returns.
void zoom_fit(EditorView& view) { view.fit = true; }

// The result views a string literal and so stays valid. A value outside the table gives an empty
// view.
std::string_view command_label_key(EditorCommand c) {
    const auto i = std::size_t(c);
    return i < kCommands.size() ? kCommands[i].label_key : std::string_view{};
}

std::string command_hint(EditorCommand c) {
    const auto i = std::size_t(c);
    if (i >= kCommands.size()) return {};
    const CommandInfo& info = kCommands[i];
    return info.hint_is_key ? i18n::tr(info.hint) : std::string(info.hint);
}

// Commands that depend on the document are decided in the switch, AI commands by readiness, and
// the rest are enabled if their number is below 35.
bool command_enabled(const Editor& ed, EditorCommand c) {
    switch (c) {
        case C::Undo: return !ed.undo.empty();
        case C::Redo: return !ed.redo.empty();
        case C::Duplicate:
        case C::Delete:
        case C::BringToFront:
        case C::SendToBack: return ed.has_selection();
        case C::ClearAll: return !ed.elements.empty();
        default: break;
    }
    // Covers Ask too, so one running request disables all nine AI commands.
    if (is_ai(c)) return ed.ai_ready && !ed.ai_request;
    return std::size_t(c) < kEditorCommandCount;
}

bool separator_before(EditorCommand c) { return c == C::Close || c == C::Duplicate || c == C::Grayscale; }

std::optional<AiTask> ai_task_of(EditorCommand c) {
    switch (c) {
        case C::ExtractText: return AiTask::ExtractText;
        case C::ExplainError: return AiTask::ExplainError;
        case C::Translate: return AiTask::Translate;
        case C::TableCsv: return AiTask::TableCsv;
        case C::BugReport: return AiTask::BugReport;
        case C::Redact: return AiTask::Redact;
        case C::SuggestName: return AiTask::SuggestName;
        case C::Describe: return AiTask::Describe;
        default: return std::nullopt;
    }
}

// The first matching reason wins: with the AI not ready, a running request is not mentioned.
// `command_enabled` does not look at the keyring, so that key can also come back for an enabled
// command.
std::string_view ai_hover_key(const Editor& ed, EditorCommand c) {
    if (!is_ai(c)) return {};
    if (!ed.ai_ready) return "editor.ai.unavailable";
    if (ed.ai_request) return "editor.ai.busy";
    if (ed.ai_keyring_locked) return "editor.ai.keyring_locked";
    return {};
}

EditorAction run_command(Editor& ed, EditorView& view, EditorCommand c) {
    // Checked here again, so a caller need not ask first. The empty action means either disabled
    // or already carried out, and `put_action` ignores it in both cases.
    if (!command_enabled(ed, c)) return {};
    using K = EditorActionKind;
    switch (c) {
        case C::Save: return EditorAction::of(K::Save);
        case C::SaveAs: return EditorAction::of(K::SaveAs);
        case C::ExportPdf: return EditorAction::of(K::ExportPdf);
        case C::Copy: return EditorAction::of(K::Copy);
        case C::Print: return EditorAction::of(K::Print);
        case C::OpenFolder: return EditorAction::of(K::OpenFolder);
        case C::Close: return EditorAction::of(K::Close);
        case C::About: return EditorAction::of(K::About);
        case C::Website: return EditorAction::of(K::Website);
        case C::Undo: ed.undo_step(); break;
        case C::Redo: ed.redo_step(); break;
        case C::Duplicate: ed.duplicate_selected(); break;
        case C::Delete: ed.delete_selected(); break;
        case C::BringToFront: ed.bring_to_front(); break;
        case C::SendToBack: ed.send_to_back(); break;
        case C::ClearAll: ed.clear_all(); break;
        case C::RotateLeft: ed.rotate(Turn::Left); break;
        case C::RotateRight: ed.rotate(Turn::Right); break;
        case C::Grayscale: ed.apply_picture_operation(PictureOperation::Grayscale); break;
        case C::Invert: ed.apply_picture_operation(PictureOperation::Invert); break;
        case C::Border: ed.apply_picture_operation(PictureOperation::Border); break;
        case C::Shadow: ed.apply_picture_operation(PictureOperation::Shadow); break;
        case C::ZoomIn: zoom_in(view); break;
        case C::ZoomOut: zoom_out(view); break;
        case C::ActualSize: zoom_actual_size(view); break;
        case C::Fit: zoom_fit(view); break;
        case C::Ask:
            // An open panel is kept, because `emplace` would replace it with a new one; then only
            // the focus request is set.
            if (!ed.ai_panel) ed.ai_panel.emplace();
            ed.ai_panel->focus_question = true;
            break;
        default:
            // Reached by the eight AI commands that have a task. The task must be set, since a new
            // action starts with ExtractText.
            if (auto task = ai_task_of(c)) {
                EditorAction a = EditorAction::of(K::Ai);
                a.task = *task;
                return a;
            }
            break;
    }
    return {};
}

}  // namespace editor
