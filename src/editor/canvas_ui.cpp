// The canvas pass: layout, the text box's keys, background and picture,
// elements (the open text box's letters with its caret), crop frame,
// selection frame and handles, then the pointer. Painting shows what the
// typed keys made; what the pointer changes shows in the next frame.
//
// [SECTION] Helpers
// [SECTION] Elements
// [SECTION] Frames and the text box
// [SECTION] The pass

#include "editor/canvas.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/text_box.h"
#include "gui/cursor.h"
#include "gui/painter.h"
#include "gui/shown_text.h"
#include "gui/text_ladder.h"
#include "render/display_form.h"
#include "ui/look.h"

namespace editor {
namespace {

// [SECTION] Helpers ---------------------------------------------------------------

// The renderer's shadow passes, so the canvas shows what a save burns in.
ImU32 shadow_step(int k) { return ui::u32(render::kShadowPasses[std::size_t(k - 1)]); }

// The screen mapping of one pass.
struct Mapping {
    ImVec2 origin;
    float scale = 1;
    ImVec2 at(geom::PointF p) const { return ImVec2(origin.x + p.x * scale, origin.y + p.y * scale); }
    geom::PointF back(ImVec2 q) const { return {(q.x - origin.x) / scale, (q.y - origin.y) / scale}; }
};

ImVec2 add(ImVec2 a, float d) { return ImVec2(a.x + d, a.y + d); }

void stroke_segment(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 c, float w) {
    dl->PathLineTo(a);
    dl->PathLineTo(b);
    dl->PathStroke(c, 0, w);
}

// The size of Text and Bubble letters on screen, points.
float text_points(const Style& s, float scale) { return s.font_pt * 96.0f / 72.0f * scale; }

// Where the text of a Text or Bubble goes in its screen box: what
// paint_text_preview lays it out with, so the open text box's caret and
// selection fall on the letters it paints.
struct TextPlace {
    const ImFont* font = nullptr;
    float size = 1;  // points
    geom::Vec2 centre;
    float wrap = 1;
};

TextPlace text_place(geom::BoxF box, std::string_view text, const Style& style, float size, float scale) {
    const float inset = style.thickness > 0 ? std::ceil(style.thickness / 2) * scale : 0.0f;
    const float x0 = box.x0 + inset, x1 = box.x1 - inset, y0 = box.y0 + inset, y1 = box.y1 - inset;
    TextPlace t;
    t.size = std::max(size, 1.0f);
    t.font = gui::canvas_font(style.bold ? gui::CanvasFamily::Bold : gui::CanvasFamily::Proportional, t.size, text);
    t.centre = {(x0 + x1) / 2, (y0 + y1) / 2};
    t.wrap = std::max(x1 - x0, 1.0f);
    return t;
}

gui::TextLayout lay_out(const TextPlace& t, std::string_view text) {
    return gui::lay_out_text_centred(t.font, t.size, t.centre, t.wrap, text);
}

// What the open text box adds to its element's own painting: the selection
// under the letters and the caret over them.
struct OpenBox {
    std::size_t caret = 0, anchor = 0;
    ImU32 selection = 0;
};

void paint_selection_under(ImDrawList* dl, const gui::TextLayout& lay, const OpenBox& open) {
    const std::size_t lo = std::min(open.caret, open.anchor), hi = std::max(open.caret, open.anchor);
    if (lo == hi) return;
    const std::size_t first = lay.line_of(lo), last = lay.line_of(hi);
    for (std::size_t i = first; i <= last; ++i) {
        const gui::TextLine& l = lay.lines[i];
        const float x0 = i == first ? lay.caret(lo).x : l.x;
        // A selected line break shows as a little room past the line's end.
        const float x1 = i == last ? lay.caret(hi).x : lay.caret(lay.line_stop(i)).x + lay.size * 0.3f;
        dl->AddRectFilled(ImVec2(x0, l.y), ImVec2(x1, l.y + lay.size), open.selection);
    }
}

// The caret in the text's colour, ringed in black or white, whichever stands
// out from that colour, so it shows on any picture.
void paint_caret(ImDrawList* dl, const gui::TextLayout& lay, const OpenBox& open, Rgba colour) {
    const geom::Vec2 at = lay.caret(open.caret);
    const float w = std::max(1.0f, std::round(lay.size / 16));
    const float x0 = std::round(at.x - w / 2);
    const bool light = 0.2126f * colour.r + 0.7152f * colour.g + 0.0722f * colour.b > 128;
    dl->AddRectFilled(ImVec2(x0 - 1, at.y - 1), ImVec2(x0 + w + 1, at.y + lay.size + 1),
                      light ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255));
    dl->AddRectFilled(ImVec2(x0, at.y), ImVec2(x0 + w, at.y + lay.size), IM_COL32(colour.r, colour.g, colour.b, 255));
}

// [SECTION] Elements ---------------------------------------------------------------

// The text of a Text or Bubble in its screen box, with the open text box's
// marks when it is the element being typed into: the letters are painted
// as they will stand when typing ends, but for right-to-left lines, which
// show as typed (in logical order) while the caret moves through them.
void paint_element_text(ImDrawList* dl, ImVec2 b0, ImVec2 b1, std::string_view text, const Style& s, float scale,
                        bool shadow, const OpenBox* open) {
    const geom::BoxF box{b0.x, b0.y, b1.x, b1.y};
    const float size = text_points(s, scale);
    if (!open) return paint_text_preview(dl, box, text, s, s.line, size, scale, shadow);
    const TextPlace place = text_place(box, text, s, size, scale);
    const gui::TextLayout lay = lay_out(place, text);
    paint_selection_under(dl, lay, *open);
    paint_text_preview(dl, box, text, s, s.line, size, scale, shadow, true);
    paint_caret(dl, lay, *open, s.line);
}

void paint_box_shape(ImDrawList* dl, const Element& e, ImVec2 b0, ImVec2 b1, float scale, bool ellipse) {
    const Style& s = e.style;
    const float w = s.thickness * scale;
    const bool outlined = s.thickness > 0 && s.line.a != 0, filled = s.fill.a != 0;
    const ImVec2 c((b0.x + b1.x) / 2, (b0.y + b1.y) / 2), r((b1.x - b0.x) / 2, (b1.y - b0.y) / 2);
    if (s.shadow && (filled || outlined)) {
        for (int k = 1; k <= 5; ++k) {
            const float off = float(k) * scale;
            const float sw = outlined ? w : scale;
            if (ellipse) gui::add_ellipse(dl, {c.x + off, c.y + off}, {r.x, r.y}, shadow_step(k), sw);
            else dl->AddRect(add(b0, off), add(b1, off), shadow_step(k), 0, 0, sw);
        }
    }
    if (filled) {
        if (ellipse) gui::add_ellipse_filled(dl, {c.x, c.y}, {r.x, r.y}, ui::u32(s.fill));
        else dl->AddRectFilled(b0, b1, ui::u32(s.fill));
    }
    if (outlined) {
        if (ellipse) gui::add_ellipse(dl, {c.x, c.y}, {r.x, r.y}, ui::u32(s.line), w);
        else dl->AddRect(b0, b1, ui::u32(s.line), 0, 0, w);
    }
}

void paint_line(ImDrawList* dl, const Element& e, const Mapping& m, bool arrow) {
    const Style& s = e.style;
    const float w = s.thickness * m.scale;
    const ImVec2 A = m.at(e.a), E = m.at(e.b);
    const float L = std::hypot(E.x - A.x, E.y - A.y);
    const float d = std::max(s.thickness, 1.0f) * 5 * m.scale, h = std::max(w, 1.0f);
    const bool head_end = arrow && (s.heads == Heads::End || s.heads == Heads::Both);
    const bool head_start = arrow && (s.heads == Heads::Start || s.heads == Heads::Both);
    const ImVec2 u = L > 0 ? ImVec2((E.x - A.x) / L, (E.y - A.y) / L) : ImVec2(0, 0);
    const ImVec2 n(-u.y, u.x);
    ImVec2 s0 = A, s1 = E;
    if (head_end && L > d) s1 = ImVec2(E.x - d * u.x, E.y - d * u.y);
    if (head_start && L > d) s0 = ImVec2(A.x + d * u.x, A.y + d * u.y);
    auto pass = [&](float off, ImU32 c) {
        stroke_segment(dl, add(s0, off), add(s1, off), c, std::max(w, 0.5f));
        auto head = [&](ImVec2 tip, float dir) {
            const ImVec2 base(tip.x - dir * 6 * h * u.x, tip.y - dir * 6 * h * u.y);
            dl->AddTriangleFilled(add(tip, off), ImVec2(base.x + 2 * h * n.x + off, base.y + 2 * h * n.y + off),
                                  ImVec2(base.x - 2 * h * n.x + off, base.y - 2 * h * n.y + off), c);
        };
        if (head_end) head(E, 1);
        if (head_start) head(A, -1);
    };
    if (s.shadow)
        for (int k = 1; k <= 5; ++k) pass(float(k) * m.scale, shadow_step(k));
    pass(0, ui::u32(s.line));
}

void paint_freehand(ImDrawList* dl, const Element& e, const Mapping& m) {
    const auto& pts = std::get<shape::Freehand>(e.shape).points;
    if (pts.empty()) return;
    const float w = e.style.thickness * m.scale;
    const ImU32 c = ui::u32(e.style.line);
    const float r = std::max(w / 2, 0.5f);
    if (pts.size() > 1) {
        // In runs that share their end points, joined round: one path of a
        // long scribble passes the 65 536 vertices one draw call can number
        // (four a point), and its end was drawn from its start's corners.
        constexpr std::size_t kRun = 4096;
        const float width = e.style.line == Rgba{0, 0, 0, 0} ? 0.0f : std::max(w, 0.5f);
        for (std::size_t first = 0; first + 1 < pts.size(); first += kRun) {
            const std::size_t last = std::min(first + kRun, pts.size() - 1);
            for (std::size_t i = first; i <= last; ++i) dl->PathLineTo(m.at(pts[i]));
            dl->PathStroke(c, 0, width);
            if (last + 1 < pts.size()) dl->AddCircleFilled(m.at(pts[last]), r, c);
        }
    }
    dl->AddCircleFilled(m.at(pts.front()), r, c);
    dl->AddCircleFilled(m.at(pts.back()), r, c);
}

void paint_bubble(ImDrawList* dl, const Element& e, const Mapping& m, ImVec2 b0, ImVec2 b1, const OpenBox* open) {
    const Style& s = e.style;
    const auto& bubble = std::get<shape::Bubble>(e.shape);
    const geom::BoxF box = box_of(e);
    const float bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    const geom::PointF c{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2};
    const float r = std::clamp(std::floor(std::max(std::min(std::min(bw, bh) / 2 - s.thickness, 30.0f) / 2, 0.0f) *
                                          m.scale),
                               0.0f, 255.0f);
    const geom::PointF v{bubble.tail.x - c.x, bubble.tail.y - c.y};
    const float len = std::hypot(v.x, v.y);
    const geom::PointF u = len > 0 ? geom::PointF{v.x / len, v.y / len} : geom::PointF{0, 0};
    const geom::PointF n{-u.y, u.x};
    const float hb = std::min({(bw + bh) / 20, bw / 2, bh / 2});
    const ImVec2 t0 = m.at({c.x + hb * n.x, c.y + hb * n.y}), t1 = m.at({c.x - hb * n.x, c.y - hb * n.y}),
                 t2 = m.at(bubble.tail);
    const float w = s.thickness * m.scale;
    const bool outlined = s.thickness > 0 && s.line.a != 0, filled = s.fill.a != 0;
    if (s.shadow && (filled || outlined)) {
        for (int k = 1; k <= 5; ++k) {
            const float off = float(k) * m.scale, sw = outlined ? w : m.scale;
            dl->AddTriangle(add(t0, off), add(t1, off), add(t2, off), shadow_step(k), sw);
            dl->AddRect(add(b0, off), add(b1, off), shadow_step(k), r, 0, sw);
        }
    }
    if (outlined) {
        dl->AddTriangle(t0, t1, t2, ui::u32(s.line), w);
        dl->AddRect(b0, b1, ui::u32(s.line), r, 0, w);
    }
    if (filled) {
        dl->AddTriangleFilled(t0, t1, t2, ui::u32(s.fill));
        dl->AddRectFilled(b0, b1, ui::u32(s.fill), r);
    }
    paint_element_text(dl, b0, b1, bubble.text, s, m.scale, false, open);
}

void paint_counter(ImDrawList* dl, const Element& e, std::size_t number, ImVec2 b0, ImVec2 b1, float scale) {
    const ImVec2 c((b0.x + b1.x) / 2, (b0.y + b1.y) / 2);
    gui::add_ellipse_filled(dl, {c.x, c.y}, {(b1.x - b0.x) / 2, (b1.y - b0.y) / 2}, ui::u32(e.style.fill));
    const std::string digits = std::to_string(number);
    const geom::BoxF box = box_of(e);
    const float side = std::min(std::fabs(box.x1 - box.x0), std::fabs(box.y1 - box.y0));
    const float size = std::max(scale * side * 0.84f / (float(digits.size()) * 0.55f + 0.35f), 1.0f);
    const ImFont* font = gui::canvas_font(gui::CanvasFamily::Bold, size, digits);
    gui::add_text_centred(dl, font, size, {c.x, c.y}, INFINITY, ui::u32(e.style.line), digits);
}

// `open`: the text box's marks when this is the element being typed into.
void paint_element(ImDrawList* dl, const Editor& ed, std::size_t index, const Mapping& m, unsigned& counters,
                   const OpenBox* open) {
    const Element& e = ed.elements[index];
    const geom::BoxF box = box_of(e);
    const ImVec2 b0 = m.at({box.x0, box.y0}), b1 = m.at({box.x1, box.y1});
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, shape::Rect>) {
                paint_box_shape(dl, e, b0, b1, m.scale, false);
            } else if constexpr (std::is_same_v<S, shape::Text>) {
                paint_box_shape(dl, e, b0, b1, m.scale, false);
                paint_element_text(dl, b0, b1, s.text, e.style, m.scale, e.style.shadow && e.style.fill.a == 0, open);
            } else if constexpr (std::is_same_v<S, shape::Ellipse>) {
                paint_box_shape(dl, e, b0, b1, m.scale, true);
            } else if constexpr (std::is_same_v<S, shape::Line>) {
                paint_line(dl, e, m, false);
            } else if constexpr (std::is_same_v<S, shape::Arrow>) {
                paint_line(dl, e, m, true);
            } else if constexpr (std::is_same_v<S, shape::Freehand>) {
                paint_freehand(dl, e, m);
            } else if constexpr (std::is_same_v<S, shape::Bubble>) {
                paint_bubble(dl, e, m, b0, b1, open);
            } else if constexpr (std::is_same_v<S, shape::Counter>) {
                paint_counter(dl, e, ++counters, b0, b1, m.scale);
            }
            // Highlight and Obfuscate: their effect is in the texture.
        },
        e.shape);
}

