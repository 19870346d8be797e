#pragma once
// INTERIM: a plain toolkit button for the interim screens until the look's
// widget helpers land.

#include <imgui.h>

namespace app {
inline bool button(const char* label, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label, ImVec2(0, 34.f));
    ImGui::EndDisabled();
    return clicked;
}
}  // namespace app
