// The preferences state: validation, Save and its key store, Restore
// defaults, "← Home", the shortcut capture and the jobs polled each frame.

#include "ui/prefs/prefs.h"

#include "hotkeys/hotkeys.h"
#include "hotkeys/key_codes.h"
#include "i18n/i18n.h"
#include "output/output.h"
#include "ui/prefs/ai_jobs.h"
#include "update/update.h"

namespace {

std::string trimmed(std::string_view s) { return std::string(hotkeys::detail::trim(s)); }

// Answers true once, on the poll that ends the job, and empties `rx` so the slot can take a new
// one. `answer` holds the reply, or stays empty when the channel closed without one, so callers
// must test it.
template <typename T>
bool finished(std::optional<Receiver<T>>& rx, std::optional<T>& answer) {
    if (!rx) return false;
    answer = rx->try_recv();
    if (answer || rx->closed()) {
        rx.reset();
        return true;
    }
    return false;
}

// Body of the About tab's check on "orvanta-update".
void update_check_worker(Sender<UpdateCheckResult> reply, std::string language, const std::function<void()>& repaint) {
    reply.send(update::check(language));
    reply.reset();
    if (repaint) repaint();
}

}  // namespace

PrefsAction choose_action(std::span<PrefsAction> candidates) {
    // The winner is moved out because its `unique_ptr` makes an action impossible to copy. The
    // candidate in the span has lost its settings afterwards and must not be used again.
    for (PrefsAction& a : candidates)
        if (a.kind != PrefsActionKind::Nothing) return std::move(a);
    return PrefsAction::nothing();
}

KeyringResult start_job(const StartThread& start, core::ThreadRole role, std::function<void()> body) {
    // An engaged result means refusal here and an empty optional means the thread runs. A missing
    // starter yields an engaged but empty string, which the next check turns into the fallback
    // text.
    KeyringResult refused = start ? start(role, std::move(body)) : KeyringResult(std::string());
    // A thread that could not start says so, also when no reason came with it.
    if (refused && refused->empty()) refused = std::string("the thread could not be started");
    return refused;
}

// `results_address` begins as the live address, so the first call of forget_results_of_old_address
// drops nothing.
PrefsState::PrefsState(const Settings& live, PrefsTab t, bool launch_at_login_now, PrefsPorts p)
    : untouched(live.clone()),
      edited(live.clone()),
      results_address(live.ai_base_url),
      launch_at_login(launch_at_login_now),
      launch_at_login_saved(launch_at_login_now),
      tab(t),
      ports(std::move(p)) {}

std::optional<std::string> PrefsState::validate_shortcuts() const {
    std::array<std::string, 5> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = edited.*kShortcutFields[i];
        // A row of blanks counts as unset too. Its slot in `texts` stays empty rather than being
        // left out, so the indexes still match the rows.
        if (trimmed(text).empty()) continue;  // that capture has no shortcut
        if (!hotkeys::normalize(text))
            return i18n::tr_args("prefs.problem.invalid", {i18n::tr(kShortcutLabels[i]), text});
        texts[i] = text;
    }
    const auto dup = hotkeys::find_duplicates(texts);
    // A shared pair is reported from its lower row, so the message names the rows in screen order.
    // If row 1 has `dup` 3, the text names the window row and then the all-screens row.
    for (std::size_t i = 0; i < dup.size(); ++i)
        if (dup[i] && *dup[i] > i)
            return i18n::tr_args("prefs.problem.shared", {i18n::tr(kShortcutLabels[i]), i18n::tr(kShortcutLabels[*dup[i]])});
    return std::nullopt;
}

