// Every widget helper and icon on one panel, so a person can look at both
// looks at once and the golden pictures can hold them still.

#include <imgui.h>

#include <string>

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace ui {

// Lays out one sample of the shared widgets in rows, then paints the icons and palette swatches
// straight into the window's draw list. The buttons' responses are dropped, so a click changes
// nothing here, while the text fields edit the panel's own strings, which keep what was typed
// between frames. Painting into the draw list does not move the layout cursor, so such parts read
// the cursor position first and reserve their area with a Dummy.
void LookPanel::draw() {
    const Palette& p = palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    logo_mark();
    ImGui::SameLine();
    ImGui::PushFont(font(FontFamily::SpaceGrotesk, 15.f));
    ImGui::TextUnformatted("Orvanta");
    ImGui::PopFont();
    section_header("Section header", "A subtitle in the weak text colour, with accents: é ß ç.");

    accent_button("Accent");
    ImGui::SameLine();
    pill_button("Primary", PillLook::Primary, 38.f, 20.f);
    ImGui::SameLine();
    pill_button("Quiet", PillLook::Quiet, 38.f, 14.f);
    ImGui::SameLine();
    ImGui::BeginDisabled();
    pill_button("Disabled", PillLook::Quiet, 38.f, 14.f);
    ImGui::EndDisabled();
    ImGui::SameLine();
    painted_icon_button(p, true, paint_close_icon, "##close");
    ImGui::SameLine();
    painted_icon_button(p, true, paint_header_icon, "##undo");
    ImGui::SameLine();
    // Same painter as the button before it, so the two need different ids to stay separate items.
    painted_icon_button(p, false, paint_header_icon, "##undo_off");

    icon_button(IconKind::Sliders, "Preferences");
    ImGui::SameLine();
    icon_button(IconKind::Close, "Close");
    ImGui::SameLine();
    icon_toggle_button(IconKind::Sun, "Light", false);
    ImGui::SameLine();
    icon_toggle_button(IconKind::Moon, "Dark", true);
    ImGui::SameLine();
    link_button("A link button");
    ImGui::SameLine();
    property_heading(p.weak_text, "PROPERTY HEADING");

    // The group makes the whole column one item, so the SameLine after it puts the next column
    // beside it, not beside its last widget.
    ImGui::BeginGroup();
    ImGui::PushItemWidth(200.f);
    ImGui::BeginChild("tabs", ImVec2(200.f, 92.f), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    tab_button("Selected tab", true);
    tab_button("Other tab", false);
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    text_field("##plain", plain, false, 240.f);
    text_field("##mono", mono, true, 240.f);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    text_field("##hint", empty, false, 200.f, {.hint = "Hint text"});
    // Read before the Dummy moves the cursor. The 200 points are shared out as a shape from 0 to
    // 120, a gap of 10 and a button from 130 to 200.
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(200.f, 36.f));
    rounded_rect_shape(dl, o, ImVec2(o.x + 120.f, o.y + 30.f), 6.f, p);
    toolbar_button(p.hover_fill, p.text, ImVec2(o.x + 130.f, o.y), ImVec2(o.x + 200.f, o.y + 30.f), "Tool");
    ImGui::EndGroup();

    // Every icon at two sizes, then the header painters.
    for (float side : {16.f, 32.f}) {
        const ImVec2 row = ImGui::GetCursorScreenPos();
        // The two extra cells hold the close and header painters, which are not drawn through an
        // IconKind. At side 16 the cells are 30 apart, so cell 2 starts at 60.
        for (int k = 0; k < kIconKindCount + 2; ++k) {
            const ImVec2 a(row.x + float(k) * (side + 14.f), row.y);
            const ImVec2 b(a.x + side, a.y + side);
            if (k < kIconKindCount)
                paint_icon(dl, IconKind(k), a, b, p.text);
            else if (k == kIconKindCount)
                paint_close_icon(dl, a, b, p.text);
            else
                paint_header_icon(dl, a, b, p.text);
        }
        ImGui::Dummy(ImVec2(float(kIconKindCount + 2) * (side + 14.f), side));
    }
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Swatches in palette index order, 20 wide and 24 apart: index 19 spans 456 to 476.
    for (int i = 0; i < Palette::kCount; ++i)
        dl->AddRectFilled(ImVec2(row.x + float(i) * 24.f, row.y), ImVec2(row.x + float(i) * 24.f + 20.f, row.y + 20.f),
                          u32(p.at(i)), 4.f);
    ImGui::Dummy(ImVec2(24.f * Palette::kCount, 20.f));
}

}  // namespace ui
