// The editor's header strip: the mark, the title with its status line, and
// the toolbar (close, Save, Copy, undo, zoom) laid out from the right edge
// leftwards; and the capture card the properties panel shows.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/panels.h"
#include "gui/shown_text.h"
#include "i18n/i18n.h"
#include "ui/look.h"

namespace editor {

namespace {

// The header row: left edge, right edge still free, and the vertical middle.
struct Row {
    // The span between left and right is what is still free. Each toolbar item moves right
    // leftwards, and the title takes whatever remains at the end.
    float left = 0, right = 0, mid = 0, spacing = 0;

    // The next item of the right-to-left toolbar, `w` × `h`, centred on the row.
    ImVec2 take_right(float w, float h) {
        // With right at 1000 and a spacing of 8, an item 38 wide is placed at x 962 and right
        // becomes 954. The gap is taken off at once, so right is always ready for the next item.
        right -= w;
        const ImVec2 at(right, std::round(mid - h * 0.5f));
        right -= spacing;
        return at;
    }
};

// "{} (Ctrl+Z)" with the command's label, made only while it shows.
void hover_with_shortcut(std::string_view label_key, std::string_view shortcut) {
    // AllowWhenDisabled keeps the hint on a button that ImGui holds as disabled. The test asks
    // about the last submitted item, so a call must directly follow its button.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ui::hover_text((i18n::tr(label_key) + std::string(shortcut)).c_str());
}

// The blocks run in order from the right edge, so swapping two of them swaps them on screen.
// Close, Save and Copy only put an action in the slot, while undo and zoom act on the editor and
// the view directly. The row comes by reference because header_title needs what is left of it.
void header_toolbar(const ui::Palette& pal, const HeaderInputs& in, Editor& ed, EditorView& view, EditorAction& slot,
                    Row& row) {
    using i18n::tr;
    ImGui::SetCursorScreenPos(row.take_right(38.f, 38.f));
    if (ui::painted_icon_button(pal, true, ui::paint_close_icon, "##header-close").clicked)
        put_action(slot, EditorAction::of(EditorActionKind::Close));
    ui::hover_text(tr("editor.cmd.close").c_str());

    const char* save = tr("editor.cmd.save").c_str();
    // The width is measured with the same label, look and 20 that the button gets below; change
    // them together or the button no longer fills the place reserved for it.
    ImGui::SetCursorScreenPos(row.take_right(ui::pill_button_width(save, ui::PillLook::Primary, 20.f), 38.f));
    if (ui::pill_button(save, ui::PillLook::Primary, 38.f, 20.f).clicked) put_action(slot, EditorAction::of(EditorActionKind::Save));
    ui::hover_text("Ctrl+S");

    const char* copy = tr("editor.header.copy").c_str();
    ImGui::SetCursorScreenPos(row.take_right(ui::pill_button_width(copy, ui::PillLook::Quiet, 14.f), 38.f));
    if (ui::pill_button(copy, ui::PillLook::Quiet, 38.f, 14.f).clicked) put_action(slot, EditorAction::of(EditorActionKind::Copy));
    ui::hover_text(tr("editor.shortcut.copy").c_str());

    ImGui::SetCursorScreenPos(row.take_right(38.f, 38.f));
    // can_undo is tested again next to the click, so undo_step does not depend on how a disabled
    // button reports clicks.
    if (ui::painted_icon_button(pal, in.can_undo, ui::paint_header_icon, "##header-undo").clicked && in.can_undo)
        ed.undo_step();
    hover_with_shortcut("editor.cmd.undo", " (Ctrl+Z)");

    // Zoom control: a box that takes no input, two buttons on it, the text between.
    const ImVec2 box = row.take_right(112.f, 36.f);
    const ImVec2 box_max(box.x + 112.f, box.y + 36.f);
    ImGui::SetCursorScreenPos(box);
    ImGui::Dummy(ImVec2(112.f, 36.f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(box, box_max, ui::u32(pal.field_fill), 9.f);
    dl->AddRect(box, box_max, ui::u32(pal.border), 9.f, 0, 1.f);
    // Each button is 30 points square and 3 points inside the box: from the box's left edge, minus
    // covers 3 to 33 and plus 79 to 109, which leaves 46 points for the text.
    const ImVec2 minus(box.x + 3.f, box.y + 3.f), plus(box_max.x - 33.f, box.y + 3.f);
    const bool out = ui::toolbar_button(pal.hover_fill, pal.strong_icon, minus, ImVec2(minus.x + 30.f, minus.y + 30.f),
                                        "\u2212")
                         .clicked;
    hover_with_shortcut("editor.cmd.zoom_out", " (Ctrl+-)");
    ImFont* zf = ui::font(ui::FontFamily::InterSemiBold, 12.5f);
    // The string has a name so that it outlives the pointer passed through gui::shown, which is
    // used until the text is drawn.
    const std::string zoom_logical = zoom_text(in.zoom);
    const char* zoom = gui::shown(zoom_logical.c_str());
    // Measured at the size AddText draws with, and on the shown text rather than the logical one;
    // otherwise the centring would be off.
    const ImVec2 zs = zf->CalcTextSizeA(zf->FontSize * zf->Scale, FLT_MAX, 0.f, zoom);
    dl->AddText(zf, zf->FontSize * zf->Scale,
                ImVec2(std::round((box.x + box_max.x - zs.x) * 0.5f), std::round((box.y + box_max.y - zs.y) * 0.5f)),
                ui::u32(pal.strong_icon), zoom);
    const bool in_ = ui::toolbar_button(pal.hover_fill, pal.strong_icon, plus, ImVec2(plus.x + 30.f, plus.y + 30.f), "+")
                         .clicked;
    hover_with_shortcut("editor.cmd.zoom_in", " (Ctrl++)");
    // Clicks take effect only after the whole control is drawn. The text comes from in.zoom, so a
    // step shows once the inputs carry the new zoom.
    if (out) zoom_out(view);
    if (in_) zoom_in(view);
}

// The title over the status line, each one line cut with an ellipsis.
void header_title(const ui::Palette& pal, const HeaderInputs& in, const Row& row) {
    const float left = row.left + 12.f;
    // In a narrow window the toolbar can leave less than nothing, hence the floor at zero.
    const float width = std::max(row.right - left, 0.f);
    ImFont* tf = ui::font(ui::FontFamily::InterSemiBold, 14.f);
    ImFont* sf = ui::font(ui::FontFamily::Inter, 11.5f);
    const float th = tf->FontSize * tf->Scale, sh = sf->FontSize * sf->Scale;
    // Both lines and the 1 point gap are centred as one block: heights of 14 and 11.5 round a
    // middle of 30 give a top of 17.
    const float top = std::round(row.mid - (th + 1.f + sh) * 0.5f);
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(width, th + 1.f + sh));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const char* t = in.title.data();
    const char* s = in.status.data();
    // A null data pointer is replaced by an empty literal with a null end, so no offset is added
    // to null. Otherwise the end is passed explicitly and the text needs no terminator.
    ui::single_line_text(dl, tf, ImVec2(left, top), width, pal.text, t ? t : "", t ? t + in.title.size() : nullptr);
    ui::single_line_text(dl, sf, ImVec2(left, top + th + 1.f), width, in.status_failure ? ui::kErrorColour : pal.weak_text,
                         s ? s : "",
                         s ? s + in.status.size() : nullptr);
}

}  // namespace

// The toolbar must come before the title, whose width depends on the row.right the toolbar leaves.
void header_panel(const ui::Palette& pal, const HeaderInputs& in, Editor& ed, EditorView& view, EditorAction& slot) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    Row row;
    // The row counts as at least 38 points high, the height of the buttons, even when less space
    // is left.
    row.mid = origin.y + std::max(avail.y, 38.f) * 0.5f;
    row.spacing = ImGui::GetStyle().ItemSpacing.x;
    row.right = origin.x + avail.x;