PrefsAction PrefsState::save() {
    if (validate_shortcuts()) return PrefsAction::nothing();
    // A typed "~/Shots" would otherwise land below the working folder.
    edited.output_dir = prefs::expand_home(edited.output_dir, settings::home_dir());
    // From here on "← Home" returns to these values, not to those the screen opened with.
    untouched = edited.clone();
    PrefsAction a;
    a.kind = PrefsActionKind::ApplySettings;
    // Must be worked out before `launch_at_login_saved` is updated below. Switching from off to on
    // gives On once; a second Save without another change gives Unchanged.
    a.autostart = launch_at_login == launch_at_login_saved ? AutostartChange::Unchanged
                  : launch_at_login                       ? AutostartChange::On
                                                          : AutostartChange::Off;
    // The action owns a separate copy, so later edits on the screen cannot reach what the shell
    // applies.
    a.settings = std::make_unique<Settings>(edited.clone());
    launch_at_login_saved = launch_at_login;
    return a;
}

PrefsAction PrefsState::save_clicked() {
    // One keyring job runs at a time. Shortcuts are checked before the key is stored, so a Save
    // that would be refused does not leave a new key behind.
    if (keyring_job || validate_shortcuts()) return PrefsAction::nothing();
    // A trimmed copy goes to the worker while the typed text stays in its field until the store
    // succeeds, so a failed store can be tried again without retyping.
    std::string key = trimmed(api_key_input);
    if (key.empty() || documentation_mode) return save();
    auto [tx, rx] = make_channel<KeyringResult>();
    // Fixed at the click: the selection may change while the worker runs, and poll_key_job
    // compares the two.
    const AiProvider provider = edited.ai_provider;
    KeyringResult failed_to_start = start_job(ports.start_thread, core::ThreadRole::Keyring,
                                              [tx = std::move(tx), key = std::move(key), provider,
                                               store = ports.key_store, repaint = ports.repaint]() mutable {
                                                  prefs::key_save_worker(std::move(tx), std::move(key), provider,
                                                                         store, repaint);
                                              });
    // No job is recorded, so the next click may try again. The AI tab is opened for the error, and
    // the settings stay unapplied.
    if (failed_to_start) {
        keyring_error = std::move(failed_to_start);
        tab = PrefsTab::Ai;
        return PrefsAction::nothing();
    }
    keyring_job = KeyringJob{std::move(rx), KeyringJobKind::Store, provider};
    return PrefsAction::nothing();
}

// Second half of save_clicked: the settings are applied only after the key store has reported
// success. A failed store therefore leaves both the edits and `untouched` as they were.
PrefsAction PrefsState::poll_key_job() {
    if (!keyring_job) return PrefsAction::nothing();
    std::optional<KeyringResult> answer = keyring_job->result.try_recv();
    if (!answer && !keyring_job->result.closed()) return PrefsAction::nothing();
    const KeyringJob job = std::move(*keyring_job);
    keyring_job.reset();
    // A worker that ended without answering.
    if (!answer) answer = KeyringResult(i18n::tr("ai.error.unreadable"));
    // Two optionals are nested: the outer one says an answer exists, the inner one holds the
    // failure text. An empty inner value is success.
    if (*answer) {
        keyring_error = std::move(**answer);
        if (job.kind == KeyringJobKind::Store) tab = PrefsTab::Ai;
        return PrefsAction::nothing();
    }
    // If the provider was switched meanwhile, the key field now belongs to another one. It is left
    // alone and the pending Save does not go on.
    const bool still_selected = job.provider == edited.ai_provider;
    if (still_selected) api_key_input.clear();
    keyring_error.reset();
    key_changed = true;
    // A finished Store means a key is there, a finished Clear means none is, so the status is
    // known without asking the keyring.
    key_status = KeyStatus{job.provider, KeyStatus::Known{job.kind == KeyringJobKind::Store}};
    // save() validates the shortcuts again, since they may have changed since the click.
    if (job.kind == KeyringJobKind::Store && still_selected) return save();
    return PrefsAction::nothing();
}

