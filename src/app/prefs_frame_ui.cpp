// The frame pass of the preferences screen: the screen's jobs, the shortcut
// capture, the panels, one action.

#include "app/app.h"
#include "ui/widgets.h"

void App::preferences_frame() {
    PrefsState& st = *screen.prefs;
    if (documentation.picture_path) st.shortcut_problems.clear();
    else if (st.shortcut_problems != hotkeys.problems) st.shortcut_problems = hotkeys.problems;
    ui::close_popup_on_escape();
    PrefsAction from_key_job = st.poll_key_job();
    st.poll_update_job();
    st.poll_folder_job();
    if (st.capturing) {
        // The deciding key is taken from the toolkit, so Space or Enter does
        // not click the focused field again.
        if (auto used = st.take_key_press(gui::frame_input().keys)) gui::consume_key(*used);
    }
    prefs::PanelAnswers panels = prefs::draw_screen(st);
    st.start_update_check();
    // A click on a field this frame: let the grabs go before the next key.
    keep_grabs_for_listening();
    std::array<PrefsAction, 4> candidates{std::move(from_key_job), std::move(panels.footer), std::move(panels.side_bar),
                                          std::move(panels.page)};
    apply_prefs_action(choose_action(candidates));
}
