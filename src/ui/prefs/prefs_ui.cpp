// INTERIM preferences screen: title, Save and Back home.

#include <imgui.h>

#include "app/plain_button.h"
#include "i18n/i18n.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"

using app::button;

namespace prefs {

PrefsAction show(PrefsState& state) {
    using i18n::tr;
    PrefsAction answer;
    ImGui::PushFont(ui::font(ui::TextStyle::Heading));
    ImGui::TextUnformatted(tr("prefs.title").c_str());
    ImGui::PopFont();
    ImGui::Spacing();
    if (button(tr("prefs.back_home").c_str())) {
        answer.kind = PrefsActionKind::BackHome;
        return answer;
    }
    ImGui::SameLine();
    if (button(tr("prefs.save").c_str())) answer = state.save();
    if (auto problem = state.validate_shortcuts()) ImGui::TextUnformatted(problem->c_str());
    return answer;
}

}  // namespace prefs
