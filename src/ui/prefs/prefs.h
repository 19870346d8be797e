#pragma once
// The preferences screen's state and its answers to the shell.
//
// INTERIM: the state carries the fields the shell reads and writes; the
// screen shows a title, Save and Back home. The full screen replaces it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.h"
#include "settings/settings.h"

enum class PrefsTab : std::uint8_t { Shortcuts = 0, Saving = 1, Appearance = 2, Ai = 3, About = 4 };

enum class PrefsActionKind : std::uint8_t { Nothing = 0, PreviewTheme = 1, ApplySettings = 2, BackHome = 3, None = 255 };

struct PrefsAction {
    PrefsActionKind kind = PrefsActionKind::None;
    std::uint8_t arg = 0;  // PreviewTheme: the Theme; ApplySettings: launch at login 0 off, 1 on, 2 unchanged
    std::unique_ptr<Settings> settings;  // ApplySettings
};

// A keyring job's answer: nothing on success, else the failure text.
using KeyringResult = std::optional<std::string>;

struct KeyringJob {
    Receiver<KeyringResult> result;
    std::uint8_t kind = 0;  // 0 save, 1 clear
    AiProvider provider = AiProvider::OpenAi;
};

struct PrefsState {
    std::optional<std::uint8_t> capturing;  // shortcut row 0-4 being captured
    Settings edited;
    Settings untouched;
    std::string api_key_input;
    std::optional<KeyringJob> keyring_job;
    std::optional<std::string> keyring_error;
    std::pair<AiProvider, bool> key_status{AiProvider::OpenAi, false};
    bool key_changed = false;
    PrefsTab tab = PrefsTab::Shortcuts;
    bool launch_at_login = false;
    bool recorded_launch_at_login = false;

    PrefsState(const Settings& s, PrefsTab t) : edited(s), untouched(s), tab(t) {}

    // A problem text about the five shortcuts, none when they are valid.
    std::optional<std::string> validate_shortcuts() const;
    // ApplySettings with a copy of `edited`, or None (255) when a shortcut is invalid.
    PrefsAction save();
};

class App;
namespace prefs {
// Draws the preferences screen for one frame; at most one answer.
PrefsAction show(PrefsState& state);
}  // namespace prefs