    ImGui::SetCursorScreenPos(ImVec2(origin.x, std::round(row.mid - 11.f)));
    ui::logo_mark();
    // The mark is taken as 22 points wide with 12 after it; header_title adds 12 more, so the
    // title starts 46 points from the origin.
    row.left = origin.x + 22.f + 12.f;

    header_toolbar(pal, in, ed, view, slot, row);
    header_title(pal, in, row);
}

// Draws a card 82 points high at the bottom of the space left. With the cursor at y 400 and 300
// points left it starts at 618; with only 50 left it starts at the cursor and reaches below the
// space.
void capture_info(const Editor& ed) {
    const ui::Palette& pal = ui::palette();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    const float bottom = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y;
    const float top = std::max(ImGui::GetCursorScreenPos().y, bottom - 82.f);
    const float left = ImGui::GetCursorScreenPos().x;
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(width, 82.f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(left + width, top + 82.f);
    dl->AddRectFilled(ImVec2(left, top), max, ui::u32(pal.field_fill), 10.f);
    dl->AddRect(ImVec2(left, top), max, ui::u32(pal.border), 10.f, 0, 1.f);

    const std::uint32_t w = ed.image ? ed.image->width : 0, h = ed.image ? ed.image->height : 0;
    const std::string dims = dimensions_text(w, h), time = capture_time_text(ed.captured_at);
    const char* labels[3] = {"editor.info.dimensions", "editor.info.size", "editor.info.capture"};
    // Pointers avoid copying size_text; dims and time are locals that live until the loop ends.
    const std::string* values[3] = {&dims, &ed.size_text, &time};
    ImFont* lf = ui::font(ui::FontFamily::Inter, 12.f);
    ImFont* vf = ui::font(ui::FontFamily::InterSemiBold, 12.f);
    for (int i = 0; i < 3; ++i) {
        const float y = top + 11.f + 22.f * float(i);
        const std::string& label = i18n::tr(labels[i]);
        const float lw = ui::single_line_text(dl, lf, ImVec2(left + 12.f, y), width - 24.f, pal.weak_text, label.c_str());
        // The value ends 12 points from the right edge and never runs over its label.
        const float room = std::max(width - 24.f - lw - 8.f, 0.f);
        const std::string& v = *values[i];
        // The value is measured within its room and then set flush right. In a card 240 wide with
        // a label of 80, the room is 128, and a value 50 wide starts 178 points from the left
        // edge.
        const float vw = ui::single_line_width(vf, room, v.c_str());
        ui::single_line_text(dl, vf, ImVec2(max.x - 12.f - vw, y), room, pal.text, v.c_str());
    }
}

}  // namespace editor
