// The tool properties panel: the controls of the shown kind over a working
// copy of its style, written back once at the end of the pass (write_back
// in panels_logic.cpp), and the capture card at the bottom.
//
// [SECTION] Rows
// [SECTION] The panel

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/panels.h"
#include "gui/shown_text.h"
#include "i18n/i18n.h"
#include "ui/look.h"

namespace editor {

namespace {

using i18n::tr;

// [SECTION] Rows ---------------------------------------------------------------

void space(float h) { ImGui::Dummy(ImVec2(0.f, h)); }

// Text in `f` at the cursor, `colour`, as one item.
void caption(ImFont* f, Rgba colour, const char* text) {
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(colour));
    ui::text_unformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// A caption at the left of the row and a widget of `width` at its right
// end, both centred on a row `height` high.
float row_start(ImFont* f, Rgba colour, const char* text, float height) {
    // The caption goes straight to the draw list, so the layout cursor stays put. The caller
    // places the widget itself with the returned y, or reserves the row with a Dummy. Without
    // that, the next item would land on top of the caption.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float fh = f->FontSize * f->Scale;
    ImGui::GetWindowDrawList()->AddText(f, fh, ImVec2(at.x, std::round(at.y + (height - fh) * 0.5f)), ui::u32(colour), gui::shown(text));
    return at.y;
}

// A drop-down list of `n` options; true when one was chosen.
template <typename T, std::size_t N>
bool choice(const char* id, T& value, const std::array<std::pair<T, const char*>, N>& options) {
    // A value missing from `options` leaves the closed list blank. Nothing is reported or changed
    // in that case.
    const char* shown = "";
    for (const auto& [v, key] : options)
        if (v == value) shown = tr(key).c_str();
    bool chosen = false;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo(id, gui::shown(shown))) {
        for (const auto& [v, key] : options) {
            // Selectable also reports a click on the entry already chosen. The `v != value` test
            // keeps that from counting as a choice.
            if (ImGui::Selectable(gui::shown_label(tr(key).c_str()), v == value) && v != value) {
                value = v;
                chosen = true;
            }
        }
        ImGui::EndCombo();
    }
    return chosen;
}

// One row of 28-point swatches, 7 apart, which is 203 points for the six inks. A click replaces
// the whole colour, opacity included, and every ink has alpha 255. A colour that equals no ink
// exactly gets no ring.
void ink_palette(const ui::Palette& pal, Rgba& colour) {
    const Rgba start = colour;  // the ring marks the colour as it was at the start of the pass
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < INKS.size(); ++i) {
        if (i > 0) ImGui::SameLine(0.f, 7.f);
        // All swatches share the id "##ink", so the index on the id stack is what makes each
        // button distinct.
        ImGui::PushID(int(i));
        const bool clicked = ImGui::InvisibleButton("##ink", ImVec2(28.f, 28.f));
        ImGui::PopID();
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 c(min.x + 14.f, min.y + 14.f);
        dl->AddCircleFilled(c, 14.f, ui::u32(INKS[i].colour), 32);
        // Both rings end at the swatch's edge: radius 13 with a 2-point stroke and radius 13.5
        // with a 1-point stroke each reach 14.
        if (INKS[i].colour == start)
            dl->AddCircle(c, 13.f, ui::u32(pal.text), 32, 2.f);
        else
            dl->AddCircle(c, 13.5f, ui::u32(pal.border), 32, 1.f);
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ui::hover_text(tr(INKS[i].key).c_str());
        }
        if (clicked) colour = INKS[i].colour;
    }
}

