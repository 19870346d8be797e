// The fixed panels every screen is made of, the invisible areas their
// painted controls answer through, and wrapped outside text.

#include <imgui.h>

#include <algorithm>

#include "ui/widgets.h"

namespace ui {

bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, Rgba fill, ImGuiWindowFlags extra) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    // Begin reads these values, so they are popped straight after it and do not reach the panel's
    // content.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::vec4(fill));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus | extra;
    // False means collapsed or fully clipped; the toolkit wants its End even then, unlike EndPopup
    // for a popup.
    const bool open = ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    return open;
}

void end_panel() { ImGui::End(); }

Hit hit_area(const char* id, ImVec2 min, ImVec2 size) {
    // This moves the layout cursor, and the button leaves it below the area: a caller that goes on
    // laying out items may have to place it again.
    ImGui::SetCursorScreenPos(min);
    Hit h;
    // The toolkit does not accept a zero size, so 0 by 20 becomes 1 by 20.
    h.clicked = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.f), std::max(size.y, 1.f)));
    h.hovered = ImGui::IsItemHovered();
    if (h.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return h;
}

void wrapped_text(std::string_view text, std::optional<Rgba> colour, ImFont* font) {
    if (font) ImGui::PushFont(font);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(*colour));
    // 0 stands for the right edge of the window's content; text_unformatted reads it to break
    // right-to-left rows too.
    ImGui::PushTextWrapPos(0.f);
    text_unformatted(text);
    ImGui::PopTextWrapPos();
    if (colour) ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

}  // namespace ui
