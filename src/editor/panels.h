#pragma once
// The editor screen's header, tool column and tool properties, and the pure
// rules behind them. The panel functions draw the content of a panel that
// editor::show made (its size, margins and fill belong to the screen); the
// rules below them need no window and are tested without one.
//
// [SECTION] Panels (UI thread, inside a frame)
// [SECTION] Header rules
// [SECTION] Tool column rules
// [SECTION] Properties rules

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/local_time.h"
#include "render/element.h"

struct Editor;
struct EditorView;
struct EditorAction;
namespace ui {
struct Palette;
}

namespace editor {

// [SECTION] Panels (UI thread, inside a frame) -----------------------------------

// What editor::show hands the header each frame, read before it is drawn.
struct HeaderInputs {
    std::string_view title;   // the document's title
    std::string_view status;  // the status line of this frame
    bool can_undo = false;    // `undo` was non-empty
    float zoom = 1.0f;        // the view's zoom, shown as text
    bool status_failure = false;  // the status line ends in a failure: drawn as one
};

// The content of the header panel (54 points high, margins 18 left, 12
// right, none above and below): mark, title block and the right-to-left
// toolbar. Close, Save and Copy leave their action in `slot` (which starts
// as None); undo and zoom act on the document and its view at once.
void header_panel(const ui::Palette& pal, const HeaderInputs& in, Editor& ed, EditorView& view, EditorAction& slot);

// The capture card (dimensions, file size, capture time), 82 points high
// and the available width wide, laid out from the bottom of the available
// region upwards (below the cursor when the region is shorter).
void capture_info(const Editor& ed);

// The content of the tool column (64 points wide): the twelve tool buttons,
// shrunk to the column's height (tool_rows).
void tool_palette_panel(const ui::Palette& pal, Editor& ed, EditorView& view);
// The twelve buttons, top to bottom; a click chooses the tool at once.
void tool_palette(const ui::Palette& pal, Editor& ed, EditorView& view);

// The content of the right column (240 points wide) while the AI panel is
// closed: the controls of the shown kind, written back at the end of the
// pass, and the capture card at the bottom.
void tool_properties(const ui::Palette& pal, Editor& ed, EditorView& view);

// [SECTION] Header rules --------------------------------------------------------------

// Decimal digits with U+202F between groups of three, from the right.
std::string format_thousands(std::uint32_t n);
// "1 920 × 1 080" with the thousands grouped.
std::string dimensions_text(std::uint32_t width, std::uint32_t height);
// The capture's local "%H:%M" (UTC plus its stored offset).
std::string capture_time_text(const LocalDateTime& t);
// The zoom factor as a whole percentage: "100 %", "67 %".
std::string zoom_text(float zoom);

// [SECTION] Tool column rules ----------------------------------------------------------

// The key shown on a tool's button: "Esc" (translated) for Select, else
// the letter.
std::string tool_key_text(Tool tool);
// "Rectangle (R)".
std::string tool_tooltip(Tool tool);
// A click on a tool's button: ends text editing, then Crop keeps the crop
// rectangle and drops the selection; any other tool drops the rectangle and,
// unless it is Select, the selection. No undo entry.
void choose_tool(Editor& ed, EditorView& view, Tool tool);

// How the twelve buttons share the column's height (points): 44-point
// buttons 4 apart when they fit; else buttons and gaps shrink together, in
// whole points, down to 31 and 2 (the icons stay legible), and only a
// column shorter than that scrolls.
struct ToolRows {
    float button = 44, gap = 4;
    bool scrolls = false;
};
ToolRows tool_rows(float height);

// [SECTION] Properties rules ------------------------------------------------------------

// The kind the properties show: the selected element's, else the tool.
Tool shown_kind(const Editor& ed, Tool tool);
// The tool that draws an element of this shape.
Tool tool_of(const Shape& shape);

enum class ColourTarget : std::uint8_t { None = 0, Line = 1, Highlight = 2 };

// Which controls a kind shows.
struct Controls {
    ColourTarget colour = ColourTarget::None;
    bool fill = false;
    bool thickness = false;
    bool shadow = false;
    bool heads = false;
    bool text = false;
    bool highlighting = false;
    bool obfuscation = false;
    bool crop = false;
};
Controls controls_for(Tool kind);

struct Ink {
    std::string_view key;  // the tooltip's catalog key
    Rgba colour;
};
extern const std::array<Ink, 6> INKS;

// Limits of the typed fields.
inline constexpr float kFontPtMin = 6.0f, kFontPtMax = 96.0f;
inline constexpr std::uint32_t kBlurMin = 1, kBlurMax = 40;
inline constexpr std::uint32_t kPixelMin = 2, kPixelMax = 64;
inline constexpr float kTrackMax = 40.0f;

// The style with its typed fields inside their limits (a value that is not
// a number goes to the lower limit).
Style clamp_typed(Style s);
// The track's whole thickness 0 … 40 for a pointer at `x` over [left, left + width].
float track_thickness(float x, float left, float width);
// The knob's share of the track for a thickness: 0 … 1.
float track_fraction(float thickness);
// "2 px": the thickness rounded to a whole number.
std::string thickness_text(float thickness);

// The colour picker works on straight colour and opacity (0 … 1 each);
// the style keeps premultiplied bytes.
std::array<float, 4> to_straight(Rgba premultiplied);
Rgba to_premultiplied(const std::array<float, 4>& straight);

// The Hide amount field over a working copy of a mask's style. It shows what
// the mask draws: for the selected mask the amount on its box, for the tool
// the amount picked (and `follows_box`: it grows with each box). A picked
// amount is a floor, so the field never goes below what the selected box
// gives on its own; lo == hi leaves nothing to pick.
struct HideAmount {
    int shown = 0;
    int lo = 0, hi = 0;
    bool follows_box = false;
};
HideAmount hide_amount(const Editor& ed, const Style& working);

// Writes the working copy back when any field differs from `before`: into
// the kind's entry of `styles` and, with a selection, into that element;
// the first write of a run of edits of one element records its undo entry.
// Every write marks the document edited. True when something was written.
bool write_back(Editor& ed, Tool kind, const Style& before, Style working);

}  // namespace editor
