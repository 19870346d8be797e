#pragma once
// The widget helpers every screen shares. UI thread only.

#include <array>
#include <functional>
#include <string>

#include <imgui.h>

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
// Quiet: the plain surface look; otherwise the primary gradient look.
// Drawn faded and giving no click inside ImGui::BeginDisabled.
Response pill_button(const char* label, bool quiet, float height, float padding);
// Hover looks, presses and clicks only when enabled.
Response painted_icon_button(const Palette& pal, bool enabled, const IconPainter& painter, const char* id = "##painted");
Response icon_button(IconKind kind, const char* tooltip);
Response icon_toggle_button(IconKind kind, const char* tooltip, bool selected);
Response tab_button(const char* label, bool selected);
Response link_button(const char* label);
Response toolbar_button(Rgba fill, Rgba label_colour, ImVec2 min, ImVec2 max, const char* label);
struct TextFieldOptions {
    const char* hint = nullptr;  // shown while the text is empty
    int rows = 1;                // more than 1: multi-line, that many rows high
    bool password = false;       // masked
};
// A text field over `text`; true when the text changed. Its text area is
// text_field_inner_width(width) wide, plus an inner margin of 12 each side.
bool text_field(const char* id, std::string& text, bool monospace, float width, const TextFieldOptions& opts = {});
float text_field_inner_width(float width);  // max(width − 26, 24)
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
