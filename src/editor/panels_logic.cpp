// The rules of the header, the tool column and the tool properties that need
// no window: number and time texts, the tool choice, the controls of each
// kind, the typed limits, the colour conversion and the style write-back.
//
// [SECTION] Header rules
// [SECTION] Tool column rules
// [SECTION] Properties rules

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/panels.h"
#include "i18n/i18n.h"
#include "render/render.h"

namespace editor {

// [SECTION] Header rules --------------------------------------------------------------

std::string format_thousands(std::uint32_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 * 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t left = digits.size() - i;
        if (i > 0 && left % 3 == 0) out += "\u202F";
        out += digits[i];
    }
    return out;
}

std::string dimensions_text(std::uint32_t width, std::uint32_t height) {
    return format_thousands(width) + " \u00D7 " + format_thousands(height);
}

std::string capture_time_text(const LocalDateTime& t) {
    const LocalDateTime::Fields f = t.fields();  // UTC plus the stored offset
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", f.hour, f.minute);
    return buf;
}

std::string zoom_text(float zoom) {
    const double pct = std::isfinite(zoom) ? std::clamp(double(zoom) * 100.0, 0.0, 1e6) : 0.0;
    return std::to_string(std::llround(pct)) + " %";
}

// [SECTION] Tool column rules ----------------------------------------------------------

namespace {
constexpr std::array<std::string_view, kToolCount> kToolKeyLabels = {"", "R", "E", "L", "A", "F", "T", "S", "I", "H", "O", "C"};
}  // namespace

std::string tool_key_text(Tool tool) {
    const std::size_t i = std::size_t(tool);
    if (tool == Tool::Select || i >= kToolCount) return i18n::tr("editor.shortcut.escape");
    return std::string(kToolKeyLabels[i]);
}

std::string tool_tooltip(Tool tool) { return tool_label(tool) + " (" + tool_key_text(tool) + ")"; }

void choose_tool(Editor& ed, EditorView& view, Tool tool) {
    ed.end_text_edit();
    if (tool == Tool::Crop) {
        ed.selection.reset();
    } else {
        ed.crop.reset();
        if (tool != Tool::Select) ed.selection.reset();
    }
    view.tool = tool;
}

ToolRows tool_rows(float height) {
    constexpr float kButton = 44, kGap = 4, kMinButton = 31, kMinGap = 2;
    constexpr float n = float(kToolCount), gaps = n - 1;
    const auto span = [&](float button, float gap) { return n * button + gaps * gap; };
    if (!(height < span(kButton, kGap))) return {};
    // Whole points keep the icons' edges on the pixel grid.
    ToolRows r;
    r.button = std::clamp(std::floor(kButton * height / span(kButton, kGap)), kMinButton, kButton);
    r.gap = std::clamp(std::floor((height - n * r.button) / gaps), kMinGap, kGap);
    r.scrolls = span(r.button, r.gap) > height;
    return r;
}

// [SECTION] Properties rules ------------------------------------------------------------

Tool tool_of(const Shape& shape) {
    // Shape variants 0 … 9 are the tools 1 … 10.
    return Tool(shape.index() + 1);
}

Tool shown_kind(const Editor& ed, Tool tool) {
    if (ed.has_selection()) return tool_of(ed.elements[*ed.selection].shape);
    return tool;
}

Controls controls_for(Tool kind) {
    Controls c;
    switch (kind) {
        case Tool::Select: break;
        case Tool::Rect:
        case Tool::Ellipse: c = {ColourTarget::Line, true, true, true}; break;
        case Tool::Line: c = {ColourTarget::Line, false, true, true}; break;
        case Tool::Arrow: c = {ColourTarget::Line, false, true, true, true}; break;
        case Tool::Freehand: c = {ColourTarget::Line, false, true, false}; break;
        case Tool::Text:
        case Tool::Bubble: c = {ColourTarget::Line, true, true, true, false, true}; break;
        case Tool::Counter: c = {ColourTarget::Line, true}; break;
        case Tool::Highlight:
            c.colour = ColourTarget::Highlight;
            c.highlighting = true;
            break;
        case Tool::Obfuscate: c.obfuscation = true; break;
        case Tool::Crop: c.crop = true; break;
    }
    return c;
}