// [SECTION] Frames and the text box ------------------------------------------------

void dashed_box(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 c, float dash, float gap) {
    const geom::Vec2 pts[4] = {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
    gui::add_dashed_closed_path(dl, pts, c, 1.0f, dash, gap);
}

void paint_crop(ImDrawList* dl, const CropRect& k, const Mapping& m, ImVec2 p0, ImVec2 p1) {
    const ImVec2 k0 = m.at({k.min_x, k.min_y}), k1 = m.at({k.max_x, k.max_y});
    const ImU32 shade = IM_COL32(0, 0, 0, 120);
    const float top = std::clamp(std::max(k0.y, p0.y), p0.y, p1.y), bottom = std::clamp(std::min(k1.y, p1.y), p0.y, p1.y);
    const float left = std::clamp(std::max(k0.x, p0.x), p0.x, p1.x), right = std::clamp(std::min(k1.x, p1.x), p0.x, p1.x);
    auto band = [&](float x0, float y0, float x1, float y1) {
        if (x1 > x0 && y1 > y0) dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), shade);
    };
    band(p0.x, p0.y, p1.x, top);
    band(p0.x, std::max(bottom, top), p1.x, p1.y);
    band(p0.x, top, left, bottom);
    band(right, top, p1.x, bottom);
    dl->AddRect(k0, k1, IM_COL32(255, 255, 255, 255), 0, 0, 1.0f);
    dashed_box(dl, k0, k1, IM_COL32(0, 0, 0, 255), 4, 4);
}