// The fill's swatch and the picker it opens. The picker edits straight
// colour and opacity; the style keeps premultiplied bytes. The straight
// colour is kept in the toolkit's storage while the bytes still match, so a
// hue chosen at opacity 0 or a dark low-opacity colour is not lost to
// rounding between frames. `fill` is written only when the picker reports
// a change.
void fill_colour(const ui::Palette& pal, Rgba& fill) {
    ImFont* f = ui::font(ui::FontFamily::Inter, 12.5f);
    const float y = row_start(f, pal.strong_icon, tr("editor.fill").c_str(), 22.f);
    const float w = 44.f;
    // row_start left the cursor at the row's left edge, so x plus the free width minus `w` puts
    // the swatch flush right at the caption's height.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x - w, y));
    const bool open = ImGui::InvisibleButton("##fill", ImVec2(w, 22.f));
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A checkerboard under the colour shows how transparent it is.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) {
            // Eight by four cells of 5.5 points fill the 44 by 22 swatch exactly. The min() calls
            // below keep a cell from spilling over the edge.
            const ImVec2 p(min.x + float(i) * 5.5f, min.y + float(j) * 5.5f);
            dl->AddRectFilled(p, ImVec2(std::min(p.x + 5.5f, max.x), std::min(p.y + 5.5f, max.y)),
                              (i + j) % 2 ? IM_COL32(204, 204, 204, 255) : IM_COL32(255, 255, 255, 255));
        }
    dl->AddRectFilled(min, max, ui::u32(fill));
    dl->AddRect(min, max, ui::u32(pal.border), 0.f, 0, 1.f);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // OpenPopup is called only on the click. BeginPopup then returns true each frame until the
    // popup closes, and EndPopup may be called only when it did.
    if (open) ImGui::OpenPopup("##fill-picker");
    if (!ImGui::BeginPopup("##fill-picker")) return;

    // Inside the popup this is the popup window's own storage, shared by every fill edited through
    // it. The stored bytes therefore decide whether the held colour belongs to the fill now shown.
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID held = ImGui::GetID("##held"), bytes = ImGui::GetID("##bytes");
    const ImGuiID ch[4] = {ImGui::GetID("##r"), ImGui::GetID("##g"), ImGui::GetID("##b"), ImGui::GetID("##a")};
    // The four bytes become one int, red lowest: {229, 72, 77, 255} packs to 0xFF4D48E5. The int
    // may be negative, which does no harm because it is only compared for equality. The packing
    // after a change must use the same order.
    const int packed = int(std::uint32_t(fill.r) | std::uint32_t(fill.g) << 8 | std::uint32_t(fill.b) << 16 |
                           std::uint32_t(fill.a) << 24);
    std::array<float, 4> s = to_straight(fill);
    // Why the held floats win: at 1 % opacity a channel of 0.5 is stored as byte 1 and alpha as
    // byte 3, so to_straight would give back 0.33. At opacity 0 every byte is 0 and the hue would
    // be gone. If the bytes differ, for example after an undo or on another element, the colour is
    // derived from the fill again.
    if (st->GetBool(held) && st->GetInt(bytes) == packed)
        for (int k = 0; k < 4; ++k) s[std::size_t(k)] = st->GetFloat(ch[k], s[std::size_t(k)]);

    // The toolkit paints its alpha bar with straight colours, which the gui
    // layer would read as premultiplied: opacity gets a slider of its own.
    bool changed = ImGui::ColorPicker4("##picker", s.data(),
                                       ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSidePreview |
                                           ImGuiColorEditFlags_NoSmallPreview | ImGuiColorEditFlags_NoInputs);
    // The slider works in whole percents, but s[3] is replaced only when it moves. An alpha byte
    // of 200 shows as 78 % and stays 200 until then, although 78 % itself would convert to 199.
    int pct = int(std::lround(s[3] * 100.f));
    ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
    if (ImGui::SliderInt("##opacity", &pct, 0, 100, "%d %%", ImGuiSliderFlags_AlwaysClamp)) {
        s[3] = float(std::clamp(pct, 0, 100)) / 100.f;
        changed = true;
    }
    // With no change the bytes are left alone, so merely opening the picker gives write_back
    // nothing to write. After a change, the new bytes are stored beside the floats so that the
    // next frame recognises its own result.
    if (changed) {
        fill = to_premultiplied(s);
        const int now = int(std::uint32_t(fill.r) | std::uint32_t(fill.g) << 8 | std::uint32_t(fill.b) << 16 |
                            std::uint32_t(fill.a) << 24);
        st->SetBool(held, true);
        st->SetInt(bytes, now);
        for (int k = 0; k < 4; ++k) st->SetFloat(ch[k], s[std::size_t(k)]);
    }
    ImGui::EndPopup();
}

