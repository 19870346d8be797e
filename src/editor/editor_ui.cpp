// INTERIM editor screen: the picture fitted into the window, with back home,
// Save and Save As.

#include <imgui.h>

#include "app/app.h"
#include "app/plain_button.h"
#include "i18n/i18n.h"
#include "ui/look.h"

using app::button;

namespace editor {

void show(App& app) {
    Editor* ed = app.shown_editor();
    if (!ed) return;
    using i18n::tr;
    if (button(tr("prefs.back_home").c_str())) {
        app.editor_steps_aside();
        return;
    }
    ImGui::SameLine();
    if (button(tr("editor.cmd.save").c_str())) app.save_capture(false);
    ImGui::SameLine();
    if (button(tr("editor.cmd.save_as").c_str())) app.save_capture(true);
    ImGui::SameLine();
    ImGui::TextUnformatted(ed->title.c_str());
    if (!ed->status.empty()) {
        ImGui::SameLine();
        ImGui::TextUnformatted(ed->status.c_str());
    }
    if (app.shown_editor() != ed || !ed->image || ed->image->width == 0 || ed->image->height == 0) return;
    if (!ed->texture)
        ed->texture.emplace(ed->image->width, ed->image->height, ed->image->pixels.data(), gui::Alpha::Straight);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float scale = std::min({1.0f, avail.x / float(ed->image->width), avail.y / float(ed->image->height)});
    if (scale <= 0) return;
    ImGui::Image(ed->texture->id(), ImVec2(ed->image->width * scale, ed->image->height * scale));
}

}  // namespace editor
