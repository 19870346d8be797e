// The editor screen's pieces without a window: the status line and when
// the keyboard table runs.

#include "editor/screen.h"

#include "core/text.h"
#include "i18n/i18n.h"
#include "output/output.h"

namespace editor {

using i18n::tr;
using i18n::tr_args;

std::string status_line(const Editor& ed, const std::optional<std::filesystem::path>& home) {
    std::string line;
    if (!ed.saved_path) line = tr("editor.state.not_saved");
    else if (ed.saved_path->has_parent_path())
        line = i18n::tr_screen("editor.state.saved_in", {output::display_path(ed.saved_path->parent_path(), home)});
    else line = tr("editor.state.saved");
    // The file no longer holds what is shown.
    if (ed.saved_path && ed.modified) line += " \u00b7 " + tr("editor.state.unsaved_changes");
    // A notice built for the screen may start with a direction mark.
    std::string_view notice = text::trim(ed.notice);
    if (notice.starts_with("\u200F")) notice = text::trim(notice.substr(3));
    const std::string copying = tr("app.copying");
    const std::string saved = tr("app.saved");
    const std::string_view saved_head = text::trim(std::string_view(saved).substr(0, saved.find("{0}")));
    if (notice == text::trim(copying)) {
        line += " \u00b7 " + tr("editor.state.copied");
    } else if (!notice.empty() && !(!saved_head.empty() && notice.starts_with(saved_head))) {
        line += " \u00b7 ";
        line += notice;
    }
    return line;
}

bool keyboard_allowed(const EditorInputs& in) { return !in.confirm_close && !in.consent_asked; }

}  // namespace editor