void PrefsState::poll_update_job() {
    std::optional<UpdateCheckResult> answer;
    if (!finished(update_job, answer)) return;
    // A worker that ended silently counts as a failed check, so the status does not remain at
    // NotChecked.
    if (!answer) update_status.state = UpdateStatus::CheckFailed{UpdateError{UpdateError::Kind::Network, 0, "no answer"}};
    else if (auto* r = std::get_if<Release>(&*answer)) update_status.state = UpdateStatus::Received{std::move(*r)};
    else update_status.state = UpdateStatus::CheckFailed{std::get<UpdateError>(std::move(*answer))};
}

void PrefsState::start_update_check() {
    // The exchange comes first so that the request is used up even while a check runs. A click
    // during a check is dropped, not queued for afterwards.
    if (!std::exchange(update_check_asked, false) || update_job) return;
    // Clears the previous outcome, so an old release or error is not taken for the new answer.
    update_status.state = UpdateStatus::NotChecked{};
    auto [tx, rx] = make_channel<UpdateCheckResult>();
    auto refused = start_job(ports.start_thread, core::ThreadRole::Update,
                             [tx = std::move(tx), language = update::current_language_code(),
                              repaint = ports.repaint]() mutable {
                                 update_check_worker(std::move(tx), std::move(language), repaint);
                             });
    if (refused) update_status.state = UpdateStatus::CheckFailed{UpdateError{UpdateError::Kind::Network, 0, *refused}};
    else update_job = std::move(rx);
    // The next frame shows the spinner or the failure.
    if (ports.repaint) ports.repaint();
}

// A running `keyring_job` is left alone on purpose: it carries its own provider, which
// poll_key_job checks when the answer arrives.
void PrefsState::forget_provider_state() {
    api_key_input.clear();
    keyring_error.reset();
    test_job.reset();
    test_outcome.reset();
    models_request.reset();
    models_result.reset();
}

void PrefsState::forget_results_of_old_address() {
    if (edited.ai_base_url == results_address) return;
    // Remembering the new address first makes the drop happen once per change. The typed key
    // stays, as it belongs to the provider and not to the address.
    results_address = edited.ai_base_url;
    test_job.reset();
    test_outcome.reset();
    models_request.reset();
    models_result.reset();
}

PrefsAction PrefsState::restore_defaults() {
    const AiProvider provider = edited.ai_provider;
    Settings d = Settings::make_default();
    // These values are carried over from the visit, so restoring defaults does not, for instance,
    // restart the file numbering.
    d.last_saved = edited.last_saved;
    d.last_region = edited.last_region;
    d.next_number = edited.next_number;
    d.autostart_initialized = untouched.autostart_initialized;
    edited = std::move(d);
    // Only the wish is set. Save compares it with the saved value and answers On if launch at
    // login was off, else Unchanged.
    launch_at_login = true;
    capturing.reset();
    // A typed key must not be stored under the restored provider. A test
    // or list of the old address goes now, not when the AI tab is next drawn.
    if (edited.ai_provider != provider) forget_provider_state();
    forget_results_of_old_address();
    // `untouched` has not moved, so "← Home" still undoes the restore until Save is pressed.
    return PrefsAction::preview(edited.theme);
}

PrefsAction PrefsState::back_home() {
    edited = untouched.clone();
    capturing.reset();
    api_key_input.clear();
    keyring_error.reset();
    test_outcome.reset();
    models_result.reset();
    models_request.reset();
    return PrefsAction::back_home();
}