void thickness(const ui::Palette& pal, float& value) {
    const float width = ImGui::GetContentRegionAvail().x;
    ImFont* lf = ui::font(ui::FontFamily::Inter, 12.5f);
    ImFont* vf = ui::font(ui::FontFamily::Inter, 12.f);
    const float y = row_start(lf, pal.strong_icon, tr("editor.thickness").c_str(), 16.f);
    // The text is made before the track below can alter `value`, so during a drag the number is
    // the one from the start of the pass, while the bar and knob already show the new one.
    const std::string v = thickness_text(value);
    const float vh = vf->FontSize * vf->Scale;
    const float vw = vf->CalcTextSizeA(vh, FLT_MAX, 0.f, v.c_str()).x;
    const float x = ImGui::GetCursorScreenPos().x;
    ImGui::GetWindowDrawList()->AddText(vf, vh, ImVec2(x + width - vw, std::round(y + (16.f - vh) * 0.5f)),
                                        ui::u32(pal.weak_text), v.c_str());
    // Caption and number were both only painted, so this item is what moves the layout past their
    // row.
    ImGui::Dummy(ImVec2(width, 16.f));
    space(6.f);

    // The track: a press or drag sets whole values 0 … 40.
    ImGui::InvisibleButton("##track", ImVec2(std::max(width, 1.f), 20.f));
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const float w = max.x - min.x;
    // The button stays active while the mouse is held, even beyond its ends, and track_thickness
    // pins such positions to 0 or 40. On a track 200 wide, a pointer 50 in gives 0.25 of 40, so
    // 10. Without a press the value is untouched, so a fractional thickness or one above 40
    // survives being shown.
    if (ImGui::IsItemActive()) value = track_thickness(ImGui::GetIO().MousePos.x, min.x, w);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = (min.y + max.y) * 0.5f, f = track_fraction(value);
    dl->AddRectFilled(ImVec2(min.x, cy - 2.f), ImVec2(max.x, cy + 2.f), ui::u32(pal.field_fill), 2.f);
    dl->AddRectFilled(ImVec2(min.x, cy - 2.f), ImVec2(min.x + w * f, cy + 2.f), ui::u32(pal.accent), 2.f);
    // The knob's centre stays 6 points, its radius, inside both ends. On a track narrower than 12
    // the right limit would fall below the left one, which std::clamp does not allow, so max()
    // raises it.
    const float kx = std::clamp(min.x + w * f, min.x + 6.f, std::max(max.x - 6.f, min.x + 6.f));
    dl->AddCircleFilled(ImVec2(kx, cy), 6.f, ui::u32(pal.gradient_top), 24);
    dl->AddCircle(ImVec2(kx, cy), 6.f, ui::u32(pal.accent_border), 24, 1.f);
}

// The whole row is the click target, not just the box. The flag flips before anything is drawn, so
// the box shows the new state in the same frame. The width is kept at 1 or more because
// InvisibleButton does not accept a zero size.
void shadow_row(const ui::Palette& pal, bool& shadow) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    if (ImGui::InvisibleButton("##shadow", ImVec2(width, 24.f))) shadow = !shadow;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* f = ui::font(ui::FontFamily::Inter, 12.5f);
    const float fh = f->FontSize * f->Scale;
    dl->AddText(f, fh, ImVec2(min.x, std::round((min.y + max.y - fh) * 0.5f)), ui::u32(pal.strong_icon),
                gui::shown(tr("editor.shadow").c_str()));
    // The 18-point box sits at the right end, centred in the 24-point row with 3 points above and
    // below.
    const ImVec2 b(max.x - 18.f, std::round((min.y + max.y) * 0.5f - 9.f));
    const ImVec2 bm(b.x + 18.f, b.y + 18.f);
    if (shadow) {
        dl->AddRectFilled(b, bm, ui::u32(pal.accent), 5.f);
        const ImVec2 tick[3] = {{b.x + 4.5f, b.y + 9.3f}, {b.x + 7.6f, b.y + 12.4f}, {b.x + 13.6f, b.y + 5.6f}};
        dl->AddPolyline(tick, 3, ui::u32(pal.ink_on_accent), ImDrawFlags_None, 2.f);
    } else {
        dl->AddRect(b, bm, ui::u32(pal.border), 5.f, 0, 1.f);
    }
}