void paint_selection(ImDrawList* dl, const Element& e, const Mapping& m, const ui::Palette& pal) {
    if (auto b = selection_bounds(e)) {
        const float g = e.style.thickness / 2;
        const ImVec2 a = add(m.at({b->x0 - g, b->y0 - g}), -3), z = add(m.at({b->x1 + g, b->y1 + g}), 3);
        dashed_box(dl, a, z, ui::u32(pal.accent_text), 4, 3);
    }
    for (const Handle& h : handles(e)) {
        const ImVec2 c = m.at(h.pos);
        dl->AddRectFilled(ImVec2(c.x - 4.5f, c.y - 4.5f), ImVec2(c.x + 4.5f, c.y + 4.5f), ui::u32(pal.accent), 2);
        dl->AddRect(ImVec2(c.x - 4.5f, c.y - 4.5f), ImVec2(c.x + 4.5f, c.y + 4.5f), ui::u32(pal.ink_on_accent), 2, 0, 1);
    }
}

constexpr int kFocusWaitFrames = 4;

// The toolkit's clipboard (the windowing layer's), as the field used it.
std::string clipboard_text() {
    const char* c = ImGui::GetClipboardText();
    return c ? std::string(c) : std::string();
}

// This frame's typed text and the keys the box handles, taken from the
// frame so the field, which only holds the focus, sees none of them. The
// letters come first and then the keys, as the field took them; text of a
// shortcut's key (Ctrl+Minus gives "-") is not typed.
bool box_input(std::string& text, BoxEdit& box, const TextPlace& place) {
    const gui::FrameInput& frame = gui::frame_input();
    ImGui::GetIO().InputQueueCharacters.resize(0);
    bool changed = box_type(text, box, box_typed(frame.typed));
    BoxPorts ports;
    // Up, Down, Home and End go by the lines as the canvas shows them.
    ports.move_line = [&](std::size_t at, gui::CaretMove move) { return lay_out(place, text).moved(at, move); };
    ports.clipboard = clipboard_text;
    ports.set_clipboard = [](const std::string& s) { ImGui::SetClipboardText(s.c_str()); };
    for (std::size_t i = 0; i < frame.keys.size(); ++i) {
        const std::optional<BoxKey> key = box_key(frame.keys[i]);
        if (!key) continue;
        gui::consume_key(i);
        changed = box_press(text, box, *key, ports) || changed;
    }
    return changed;
}