// The first deciding event ends the capture; later events of the same batch are not looked at.
// Escape keeps the old text, Backspace empties the row, and a usable key replaces it.
std::optional<std::size_t> PrefsState::take_key_press(std::span<const gui::KeyEvent> keys) {
    if (!capturing) return std::nullopt;
    // The clamp keeps a row number above 4 from reading past the five fields.
    std::string& text = edited.*kShortcutFields[std::min<std::size_t>(*capturing, 4)];
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const gui::KeyEvent& e = keys[i];
        // Releases and auto-repeat are skipped, so a key already held when listening began cannot
        // fill the row.
        if (!e.down || e.repeat) continue;
        if (e.key == gui::Key::Escape) {
            capturing.reset();
            key_refused = false;
            return i;
        }
        if (e.key == gui::Key::Backspace) {
            text.clear();
            capturing.reset();
            key_refused = false;
            return i;
        }
        if (prefs::is_modifier(e.key)) continue;  // a modifier alone: listening goes on
        const auto name = prefs::key_name(e.key);
        std::string built = name ? prefs::shortcut_text(e.mods, *name) : std::string();
        // The same test as in validate_shortcuts, so a captured text cannot later be reported
        // there as invalid.
        if (!name || !hotkeys::normalize(built)) {
            key_refused = true;  // the field says so and listens on
            continue;
        }
        text = std::move(built);
        capturing.reset();
        key_refused = false;
        return i;
    }
    return std::nullopt;
}

void PrefsState::browse_clicked() {
    if (folder_job || !ports.choose_folder) return;
    auto [tx, rx] = make_channel<Result<std::optional<std::filesystem::path>>>();
    // Expanded only for the chooser; the typed "~" stays in the field until a folder is picked or
    // Save runs.
    const std::filesystem::path start = prefs::expand_home(edited.output_dir, settings::home_dir());
    // A chooser that cannot start shows nothing and leaves the folder alone.
    if (start_job(ports.start_thread, core::ThreadRole::Browse,
                  [tx = std::move(tx), start, choose = ports.choose_folder, repaint = ports.repaint] {
                      (void)tx.send(choose(start));
                      if (repaint) repaint();
                  }))
        return;
    folder_job = std::move(rx);
}

void PrefsState::poll_folder_job() {
    std::optional<Result<std::optional<std::filesystem::path>>> answer;
    if (!finished(folder_job, answer)) return;
    // Four things must hold: an answer came, it is no error, the user did not cancel, and the path
    // is not empty. Otherwise the folder stays as it was.
    if (answer && *answer && answer->value() && !answer->value()->empty()) edited.output_dir = *answer->value();
}

std::string PrefsState::example_name(const LocalDateTime& now) const {
    Settings throwaway = edited.clone();  // ${NUM} advances only this copy
    return output::expand_file_name(edited.filename_pattern, i18n::tr("prefs.example_title"), now, throwaway) + "." +
           output::extension_of(edited.format);
}