// A small toggle showing one letter; italic slants the letter's glyph.
bool letter_toggle(const ui::Palette& pal, const char* id, const char* text, bool bold, bool italic, bool& value,
                   const char* tooltip) {
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(30.f, 26.f));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (value)
        dl->AddRectFilled(min, max, ui::u32(pal.accent_wash), 6.f);
    else if (hovered)
        dl->AddRectFilled(min, max, ui::u32(pal.hover_fill), 6.f);
    dl->AddRect(min, max, ui::u32((value ? pal.accent_border : pal.border)), 6.f, 0, 1.f);
    ImFont* f = bold ? ui::font(ui::FontFamily::InterSemiBold, 13.5f) : ui::font(ui::FontFamily::Inter, 13.5f);
    const float fh = f->FontSize * f->Scale;
    // The text is converted before it is measured, so the centring uses the same string that is
    // drawn.
    text = gui::shown(text);
    const ImVec2 ts = f->CalcTextSizeA(fh, FLT_MAX, 0.f, text);
    // Vertices from this index on belong to the letter. Nothing else may be added to the draw list
    // between here and the slant loop, or it would be slanted too.
    const int first = dl->VtxBuffer.Size;
    const ImVec2 at(std::round((min.x + max.x - ts.x) * 0.5f), std::round((min.y + max.y - ts.y) * 0.5f));
    dl->AddText(f, fh, at, ui::u32((value ? pal.accent_text : pal.strong_icon)), text);
    if (italic) {
        const float mid = at.y + ts.y * 0.5f;
        // Screen y grows downwards, so a vertex 5 points above the middle moves 1 point right and
        // one 5 below moves 1 left. The letter leans without leaving its centre.
        for (int i = first; i < dl->VtxBuffer.Size; ++i) dl->VtxBuffer[i].pos.x += (mid - dl->VtxBuffer[i].pos.y) * 0.2f;
    }
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ui::hover_text(tooltip);
    }
    // The flip comes after drawing, so the toggle shows its new state from the next frame.
    if (clicked) value = !value;
    return clicked;
}

void text_section(const ui::Palette& pal, Style& s) {
    ui::property_heading(pal.weak_text, tr("editor.section.text").c_str());
    space(6.f);
    ImFont* lf = ui::font(ui::FontFamily::Inter, 12.5f);
    const float fh = ImGui::GetFrameHeight();
    const float y = row_start(lf, pal.strong_icon, tr("editor.text.size").c_str(), fh);
    const float fw = 80.f;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x - fw, y));
    // One click without a drag types into the field, as a double click does:
    // the keys typed after it are the size's, never the open text box's,
    // which would take them back once the field let go.
    ImGuiIO& io = ImGui::GetIO();
    // The setting is global to the toolkit, so the old value is kept and put back right after this
    // one field. Other drag fields keep their own click behaviour.
    const bool click_types = std::exchange(io.ConfigDragClickToInputText, true);
    ui::drag_float_field("##font_pt", s.font_pt, 0.3f, kFontPtMin, kFontPtMax, "%.1f", fw);
    io.ConfigDragClickToInputText = click_types;
    space(8.f);
    letter_toggle(pal, "##bold", tr("editor.text.bold_short").c_str(), true, false, s.bold, tr("editor.text.bold").c_str());
    ImGui::SameLine(0.f, 6.f);
    letter_toggle(pal, "##italic", tr("editor.text.italic_short").c_str(), false, true, s.italic,
                  tr("editor.text.italic").c_str());
}

