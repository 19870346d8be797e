#pragma once
// The preferences screen: the state of one visit (an edited copy of the
// settings and an untouched one), its answers to the shell, the jobs it runs
// beside the UI thread (key store, folder chooser) and the panels drawn from it.
//
// Nothing reaches the live settings before Save: Save answers ApplySettings
// with a copy of `edited`, and the shell applies it.
//
// [SECTION] Tabs and answers
// [SECTION] Job records
// [SECTION] The state of one visit
// [SECTION] Helpers
// [SECTION] Panels (prefs_ui.cpp, tabs_ui.cpp)

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/ai.h"
#include "core/channel.h"
#include "core/local_time.h"
#include "core/result.h"
#include "core/threads.h"
#include "gui/gui.h"
#include "settings/settings.h"
#include "update/release.h"

// [SECTION] Tabs and answers --------------------------------------------------

enum class PrefsTab : std::uint8_t { Shortcuts = 0, Saving = 1, Appearance = 2, Ai = 3, About = 4 };

enum class PrefsActionKind : std::uint8_t { Nothing = 0, PreviewTheme = 1, ApplySettings = 2, BackHome = 3 };

// The launch-at-login part of ApplySettings.
enum class AutostartChange : std::uint8_t { Off = 0, On = 1, Unchanged = 2 };

struct PrefsAction {
    PrefsActionKind kind = PrefsActionKind::Nothing;
    Theme theme = Theme::System;                         // PreviewTheme
    AutostartChange autostart = AutostartChange::Unchanged;  // ApplySettings
    std::unique_ptr<Settings> settings;                  // ApplySettings

    static PrefsAction nothing() { return {}; }
    static PrefsAction preview(Theme t) {
        PrefsAction a;
        a.kind = PrefsActionKind::PreviewTheme;
        a.theme = t;
        return a;
    }
    static PrefsAction back_home() {
        PrefsAction a;
        a.kind = PrefsActionKind::BackHome;
        return a;
    }
};

// The first candidate that asks for something (Nothing asks for nothing),
// in the order given; a losing ApplySettings is released with its candidate.
PrefsAction choose_action(std::span<PrefsAction> candidates_by_priority);

// [SECTION] Job records -------------------------------------------------------

// A keyring job's answer: nothing on success, else the failure text.
using KeyringResult = std::optional<std::string>;

enum class KeyringJobKind : std::uint8_t { Store = 0, Clear = 1 };

struct KeyringJob {
    Receiver<KeyringResult> result;
    KeyringJobKind kind = KeyringJobKind::Store;
    AiProvider provider = AiProvider::OpenAi;
};

// Whether a key is stored for `provider`.
struct KeyStatus {
    struct Unknown {};
    struct Known {
        bool stored = false;
    };
    struct Error {
        std::string text;
    };
    AiProvider provider = AiProvider::OpenAi;
    std::variant<Unknown, Known, Error> state;
};

struct KeyLoad {
    AiProvider provider = AiProvider::OpenAi;
    Receiver<KeyStatus> result;
};

struct TestOutcome {
    bool failed = false;
    std::string text;  // the answer, or the error text
};

// A running connection test: dropping it ends its exchange.
struct TestJob {
    Receiver<TestOutcome> result;
    ai::StopOnDrop stop{};
};

struct ModelListResult {
    AiProvider provider = AiProvider::OpenAi;
    std::variant<std::vector<std::string>, std::string> names_or_error;
};

// A model list on its way: dropping it ends its exchange.
struct ModelListRequest {
    std::string address;
    AiProvider provider = AiProvider::OpenAi;
    Receiver<ModelListResult> result;
    ai::StopOnDrop stop{};
};

struct UpdateStatus {
    struct NotChecked {};
    struct CheckFailed {
        UpdateError error;  // kept, not shown
    };
    struct Received {
        Release release;
    };
    std::variant<NotChecked, CheckFailed, Received> state;
};

// Stores `key` for `provider` in the keyring; the failure text, or nothing.
// Runs on the key-save thread.
using KeyStore = std::function<KeyringResult(AiProvider provider, const std::string& key)>;
// The desktop's folder chooser starting in a folder: a folder, nothing
// (cancelled) or an error. Blocking; runs beside the UI thread.
using FolderChooser = std::function<Result<std::optional<std::filesystem::path>>(const std::filesystem::path& start)>;

// Starts a short-lived thread for `role`; the system's error text when it
// cannot be started.
using StartThread = std::function<KeyringResult(core::ThreadRole role, std::function<void()> body)>;

// Starts `body` through `start`. A screen without one (a test's), and a
// refusal that gives no reason, refuse with the one fallback text.
KeyringResult start_job(const StartThread& start, core::ThreadRole role, std::function<void()> body);

// What the screen takes from outside; tests script them.
struct PrefsPorts {
    KeyStore key_store;
    FolderChooser choose_folder;
    std::function<void()> repaint;  // any thread
    StartThread start_thread;

    static PrefsPorts desktop();  // the keyring, the desktop's chooser, the gui layer's repaint
};

// [SECTION] The state of one visit ----------------------------------------------

inline constexpr std::array<std::string Settings::*, 5> kShortcutFields{
    &Settings::region_hotkey, &Settings::window_hotkey, &Settings::screen_hotkey, &Settings::all_screens_hotkey,
    &Settings::last_region_hotkey};
