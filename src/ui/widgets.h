#pragma once
// The widget helpers every screen shares. UI thread only.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/palette.h"

namespace ui {

// What a helper's area did this frame.
struct Response {
    bool clicked = false;
    bool hovered = false;
    bool pressed = false;  // held down this frame
    ImVec2 min, max;       // screen rectangle, points
};

// A painter for `painted_icon_button`: draw list, target square, colour.
using IconPainter = std::function<void(ImDrawList*, ImVec2 min, ImVec2 max, Rgba colour)>;

// Height of interactive widgets.
inline constexpr float kInteractHeight = 34.f;

Response accent_button(const char* label);
// The two looks of a pill button.
enum class PillLook : std::uint8_t {
    Primary,  // the gradient of the accent, in the button font
    Quiet,    // the plain surface, in Inter 13
};
// Drawn faded and giving no click inside ImGui::BeginDisabled.
Response pill_button(const char* label, PillLook look, float height, float padding);
// Hover looks, presses and clicks only when enabled.
Response painted_icon_button(const Palette& pal, bool enabled, const IconPainter& painter, const char* id = "##painted");
Response icon_button(IconKind kind, const char* tooltip);
Response icon_toggle_button(IconKind kind, const char* tooltip, bool selected);
// Escape pressed this frame with a menu, combo or other popup on top (not a
// modal dialog, which decides itself): closes that popup and takes the key.
// Run before the frame's widgets; true when it closed one.
bool close_popup_on_escape();
// Closes the popup `id` of the current ID stack, with every popup above it,
// when it is open; a modal no longer submitted would otherwise stay on the
// popup stack.
void close_popup(const char* id);
Response tab_button(const char* label, bool selected);
Response link_button(const char* label);
Response toolbar_button(Rgba fill, Rgba label_colour, ImVec2 min, ImVec2 max, const char* label);
struct TextFieldOptions {
    const char* hint = nullptr;  // shown while the text is empty
    bool multiline = false;      // Enter breaks the line; the field keeps its kind whatever its height
    int rows = 1;                // height in rows of a multi-line field
    bool password = false;       // masked
    bool* caret_to_end = nullptr;  // when set and true: the caret goes to the end, then it is cleared
    bool any_script = false;       // the text in any script (push_any_script_font), not Inter only
};
// Outside text in any script: pushes the canvas text ladder's font for
// `points`-point text and notes the code points of `text` it lacks, which
// are added between frames (Inter while the ladder has no font). Draw only
// text under it; pop with pop_any_script_font in the same window.
void push_any_script_font(std::string_view text, float points);
void pop_any_script_font();
// Outside text in any script (a service's answer or error) wrapped at the
// window's right edge, at `points`, in `colour` when given.
void wrapped_any_script(std::string_view text, float points, std::optional<Rgba> colour = std::nullopt);
// A text field over `text`; true when the text changed. Its text area is
// text_field_inner_width(width) wide, plus an inner margin of 12 each side.
bool text_field(const char* id, std::string& text, bool monospace, float width, const TextFieldOptions& opts = {});
float text_field_inner_width(float width);  // max(width − 26, 24)
// Width pill_button gives `label` with `padding` on each side.
float pill_button_width(const char* label, PillLook look, float padding);

// Panels and areas (widgets_panel_ui.cpp):
// A fixed panel: a borderless, square-cornered window at `pos` of `size`
// with its padding and fill, no title, never moved, saved or brought in
// front of the panels beside it, and the `extra` flags. Call end_panel()
// whatever it returns; false when nothing of it shows.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, Rgba fill, ImGuiWindowFlags extra = 0);
void end_panel();
// What an invisible area did this frame.
struct Hit {
    bool clicked = false, hovered = false;
};
// An invisible clickable area at `min` of `size` (at least a point each
// way) in the current window; the hand cursor while it is hovered.
Hit hit_area(const char* id, ImVec2 min, ImVec2 size);
// Outside text (never read as a format) wrapped at the window's right edge,
// in `colour` and `font` when given, else the current ones.
void wrapped_text(std::string_view text, std::optional<Rgba> colour = std::nullopt, ImFont* font = nullptr);

// The hover text of the last item, also while it is disabled: plain text
// (never a format), wrapped at the toolkit's tooltip width.
void hover_text(const char* text);

// Text as the toolkit lays it out, measured and drawn whole: "##" is text
// here, since outside text may hold it; a widget label passes
// label_text(label). A font from font() is baked in pixels: these take its
// size in points, so text keeps its size at any pixel density.
float font_points(ImFont* f);  // f's size in points
ImVec2 text_size(ImFont* f, std::string_view text);
// In the baked font nearest to the asked family and size, scaled to exactly
// that size.
ImVec2 text_size(FontSpec font, std::string_view text);
// Top left at `pos`; the toolkit moves it down to whole pixels.
void draw_text(ImDrawList* dl, ImFont* f, ImVec2 pos, Rgba colour, std::string_view text);
void draw_text(ImDrawList* dl, FontSpec font, ImVec2 pos, Rgba colour, std::string_view text);
// `p` rounded to whole points, for text placed by its centre: the toolkit
// would move it down, off the centre by up to a pixel.
ImVec2 rounded(ImVec2 p);
// The longest start of `text` (cut at a character boundary) that fits
// `width` with "…" after it, measured by text_size; the whole text when it
// fits. For text the toolkit then draws; single_line_text draws outside text
// without a copy.
std::string fit_text(ImFont* f, std::string_view text, float width);
// `text` broken into rows where the toolkit wraps it at `wrap_width` (and at
// its line breaks), each row in its display form, the rows joined by line
// breaks: what the toolkit, drawing without wrapping, must get of a text
// with right-to-left characters (the bidi algorithm orders each row once it
// is broken). Any other text comes back as it is. Kept per text, font and width.
std::string_view shown_rows(const ImFont* f, float size, float wrap_width, std::string_view text);
// The same rows of any text, made now and not kept (for a layout that keeps
// them itself); `right_to_left`, when given, gets for each row whether its
// line reads right to left.
std::string display_rows(const ImFont& f, float size, float wrap_width, std::string_view text,
                         std::vector<bool>* right_to_left = nullptr);
// Outside text as the toolkit's TextUnformatted draws it in the current font
// and wrap position; right-to-left text in display order, row by row.
void text_unformatted(std::string_view text);
// The shown part of a widget label: up to its "##".
std::string_view label_text(const char* label);

// One line of outside text in `f` at `pos`, at most `width` wide: cut at a
// character with "…" when it is longer, line breaks, tabs, NULs and the
// other control characters drawn as spaces. Allocates nothing. Returns the
// width drawn.
float single_line_text(ImDrawList* dl, ImFont* f, ImVec2 pos, float width, Rgba colour, const char* text,
                       const char* text_end = nullptr);
// The width single_line_text would draw.
float single_line_width(ImFont* f, float width, const char* text, const char* text_end = nullptr);

// Drag-value number fields whose dragged and typed values both stay inside
// [lo, hi]; true when the value changed. `format` is the toolkit's number
// format (a constant of the program, never outside text).
bool drag_int_field(const char* id, int& value, float speed, int lo, int hi, const char* format, float width);
bool drag_float_field(const char* id, float& value, float speed, float lo, float hi, const char* format, float width);

void section_header(const char* title, const char* subtitle);
void property_heading(Rgba colour, const char* text);
void logo_mark();
void rounded_rect_shape(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, const Palette& pal);

// Outline of the gradient rounded rectangle: 28 points, 7 per corner.
std::array<ImVec2, 28> rounded_rect_outline(ImVec2 min, ImVec2 max, float radius);
// The gradient colour at height y of [top, top + height].
Rgba gradient_at(const Palette& pal, float y, float top, float height);

// A panel with every helper and every icon at two sizes, filling the
// current window; for looking at the look (and its golden pictures).
struct LookPanel {
    std::string plain = "Text field", mono = "~/Pictures/Orvanta", empty;
    void draw();
};

}  // namespace ui