// The Hide amount on one row with its label: the field shows what the mask
// draws and writes what is picked.
void amount_field(const ui::Palette& pal, Editor& ed, const char* label_key, const char* id, const Style& s,
                  std::uint32_t& picked, const char* format) {
    // `picked` refers to a field inside `s`, so the limits and the shown amount are taken before
    // it can change.
    const HideAmount amount = hide_amount(ed, s);
    ImFont* lf = ui::font(ui::FontFamily::Inter, 12.5f);
    const float fh = ImGui::GetFrameHeight();
    const float y = row_start(lf, pal.strong_icon, tr(label_key).c_str(), fh);
    const float fw = 90.f;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x - fw, y));
    // A box whose own amount passes the field's top leaves nothing to pick.
    const bool fixed = amount.lo >= amount.hi;
    if (fixed) ImGui::BeginDisabled();
    // The field edits a copy of the drawn amount, and `picked` is written only when the field
    // reports a change. An amount that has grown with the box is thus shown without replacing the
    // user's pick. The clamp before the cast also keeps a negative number from wrapping to a huge
    // unsigned one.
    int v = amount.shown;
    if (ui::drag_int_field(id, v, 0.25f, amount.lo, amount.hi, format, fw))
        picked = std::uint32_t(std::clamp(v, amount.lo, amount.hi));
    // IsItemActive asks about the last item, so this must follow the field directly.
    // tool_properties clears the flag at the start of each pass.
    if (ImGui::IsItemActive()) ed.effect_drag = true;
    if (fixed) ImGui::EndDisabled();
    if (amount.follows_box) {
        space(6.f);
        ui::wrapped_text(tr("editor.obfuscate.follows_box"), pal.weak_text, ui::font(ui::FontFamily::Inter, 11.5f));
    }
}

void crop_buttons(Editor& ed, EditorView& view) {
    // apply_crop runs only on a click with a rectangle present, and the tool changes only when it
    // returns true, the same condition the Enter key has in keyboard().
    if (ui::pill_button(tr("editor.crop.apply").c_str(), ui::PillLook::Primary, 34.f, 20.f).clicked && ed.crop && ed.apply_crop())
        view.tool = Tool::Select;
    ui::hover_text(tr("editor.shortcut.enter").c_str());
    ImGui::SameLine();
    // This drops the rectangle but leaves the Crop tool chosen, whereas Escape in keyboard() also
    // switches to Select.
    if (ui::pill_button(tr("editor.crop.cancel").c_str(), ui::PillLook::Quiet, 34.f, 14.f).clicked) ed.crop.reset();
    ui::hover_text(tr("editor.shortcut.escape").c_str());
}

const char* hint_key(Tool kind) {
    switch (kind) {
        case Tool::Select: return "editor.hint.select";
        case Tool::Text:
        case Tool::Bubble: return "editor.hint.text";
        case Tool::Counter: return "editor.hint.counter";
        case Tool::Crop: return "editor.hint.crop";
        default: return "editor.hint.draw";
    }
}

// In these tables the order is the order in the drop-down, and the strings are catalog keys that
// choice() translates when it draws. A new enum value needs a row here, or the closed list shows
// blank for it.
constexpr std::array<std::pair<Obfuscation, const char*>, 2> kObfuscations{{
    {Obfuscation::Pixelize, "editor.obfuscate.pixelize"},
    {Obfuscation::Blur, "editor.obfuscate.blur"},
}};
constexpr std::array<std::pair<Highlighting, const char*>, 4> kHighlightings{{
    {Highlighting::Text, "editor.highlight.text"},
    {Highlighting::Area, "editor.highlight.area"},
    {Highlighting::Grayscale, "editor.highlight.grayscale"},
    {Highlighting::Magnify, "editor.highlight.magnify"},
}};
constexpr std::array<std::pair<Heads, const char*>, 4> kHeads{{
    {Heads::End, "editor.heads.end"},
    {Heads::Start, "editor.heads.start"},
    {Heads::Both, "editor.heads.both"},
    {Heads::None, "editor.heads.none"},
}};

