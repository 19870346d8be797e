// The App's side of the preferences screen: carrying out the action the
// screen chose (its frame pass is in prefs_frame_ui.cpp).

#include "app/app.h"
#include "hotkeys/key_codes.h"
#include "i18n/i18n.h"
#include "settings/autostart.h"

using i18n::tr;

namespace {

bool same_address(std::string_view a, std::string_view b) {
    return hotkeys::detail::trim(a) == hotkeys::detail::trim(b);
}

}  // namespace

void App::keep_grabs_for_listening() {
    const bool listening = screen.kind == ScreenKind::Preferences && screen.prefs && screen.prefs->capturing;
    if (listening) hotkeys::suspend(hotkeys);
    else hotkeys::resume(hotkeys);
}

void App::apply_prefs_action(PrefsAction a) {
    switch (a.kind) {
        case PrefsActionKind::Nothing: return;
        case PrefsActionKind::PreviewTheme: apply_look(a.theme); return;
        case PrefsActionKind::BackHome: {
            if (screen.kind == ScreenKind::Preferences && screen.prefs) {
                PrefsState& st = *screen.prefs;
                const bool running = st.keyring_job.has_value();
                if (st.key_changed || running) {
                    ai.state = AiState::Unknown;
                    start_ai_check();
                }
                if (running) ai.keyring_answer = std::move(st.keyring_job->result);
            }
            screen = Screen::home();
            keep_grabs_for_listening();
            apply_look(settings.theme);
            if (ports.repaint) ports.repaint();  // the next frame sizes the window for home
            return;
        }
        case PrefsActionKind::ApplySettings: break;
    }
    if (!a.settings) return;
    Settings next = std::move(*a.settings);
    next.last_saved = settings.last_saved;
    next.update_ignored_version = settings.update_ignored_version;
    next.last_region = settings.last_region;
    next.next_number = settings.next_number;
    next.ai_consent = settings.ai_consent && next.ai_provider == settings.ai_provider &&
                      same_address(next.ai_base_url, settings.ai_base_url);
    settings = std::move(next);
    ai.state = AiState::Unknown;
    start_ai_check();
    apply_language();
    screen = Screen::home();
    set_notice(tr("app.prefs_saved"));
    const AutostartChange change = a.autostart;
    if (change != AutostartChange::Unchanged) {
        // Documentation mode touches no entry.
        auto written = documentation.picture_path ? Result<void>{} : Autostart::set_enabled(change == AutostartChange::On);
        if (written) {
            autostart_state = change == AutostartChange::On ? AutostartState::On : AutostartState::Off;
        } else {
            // Not known any more: the next visit looks at the file again.
            autostart_state = AutostartState::NotKnown;
            set_notice(tr("app.autostart_not_written"), NoticeKind::Failure);
        }
    }
    if (!documentation.picture_path) {
        // Asked for by the user: told at each failure, and later frames try
        // again on the schedule of any failed write.
        if (settings::save_now(settings, saved_settings, save_retry) != settings::SaveOutcome::Written)
            set_notice(tr("app.prefs_not_written"), NoticeKind::Failure);
    }
    apply_settings_each_frame();
    if (ports.repaint) ports.repaint();
}
