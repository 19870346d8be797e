#include "ui/prefs/prefs.h"

#include <array>

#include "i18n/i18n.h"

std::optional<std::string> PrefsState::validate_shortcuts() const {
    const std::array<const std::string*, 5> keys{&edited.region_hotkey, &edited.window_hotkey, &edited.screen_hotkey,
                                                 &edited.all_screens_hotkey, &edited.last_region_hotkey};
    // The rows' own labels, as the screen shows them.
    static constexpr std::array<const char*, 5> kRows{"prefs.row.region", "prefs.row.window", "prefs.row.screen",
                                                      "prefs.row.all_screens", "prefs.row.last_region"};
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            if (!keys[i]->empty() && *keys[i] == *keys[j])
                return i18n::tr_args("prefs.problem.shared", {i18n::tr(kRows[i]), i18n::tr(kRows[j])});
    return std::nullopt;
}

PrefsAction PrefsState::save() {
    if (validate_shortcuts()) return {};
    untouched = edited;
    const bool changed = launch_at_login != recorded_launch_at_login;
    recorded_launch_at_login = launch_at_login;
    PrefsAction a;
    a.kind = PrefsActionKind::ApplySettings;
    a.arg = changed ? std::uint8_t(launch_at_login) : 2;
    a.settings = std::make_unique<Settings>(edited.clone());
    return a;
}