// The primary button over the open box: a press places the caret (with
// Shift it extends the selection), a drag selects, a double click selects
// everything.
void box_pointer(const std::string& text, CanvasDrag& drag, const TextPlace& place, ImVec2 b0, ImVec2 b1) {
    const ImGuiIO& io = ImGui::GetIO();
    const geom::Vec2 at{io.MousePos.x, io.MousePos.y};
    const bool over = ImGui::IsMouseHoveringRect(b0, b1) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    BoxEdit& box = drag.box;
    if (io.MouseClicked[0]) {
        drag.text_selecting = over && !io.MouseDoubleClicked[0];
        if (over && io.MouseDoubleClicked[0]) box.select_all(text);
        if (!drag.text_selecting) return;
        const std::size_t hit = lay_out(place, text).offset_at(at);
        if (!io.KeyShift) box.anchor = hit;
        box.caret = hit;
    } else if (drag.text_selecting && io.MouseDown[0]) {
        box.caret = lay_out(place, text).offset_at(at);
    } else {
        drag.text_selecting = false;
    }
}

// The text box over the element being typed into. The canvas paints the
// element's letters as they will stand, with the caret and the selection,
// and edits its text itself; the toolkit's field, read-only, empty and
// fully transparent over the element's box, only holds the keyboard focus
// (and with it the windowing layer's text input). One widget id for every
// element, so a change of element clears the toolkit's hold on it first.
void text_box(Editor& ed, CanvasDrag& drag, const Mapping& m, std::optional<std::size_t>& shown_for) {
    const ImGuiID id = ImGui::GetID("##canvas-text");
    if (shown_for != ed.text_edit) {
        if (ImGui::GetActiveID() == id) ImGui::ClearActiveID();
        shown_for = ed.text_edit;
        drag.focus_wait = 0;
        drag.text_selecting = false;
        drag.box_active = drag.keys_lent = drag.caret_kept = false;
        std::string* text = ed.text_edit && *ed.text_edit < ed.elements.size() ? text_of(ed.elements[*ed.text_edit])
                                                                               : nullptr;
        drag.box = BoxEdit{};
        if (text) drag.box.place(*text, text->size());
    }
    if (!ed.text_edit || *ed.text_edit >= ed.elements.size()) return;
    const std::size_t index = *ed.text_edit;
    Element& e = ed.elements[index];
    std::string* text = text_of(e);
    if (!text) return;
    // Escape ends editing, after the box took the letters typed with it in
    // this frame. Under a dialog (the close question) Escape is the dialog's.
    const gui::FrameInput& frame = gui::frame_input();
    bool escape = false;
    const bool under_dialog = ImGui::GetTopMostPopupModal() != nullptr;
    for (std::size_t i = 0; i < frame.keys.size() && !under_dialog; ++i)
        if (frame.keys[i].key == gui::Key::Escape && frame.keys[i].down) {
            gui::consume_key(i);
            escape = true;
        }
    const geom::BoxF box = box_of(e);
    const ImVec2 b0 = m.at({box.x0, box.y0}), b1 = m.at({box.x1, box.y1});
    const TextPlace place = text_place({b0.x, b0.y, b1.x, b1.y}, *text, e.style, text_points(e.style, m.scale), m.scale);
    const bool active = ImGui::GetActiveID() == id;
    // A click on a colour, a size or any other widget takes the keys from the
    // box while its caret goes on blinking: once that widget lets go, and no
    // popup (a colour picker, a list) is open, the keys come back, the caret
    // where it stood. A text field that takes them keeps them while it is in
    // use.
    if (!active && drag.box_active) drag.keys_lent = true;
    if (drag.keys_lent && !escape && ImGui::GetActiveID() == 0 && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        drag.keys_lent = false;
        drag.caret_kept = true;
        ed.text_focus = true;
    }
    drag.box.clamp(*text);
    bool changed = false;
    if (active) {
        box_pointer(*text, drag, place, b0, b1);
        changed = box_input(*text, drag.box, place);
    }
    ImGui::SetCursorScreenPos(b0);
    constexpr ImGuiCol kHidden[] = {ImGuiCol_Text, ImGuiCol_TextSelectedBg, ImGuiCol_FrameBg, ImGuiCol_Border,
                                    ImGuiCol_NavHighlight};
    for (ImGuiCol c : kHidden) ImGui::PushStyleColor(c, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    if (ed.text_focus) {
        ImGui::SetKeyboardFocusHere();
        ed.text_focus = false;
        drag.focus_wait = 1;
    }
    if (!active && ed.text_edit == drag.text_open) drag.caret_to_end = true;
    // The field never needs a scroll bar: an unseen one would take a click,
    // and the focus with it, and one of no width ends the program in the
    // toolkit. Empty, it needs one line; it is clipped to the element's box,
    // the only place it takes the pointer.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float height = std::max(b1.y - b0.y, 2 * ImGui::GetFontSize() + 2 * (st.FramePadding.y + st.WindowPadding.y));
    char none[1] = "";
    ImGui::PushClipRect(b0, b1, true);
    ImGui::InputTextMultiline("##canvas-text", none, sizeof none, ImVec2(std::max(b1.x - b0.x, 1.0f), height),
                              ImGuiInputTextFlags_ReadOnly);
    ImGui::PopClipRect();
    if (!active && ImGui::GetActiveID() == id && (drag.caret_kept || drag.caret_to_end)) {
        // Given the keys back, the caret stands where it stood; else at the end.
        if (!drag.caret_kept) drag.box.place(*text, text->size());
        drag.caret_kept = drag.caret_to_end = false;
    }
    // The toolkit gives the field the focus a frame after it was asked for;
    // keys typed until then would reach no field, so they wait. A focus that
    // never comes (another widget took it) stops the wait.
    if (drag.focus_wait > 0) {
        if (ImGui::GetActiveID() == id || drag.focus_wait >= kFocusWaitFrames) {
            // A dialog that opened as the keys came back (the close
            // question) took the focus they asked for: they come back once
            // it has gone.
            if (ImGui::GetActiveID() != id && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) drag.keys_lent = true;
            drag.focus_wait = 0;
        } else {
            ++drag.focus_wait;
            gui::hold_keys();
            gui::request_repaint();
        }
    }
    drag.box_active = ImGui::GetActiveID() == id;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(int(std::size(kHidden)));
    if (changed) text_changed(ed, drag, index);
    if (escape) {
        // The field, just run, asked the toolkit to report typing in the next
        // frame too: that frame's keys are the editor's again.
        if (ImGui::GetActiveID() == id) GImGui->WantTextInputNextFrame = 0;
        ImGui::ClearActiveID();
        ed.end_text_edit();
        drag.text_open.reset();
        shown_for = ed.text_edit;
    }
}

// The frame's primary-button events on the canvas, in picture pixels.
std::vector<CanvasEvent> pointer_events(const Mapping& m, ImVec2 r0, ImVec2 r1) {
    std::vector<CanvasEvent> out;
    for (const gui::PointerEvent& p : gui::frame_input().pointer) {
        CanvasEvent ev;
        if (p.kind == gui::PointerKind::Press && p.button == 1) ev.step = PointerStep::Press;
        else if (p.kind == gui::PointerKind::Release && p.button == 1) ev.step = PointerStep::Release;
        else if (p.kind == gui::PointerKind::Move) ev.step = PointerStep::Move;
        else continue;
        ev.pos = m.back(ImVec2(p.pos.x, p.pos.y));
        ev.clicks = p.clicks;
        ev.primary_held = p.kind != gui::PointerKind::Move || p.primary_held;
        ev.over_canvas = p.pos.x >= r0.x && p.pos.x < r1.x && p.pos.y >= r0.y && p.pos.y < r1.y;
        out.push_back(ev);
    }
    return out;
}

}  // namespace

