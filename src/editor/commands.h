#pragma once
// The editor's named commands, its menus, the frame's action and the view
// record with its zoom steps. Headless: the menu bar that draws these lives
// in editor_ui.cpp.
//
// [SECTION] View record and zoom
// [SECTION] Commands and menus
// [SECTION] The frame's action

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/ai.h"
#include "editor/canvas_logic.h"
#include "editor/editor.h"
#include "editor/image_view.h"
#include "gui/gui.h"

// [SECTION] View record and zoom ----------------------------------------------------------

// What the screen keeps beside the document: the shown texture, the zoom and
// the current tool. A parked editor comes back with a fresh view holding the
// tool, zoom and fit it kept.
struct EditorView {
    editor::CanvasDrag canvas;  // the canvas's drag and text box state
    Tool tool = Tool::Select;
    float zoom = 1.0f;  // physical screen pixels per picture pixel
    bool fit = true;    // the view fits the picture and stores the factor in `zoom`
    bool fitted = false;  // `zoom` is still the last fitted factor (no zoom step since)
    geom::Vec2 fitted_avail;  // the view's area that fit was made for
    float fit_zoom = 0;      // the fit of the view's area last frame; 0: not laid out yet
    double zoom_step_time = 0;  // when the input of the last gesture step was made, input clock
    // What the scroll area showed last frame, so a zoom or a grown canvas
    // keeps the picture point the user looks at where it was.
    float shown_scale = 0;  // 0: nothing shown yet
    editor::CanvasLayout shown_layout;
    geom::Vec2 shown_scroll;
    std::optional<geom::Vec2> visible;  // the scroll area's inner size
    std::optional<gui::Texture> texture;
    std::string texture_key;  // preview key of the last whole upload
    std::string patch_key;    // preview key of the state the last patch shows
    double preview_time = 0;  // input time of the last synchronous patch or whole upload
    // The effects worker: it only ever writes into this view's texture, so
    // it goes with it (a parked editor's view is dropped, and its worker
    // stops and is joined then).
    std::optional<editor::FiltersWorker> filters;

    // A returned view's scroll, for the frame in which the scroll area again
    // has the size and the scale it had (the window comes back at the home
    // screen's size first); dropped once the window has settled otherwise.
    std::optional<ShownScroll> scroll_back;

    KeptView kept() const {
        KeptView k{tool, zoom, fit, fitted, fitted_avail, std::nullopt};
        if (visible && shown_scale > 0) k.shown = ShownScroll{shown_scroll, *visible, shown_scale};
        return k;
    }
    void restore(const KeptView& k) {
        tool = k.tool;
        zoom = k.zoom;
        fit = k.fit;
        fitted = k.fitted;
        fitted_avail = k.fitted_avail;
        scroll_back = k.shown;
    }
};

inline constexpr std::array<float, 9> ZOOM_STEPS{0.25f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 2.0f, 3.0f, 4.0f, 6.0f};

namespace editor {
void zoom_in(EditorView& view);
void zoom_out(EditorView& view);
void zoom_actual_size(EditorView& view);
void zoom_fit(EditorView& view);
}  // namespace editor

// [SECTION] Commands and menus -----------------------------------------------------------

enum class EditorCommand : std::uint8_t {
    Save = 0, SaveAs = 1, ExportPdf = 2, Copy = 3, Print = 4, OpenFolder = 5, Close = 6,
    Undo = 7, Redo = 8, Duplicate = 9, Delete = 10, BringToFront = 11, SendToBack = 12, ClearAll = 13,
    RotateLeft = 14, RotateRight = 15, Grayscale = 16, Invert = 17, Border = 18, Shadow = 19,
    ZoomIn = 20, ZoomOut = 21, ActualSize = 22, Fit = 23,
    ExtractText = 24, ExplainError = 25, Ask = 26, Translate = 27, TableCsv = 28, BugReport = 29,
    Redact = 30, SuggestName = 31, Describe = 32,
    About = 33, Website = 34,
};
inline constexpr std::size_t kEditorCommandCount = 35;

struct EditorMenu {
    std::string_view title_key;
    std::span<const EditorCommand> commands;
};
extern const std::array<EditorMenu, 6> EDITOR_MENUS;

namespace editor {
std::string_view command_label_key(EditorCommand c);
// The shortcut text beside the label: fixed ("Ctrl+S"), from a catalog key
// (looked up now), or empty.
std::string command_hint(EditorCommand c);
bool command_enabled(const Editor& ed, EditorCommand c);
// A separator line comes before these entries, wherever they appear.
bool separator_before(EditorCommand c);
// The task of an AI command; none for Ask and every other command.
std::optional<AiTask> ai_task_of(EditorCommand c);
// Why a disabled AI entry is disabled (a catalog key), or empty.
std::string_view ai_hover_key(const Editor& ed, EditorCommand c);
}  // namespace editor

// [SECTION] The frame's action ---------------------------------------------------------------

enum class EditorActionKind : std::uint8_t {
    None = 0, Save = 1, SaveAs = 2, Copy = 3, Close = 4, OpenFolder = 5, ExportPdf = 6, Print = 7,
    Ai = 8, SaveAnswer = 9, Rename = 10, About = 11, Website = 12,
};

struct EditorAction {
    EditorActionKind kind = EditorActionKind::None;
    AiTask task = AiTask::ExtractText;  // Ai
    std::string text;                    // SaveAnswer: the answer; Rename: the name
    std::string extension;               // SaveAnswer: "txt", "csv" or "md"

    static EditorAction of(EditorActionKind kind) {
        EditorAction a;
        a.kind = kind;
        return a;
    }
};

// Only a value other than None replaces the slot's.
inline void put_action(EditorAction& slot, EditorAction next) {
    if (next.kind != EditorActionKind::None) slot = std::move(next);
}

namespace editor {
// Carries out one chosen command: edit, image and view commands at once on
// the document and its view; file, help and AI commands come back as the
// action the screen's dispatcher performs. A disabled command does nothing.
EditorAction run_command(Editor& ed, EditorView& view, EditorCommand c);

}  // namespace editor