namespace prefs {

// Lets take_key_press pass over a held Ctrl or Shift. key_name has no name for these keys, so
// without this check pressing one would mark the row as refused.
bool is_modifier(gui::Key key) {
    using K = gui::Key;
    switch (key) {
        case K::LeftShift: case K::RightShift: case K::LeftCtrl: case K::RightCtrl:
        case K::LeftAlt: case K::RightAlt: case K::LeftSuper: case K::RightSuper: return true;
        default: return false;
    }
}

std::optional<std::string_view> key_name(gui::Key key) {
    using K = gui::Key;
    static constexpr std::string_view kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                                    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static constexpr std::string_view kF[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                              "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                              "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
    // The range lookups rely on each run of enumerators being contiguous and in table order. C
    // lies 2 after A and gives "C"; F5 lies 4 after F1 and gives "F5". An enumerator inserted
    // within a run would shift the names.
    const auto k = static_cast<std::uint16_t>(key);
    if (k >= std::uint16_t(K::A) && k <= std::uint16_t(K::Z)) return kLetters[k - std::uint16_t(K::A)];
    if (k >= std::uint16_t(K::Num0) && k <= std::uint16_t(K::Num9)) return kDigits[k - std::uint16_t(K::Num0)];
    if (k >= std::uint16_t(K::F1) && k <= std::uint16_t(K::F24)) return kF[k - std::uint16_t(K::F1)];
    static constexpr std::string_view kKeypad[] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                                                   "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
    if (k >= std::uint16_t(K::Keypad0) && k <= std::uint16_t(K::Keypad9)) return kKeypad[k - std::uint16_t(K::Keypad0)];
    // Keypad keys keep their own names: the shortcut must grab the key pressed.
    switch (key) {
        case K::Enter: return "Enter";
        case K::KeypadEnter: return "NumpadEnter";
        case K::Space: return "Space";
        case K::Tab: return "Tab";
        case K::Delete: return "Delete";
        case K::Insert: return "Insert";
        case K::Home: return "Home";
        case K::End: return "End";
        case K::PageUp: return "PageUp";
        case K::PageDown: return "PageDown";
        case K::Left: return "Left";
        case K::Right: return "Right";
        case K::Up: return "Up";
        case K::Down: return "Down";
        case K::PrintScreen: return "PrintScreen";
        case K::Pause: return "Pause";
        case K::ScrollLock: return "ScrollLock";
        case K::NumLock: return "NumLock";
        case K::CapsLock: return "CapsLock";
        case K::Menu: return "Menu";
        case K::Minus: return "Minus";
        case K::KeypadMinus: return "NumpadSubtract";
        case K::KeypadPlus: return "NumpadAdd";
        case K::Plus: return "Plus";  // the main-row plus of its own (German layout)
        case K::Equals: return "Equal";
        case K::LeftBracket: return "BracketLeft";
        case K::RightBracket: return "BracketRight";
        case K::Backslash: return "Backslash";
        case K::Semicolon: return "Semicolon";
        case K::Apostrophe: return "Quote";
        case K::Grave: return "Backquote";
        case K::Comma: return "Comma";
        case K::Period: return "Period";
        case K::Slash: return "Slash";
        case K::KeypadDivide: return "NumpadDivide";
        case K::KeypadMultiply: return "NumpadMultiply";
        case K::KeypadPeriod: return "NumpadDecimal";
        case K::Hash: return "#";
        // The extra key next to left Shift on ISO keyboards, which carries "<" on a German layout.
        case K::Less: return "IntlBackslash";
        case K::SharpS: return "\u00df";
        case K::ADiaeresis: return "\u00c4";
        case K::ODiaeresis: return "\u00d6";
        case K::UDiaeresis: return "\u00dc";
        default: return std::nullopt;  // modifiers, Escape, Backspace, unknown
    }
}

// Ctrl and Alt held with F5 give "Ctrl + Alt + F5". The separator goes before each part but the
// first, so a key without modifiers stands alone.
std::string shortcut_text(const gui::Modifiers& mods, std::string_view key) {
    std::string out;
    auto add = [&](std::string_view part) {
        if (!out.empty()) out += " + ";
        out += part;
    };
    if (mods.ctrl) add("Ctrl");
    if (mods.shift) add("Shift");
    if (mods.alt) add("Alt");
    if (mods.super) add("Super");
    add(key);
    return out;
}

std::filesystem::path expand_home(const std::filesystem::path& typed, const std::optional<std::filesystem::path>& home) {
    const std::string& s = typed.native();
    if (!home || home->empty()) return typed;
    if (s == "~") return *home;
    // With home "/home/me", "~/Shots" becomes "/home/me/Shots". Both characters are cut because
    // joining "/Shots", an absolute path, would discard the home folder. A form such as "~name/x"
    // does not match and stays as typed.
    if (s.starts_with("~/")) return *home / s.substr(2);
    return typed;
}

void key_save_worker(Sender<KeyringResult> reply, std::string key, AiProvider provider, const KeyStore& store,
                     const std::function<void()>& repaint) {
    // Without a store the job answers with a failure text, so Save does not go on as if the key
    // had been kept.
    KeyringResult answer = store ? store(provider, key) : KeyringResult("no keyring");
    (void)reply.send(std::move(answer));  // the screen may be gone
    // Closing before the repaint lets the woken frame see the job as ended, even if no answer
    // could be delivered.
    reply.reset();
    if (repaint) repaint();
}

}  // namespace prefs