// The controls of `kind` over the working copy.
void style_controls(const ui::Palette& pal, Editor& ed, Tool kind, Style& s) {
    // The sections run from top to bottom, and the early returns end the panel for kinds that have
    // nothing further to show.
    const Controls c = controls_for(kind);
    if (c.obfuscation) {
        // The mode is chosen first, so the amount field below already matches it in the same pass,
        // each mode editing its own field of the style.
        choice("##obf_mode", s.obfuscation, kObfuscations);
        space(8.f);
        if (s.obfuscation == Obfuscation::Blur)
            amount_field(pal, ed, "editor.obfuscate.strength", "##blur_radius", s, s.blur_radius, "%d");
        else
            amount_field(pal, ed, "editor.obfuscate.block_size", "##pixel_size", s, s.pixel_size, "%d px");
        return;
    }
    ui::property_heading(pal.weak_text, tr("editor.section.colour").c_str());
    space(8.f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(7.f, 0.f));
    // The same swatches edit either `highlight` or `line`, so picking a colour for one never
    // touches the other.
    ink_palette(pal, c.colour == ColourTarget::Highlight ? s.highlight : s.line);
    ImGui::PopStyleVar();
    space(16.f);
    if (c.highlighting) {
        choice("##hl_mode", s.highlighting, kHighlightings);
        return;
    }
    if (c.fill) fill_colour(pal, s.fill);
    // Counter ends here: controls_for gives it a colour and a fill but no thickness.
    if (!c.thickness) return;
    space(c.fill ? 14.f : 0.f);
    thickness(pal, s.thickness);
    if (c.shadow) {
        space(14.f);
        shadow_row(pal, s.shadow);
    }
    if (c.heads) {
        space(14.f);
        ui::property_heading(pal.weak_text, tr("editor.section.heads").c_str());
        space(6.f);
        choice("##heads", s.heads, kHeads);
    }
    if (c.text) {
        space(14.f);
        text_section(pal, s);
    }
}

}  // namespace

// [SECTION] The panel ------------------------------------------------------------

void tool_properties(const ui::Palette& pal, Editor& ed, EditorView& view) {
    // Cleared on every pass and set again by amount_field while its field is held, so the flag
    // drops by itself once the field is let go or no longer shown.
    ed.effect_drag = false;
    // A selected element's kind wins over the chosen tool. It is read once, so a crop applied
    // further down changes view.tool without switching the controls halfway through the pass.
    const Tool kind = shown_kind(ed, view.tool);
    // With no vertical item spacing, the gaps between rows come only from the space() calls.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.f));

    ui::property_heading(pal.weak_text, tr("editor.section.tool").c_str());
    space(4.f);
    caption(ui::font(ui::FontFamily::SpaceGrotesk, 15.f), pal.text, tool_label(kind).c_str());
    space(6.f);
    ui::wrapped_text(tr(hint_key(kind)), pal.weak_text, ui::font(ui::FontFamily::Inter, 11.5f));
    space(16.f);

    if (kind == Tool::Crop) {
        crop_buttons(ed, view);
    } else if (kind != Tool::Select) {
        // `before` is a copy, not a reference, because write_back needs the untouched style to
        // compare against. With a selection it comes from the element, otherwise from the kind's
        // entry in `styles`.
        const Style before = ed.has_selection() ? ed.elements[*ed.selection].style : style_of(ed.styles, kind);
        Style working = before;
        style_controls(pal, ed, kind, working);
        // Writing once per pass gathers a drag into one undo entry. Dragging element 2 from
        // thickness 3 to 7 records an entry at the first change and sets coalesce_undo to 2; later
        // passes only mark the document edited.
        write_back(ed, kind, before, working);
    }
    // Popped before the capture card, so the card is laid out with the normal spacing.
    ImGui::PopStyleVar();
    capture_info(ed);
}

}  // namespace editor
