#include "ui/spinner.h"

#include <imgui.h>

#include <cmath>

#include "gui/gui.h"
#include "ui/look.h"

namespace ui {

namespace {
// A small arc turning at this rate looks as smooth as at the display's.
constexpr double kFramesPerSecond = 30;
}  // namespace

void spinner(const char* id, float radius) {
    ImGui::PushID(id);
    const float r = radius > 0.f ? radius : ImGui::GetTextLineHeight() * 0.5f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(r * 2.f, r * 2.f));
    const ImVec2 c(at.x + r, at.y + r);
    const float start = float(std::fmod(ImGui::GetTime(), 1.0) * 2.0 * M_PI);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int first = dl->VtxBuffer.Size;
    dl->PathArcTo(c, r * 0.8f, start, start + float(M_PI) * 1.5f, 24);
    dl->PathStroke(u32(palette().accent), 0, std::max(1.5f, r * 0.25f));
    // Only the arc's own pixels are painted again while nothing else changes.
    gui::animated_vertices(dl, first);
    gui::request_repaint_after(1.0 / kFramesPerSecond);
    ImGui::PopID();
}

}  // namespace ui