const std::array<Ink, 6> INKS{{
    {"editor.ink.red", {229, 72, 77, 255}},
    {"editor.ink.gold", {212, 175, 55, 255}},
    {"editor.ink.blue", {61, 139, 253, 255}},
    {"editor.ink.green", {48, 164, 108, 255}},
    {"editor.ink.black", {17, 18, 20, 255}},
    {"editor.ink.white", {255, 255, 255, 255}},
}};

namespace {
float clamp_or_low(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }
}  // namespace

Style clamp_typed(Style s) {
    s.font_pt = clamp_or_low(s.font_pt, kFontPtMin, kFontPtMax);
    s.blur_radius = std::clamp(s.blur_radius, kBlurMin, kBlurMax);
    s.pixel_size = std::clamp(s.pixel_size, kPixelMin, kPixelMax);
    return s;
}

float track_thickness(float x, float left, float width) {
    float t = (x - left) / std::max(width, 1.0f);
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return std::round(t * kTrackMax);  // halves away from zero
}

float track_fraction(float thickness) {
    return std::isnan(thickness) ? 0.0f : std::clamp(thickness / kTrackMax, 0.0f, 1.0f);
}

std::string thickness_text(float thickness) {
    const double v = std::isfinite(thickness) ? std::clamp(double(thickness), -1e9, 1e9) : 0.0;
    return std::to_string(std::llround(v)) + " px";
}

std::array<float, 4> to_straight(Rgba c) {
    if (c.a == 0) return {0, 0, 0, 0};
    const float a = float(c.a);
    auto ch = [a](std::uint8_t v) { return std::min(float(v) / a, 1.0f); };
    return {ch(c.r), ch(c.g), ch(c.b), a / 255.0f};
}

Rgba to_premultiplied(const std::array<float, 4>& s) {
    auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    const float a = unit(s[3]);
    auto byte = [](float v) { return std::uint8_t(std::lround(v * 255.0f)); };
    return {byte(unit(s[0]) * a), byte(unit(s[1]) * a), byte(unit(s[2]) * a), byte(a)};
}

HideAmount hide_amount(const Editor& ed, const Style& working) {
    const bool blur = working.obfuscation == Obfuscation::Blur;
    const std::uint32_t picked = blur ? working.blur_radius : working.pixel_size;
    HideAmount out;
    out.lo = int(blur ? kBlurMin : kPixelMin);
    out.hi = int(blur ? kBlurMax : kPixelMax);
    out.shown = int(std::min<std::uint32_t>(picked, std::uint32_t(out.hi)));
    out.follows_box = working.grow_with_box;
    if (!ed.has_selection()) return out;
    // The renderer's own rule on the selected box, with the working copy's
    // kind and amount; with no amount of its own, what the box alone gives.
    Element mask;
    mask.a = ed.elements[*ed.selection].a;
    mask.b = ed.elements[*ed.selection].b;
    mask.style = working;
    const auto drawn = render::obfuscation_amount(mask, ed.image->width, ed.image->height);
    if (!drawn) return out;  // the box lies off the picture: it draws nothing
    mask.style.pixel_size = mask.style.blur_radius = 0;
    const std::uint32_t grown = *render::obfuscation_amount(mask, ed.image->width, ed.image->height);
    out.shown = int(std::min<std::uint32_t>(*drawn, INT32_MAX));
    out.lo = int(std::clamp<std::uint32_t>(grown, std::uint32_t(out.lo), std::uint32_t(out.hi)));
    return out;
}

bool write_back(Editor& ed, Tool kind, const Style& before, Style working) {
    if (working == before) return false;
    working = clamp_typed(working);
    if (working == before) return false;
    style_of(ed.styles, kind) = working;
    if (!ed.has_selection()) return true;
    const std::size_t i = *ed.selection;
    if (ed.coalesce_undo != i) {
        ed.push_undo();  // marks the document edited
        ed.coalesce_undo = i;
    } else {
        // Later steps of the run: the document changes again, so a save sent
        // in between must not leave it marked unchanged.
        ed.mark_edited();
    }
    ed.elements[i].style = working;
    return true;
}

}  // namespace editor