inline constexpr std::array<const char*, 5> kShortcutLabels{"prefs.row.region", "prefs.row.window", "prefs.row.screen",
                                                            "prefs.row.all_screens", "prefs.row.last_region"};

struct PrefsState {
    std::optional<std::uint8_t> capturing;  // shortcut row 0-4 listening for a key
    bool key_refused = false;  // the listening row was offered a key no shortcut can hold
    std::optional<TestOutcome> test_outcome;
    std::optional<ModelListResult> models_result;
    std::optional<KeyringJob> keyring_job;
    std::optional<TestJob> test_job;
    std::optional<Receiver<UpdateCheckResult>> update_job;
    std::optional<KeyLoad> key_load;
    std::optional<ModelListRequest> models_request;
    std::optional<Receiver<Result<std::optional<std::filesystem::path>>>> folder_job;  // Browse…
    Settings untouched;  // as at the last Save (or the opening)
    Settings edited;
    std::string api_key_input;  // never written to the settings file
    std::string results_address;  // the address the test and model results stand for
    std::optional<std::string> keyring_error;
    UpdateStatus update_status;
    KeyStatus key_status;
    bool launch_at_login = false;
    bool launch_at_login_saved = false;
    bool key_changed = false;
    std::vector<std::string> shortcut_problems;  // the applied shortcuts' problems, from the App each frame
    bool documentation_mode = false;  // --screenshot: Save stores no key
    bool update_check_asked = false;  // the About tab's button, until start_update_check
    PrefsTab tab = PrefsTab::Shortcuts;
    PrefsPorts ports;

    PrefsState(const Settings& live, PrefsTab t, bool launch_at_login_now, PrefsPorts p = {});

    // The first problem of the five edited shortcuts, none when they are valid.
    std::optional<std::string> validate_shortcuts() const;
    // ApplySettings with a copy of `edited` (a home-relative folder made
    // absolute), or Nothing while a shortcut has a problem.
    PrefsAction save();
    // The Save button: a typed key is stored first (Save goes on when the
    // store answers), otherwise save().
    PrefsAction save_clicked();
    // The key job's answer, once there is one (each frame, first).
    PrefsAction poll_key_job();
    void poll_update_job();
    // The About tab's check, once its button asked for it (each frame, after
    // the panels): on the update role's thread, its answer through update_job.
    void start_update_check();
    // Restore defaults: PreviewTheme with the restored theme.
    PrefsAction restore_defaults();
    // "← Home": the edits are dropped.
    PrefsAction back_home();
    // The provider of `edited` changed (the AI tab, Restore defaults): the
    // typed key, its error and the test and model results belong to the old one.
    void forget_provider_state();
    // Once the address differs from the one the test and model results were
    // made for, they and a test or model list still running are dropped:
    // they speak of another service. The tab calls it every frame, first.
    void forget_results_of_old_address();

    // While a row listens: the index of the event that decided, which the
    // caller takes from the toolkit; none when the row listens on.
    std::optional<std::size_t> take_key_press(std::span<const gui::KeyEvent> keys);

    // Browse…: the chooser runs beside the UI thread; its answer lands in
    // `output_dir` through poll_folder_job.
    void browse_clicked();
    void poll_folder_job();

    // The example file name of the Saving tab at `now`.
    std::string example_name(const LocalDateTime& now) const;
};

// [SECTION] Helpers -------------------------------------------------------------

namespace prefs {

// The name a key is written with in a shortcut text; none for keys that
// are never a shortcut's key (modifiers, Escape, Backspace, unknown).
std::optional<std::string_view> key_name(gui::Key key);
bool is_modifier(gui::Key key);
// "Ctrl + Shift + A": the modifiers held, in their fixed order, then the key.
std::string shortcut_text(const gui::Modifiers& mods, std::string_view key);

// "~" alone or a leading "~/" replaced by `home`; anything else as typed.
std::filesystem::path expand_home(const std::filesystem::path& typed, const std::optional<std::filesystem::path>& home);

// Body of "orvanta-keyring" for a store: the answer on `reply` (a closed
// channel is fine), then a repaint.
void key_save_worker(Sender<KeyringResult> reply, std::string key, AiProvider provider, const KeyStore& store,
                     const std::function<void()>& repaint);

// [SECTION] Panels (prefs_ui.cpp, tabs_ui.cpp) ------------------------------------

// Each panel writes its candidate action into `slot`.
void side_bar(PrefsState& state, PrefsAction& slot);
void footer_panel(const std::optional<std::string>& problem, PrefsState& state, PrefsAction& slot);
void scroll_area(PrefsState& state, PrefsAction& slot);
void page(PrefsState& state, PrefsAction& slot);
void shortcuts_tab(PrefsState& state);
void saving_tab(PrefsState& state);
void appearance_tab(PrefsState& state, PrefsAction& slot);

// One frame of the whole screen in the main window: the three panels in
// their order. The three candidates come back by priority (footer, side
// bar, page).
struct PanelAnswers {
    PrefsAction footer, side_bar, page;
};
PanelAnswers draw_screen(PrefsState& state);

}  // namespace prefs