// [SECTION] The pass -----------------------------------------------------------------

void paint_text_preview(ImDrawList* dl, geom::BoxF box, std::string_view text, const Style& style, Rgba colour, float size,
                        float scale, bool shadow, bool as_typed) {
    if (text.empty()) return;
    const gui::Order order = as_typed ? gui::Order::Typed : gui::Order::Display;
    // The joined forms of a right-to-left text are letters of their own the
    // atlas is asked for.
    const bool forms = !as_typed && render::has_rtl(text);
    const TextPlace place = text_place(box, forms ? gui::shown(text) : text, style, size, scale);
    const ImFont* font = place.font;
    const float pts = place.size, wrap = place.wrap;
    const geom::Vec2 centre = place.centre;
    const gui::Slant slant = style.italic ? gui::Slant::Italic : gui::Slant::Upright;
    if (!font) return;
    // One texture run for all passes: each change of texture is a draw call.
    dl->PushTextureID(font->ContainerAtlas->TexID);
    if (shadow)
        for (int k = 1; k <= 5; ++k) {
            const float off = float(k) * scale;
            gui::add_text_centred(dl, font, pts, {centre.x + off, centre.y + off}, wrap, shadow_step(k), text, slant,
                                  order);
        }
    gui::add_text_centred(dl, font, pts, centre, wrap, ui::u32(colour), text, slant, order);
    dl->PopTextureID();
}

void canvas(const CanvasView& cv) {
    if (!cv.editor || !cv.view || !cv.palette) return;
    Editor& ed = *cv.editor;
    EditorView& view = *cv.view;
    const ui::Palette& pal = *cv.palette;
    CanvasDrag& drag = view.canvas;

    // Layout.
    const ImVec2 size(cv.layout.size.x, cv.layout.size.y);
    const ImVec2 r0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##canvas", size);
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const ImVec2 r1(r0.x + size.x, r0.y + size.y);
    Mapping m;
    m.scale = cv.scale > 0 ? cv.scale : 1.0f;
    m.origin = ImVec2(std::round(r0.x + cv.layout.offset.x), std::round(r0.y + cv.layout.offset.y));
    const ImVec2 p0 = m.origin, p1(m.origin.x + cv.display_size.x, m.origin.y + cv.display_size.y);
    // The text box takes this frame's keys first, so the letters and the
    // caret painted below are those they made.
    text_box(ed, drag, m, drag.text_shown);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(r0, r1, true);
    const ImVec2 c0 = dl->GetClipRectMin(), c1 = dl->GetClipRectMax();

    // An opaque picture (its effects keep it so), or else the backdrop,
    // hides what lies under it: dots there are not emitted, and it is
    // painted replacing what is under it (a software rasteriser then skips
    // the earlier work there).
    const bool picture = view.texture && *view.texture;
    const bool opaque = picture && ed.opaque;
    const bool hides = opaque || pal.surface.a == 255;
    // Dot grid, anchored to the visible area: one small quad a dot.
    {
        const ImU32 dot = ui::u32(pal.border_2);
        const ImVec2 uv = dl->_Data->TexUvWhitePixel;
        const int nx = std::max(0, int(std::ceil((c1.x - c0.x - 9) / 18))), ny = std::max(0, int(std::ceil((c1.y - c0.y - 9) / 18)));
        // Columns whose dots (2 × 2 around x) lie wholly over the picture.
        const int hide0 = std::clamp(int(std::ceil((p0.x + 1 - c0.x - 9) / 18)), 0, nx);
        const int hide1 = std::clamp(int(std::floor((p1.x - 1 - c0.x - 9) / 18)) + 1, hide0, nx);
        auto hidden_row = [&](float y) { return hides && y - 1 >= p0.y && y + 1 <= p1.y; };
        // A row at a time: the dots of a 4K view in one reservation pass the
        // 65 536 vertices one draw call can number, and the later dots were
        // drawn from the corners of the first ones.
        for (int j = 0; j < ny; ++j) {
            const float y = c0.y + 9 + 18 * float(j);
            const bool hidden = hidden_row(y);
            const int count = hidden ? nx - (hide1 - hide0) : nx;
            if (count <= 0) continue;
            dl->PrimReserve(count * 6, count * 4);
            for (int i = 0; i < nx; ++i) {
                if (hidden && i == hide0) i = hide1;
                if (i >= nx) break;
                const float x = c0.x + 9 + 18 * float(i);
                dl->PrimRectUV(ImVec2(x - 1, y - 1), ImVec2(x + 1, y + 1), uv, uv, dot);
            }
        }
    }
    // Picture shadow, backdrop (not under an opaque picture), picture.
    const float radius = std::round(std::min(std::max(std::min(cv.display_size.x, cv.display_size.y) / 2, 0.0f), 6.0f));
    gui::add_soft_shadow(dl, {p0.x, p0.y + 24}, {p1.x, p1.y + 24}, radius, IM_COL32(0, 0, 0, pal.dark ? 150 : 45), 70);
    if (!opaque) gui::add_opaque_rect(dl, {p0.x, p0.y}, {p1.x, p1.y}, ui::u32(pal.surface));
    if (opaque) gui::add_opaque_image(dl, *view.texture, {p0.x, p0.y}, {p1.x, p1.y});
    else if (picture) dl->AddImage(view.texture->id(), p0, p1);

    // The open text box's marks are painted with its element.
    OpenBox open{drag.box.caret, drag.box.anchor, ui::u32(ui::fade(pal.accent, 110))};
    unsigned counters = 0;
    for (std::size_t i = 0; i < ed.elements.size(); ++i)
        paint_element(dl, ed, i, m, counters, ed.text_edit == i ? &open : nullptr);
    if (ed.crop) paint_crop(dl, *ed.crop, m, p0, p1);
    if (ed.has_selection()) paint_selection(dl, ed.elements[*ed.selection], m, pal);
    dl->PopClipRect();

    const std::vector<CanvasEvent> events = pointer_events(m, r0, r1);
    canvas_pointer(ed, view.tool, drag, CanvasInput{events, hovered, m.scale});
    // A text box opened by this pass asks for the focus in the next one: the
    // keys typed meanwhile wait for it.
    if (ed.text_focus) gui::hold_keys();

    if (hovered) {
        switch (view.tool) {
            case Tool::Select: gui::set_frame_cursor(gui::Cursor::Arrow); break;
            case Tool::Text:
            case Tool::Bubble: gui::set_frame_cursor(gui::Cursor::Text); break;
            default: gui::set_frame_cursor(gui::Cursor::Crosshair); break;
        }
    }
}

std::function<void()> canvas_shim(const CanvasView& view) {
    return [view] { canvas(view); };
}

}  // namespace editor
