// The preferences state without a window: shortcut validation, Save with a
// scripted key store, Restore defaults and "← Home", the key capture, the
// Browse job, the example name, and what the App does with each answer.

#include <gtest/gtest.h>
#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysym.h>
#include <algorithm>
#include <future>

#include <mutex>
#include <thread>

#include "app/app.h"
#include "hotkeys/hotkeys.h"
#include "hotkeys/key_codes.h"
#include "i18n/i18n.h"
#include "support/process.h"
#include "support/settings_env.h"
#include "ui/prefs/prefs.h"

namespace {

namespace fs = std::filesystem;
using i18n::tr;
using K = gui::Key;

// A key store that records its calls and answers from a script. Threads
// start inline, so the answer is waiting before the test goes on; the real
// thread starter is used where the test says so.
struct ScriptedStore {
    std::mutex mutex;
    std::vector<std::pair<AiProvider, std::string>> calls;
    KeyringResult answer;  // nothing: stored

    PrefsPorts ports(bool inline_threads = true) {
        PrefsPorts p;
        p.key_store = [this](AiProvider provider, const std::string& key) {
            std::lock_guard lock(mutex);
            calls.emplace_back(provider, key);
            return answer;
        };
        if (inline_threads)
            p.start_thread = [](core::ThreadRole, std::function<void()> body) -> KeyringResult {
                body();
                return std::nullopt;
            };
        else
            p.start_thread = PrefsPorts::desktop().start_thread;
        return p;
    }
};

Settings defaults() {
    Settings s = Settings::make_default();
    s.output_dir = "/tmp/orvanta-prefs-test";
    return s;
}

std::string kind_of(const PrefsAction& a) {
    switch (a.kind) {
        case PrefsActionKind::Nothing: return "Nothing";
        case PrefsActionKind::PreviewTheme: return "PreviewTheme";
        case PrefsActionKind::ApplySettings: return "ApplySettings";
        case PrefsActionKind::BackHome: return "BackHome";
    }
    return "?";
}

TEST(PrefsValidation, FirstProblemInRowOrder) {
    const std::string region = tr("prefs.row.region"), screen = tr("prefs.row.screen"), last = tr("prefs.row.last_region");
    struct Case {
        const char* name;
        std::array<std::string, 5> rows;
        std::optional<std::string> want;
    } cases[] = {
        {"all empty", {"", " ", "", "\t", ""}, std::nullopt},
        {"defaults", {"PrintScreen", "Alt + PrintScreen", "Ctrl + PrintScreen", "Ctrl + Shift + PrintScreen",
                      "Shift + PrintScreen"}, std::nullopt},
        {"invalid after a duplicate pair", {"", "Ctrl + A", "", "ctrl+a", "Ctrl + Nope"},
         i18n::tr_args("prefs.problem.invalid", {last, "Ctrl + Nope"})},
        {"rows 1, 3 and 5 equal", {"F5", "F6", "F5", "F7", " f5 "},
         i18n::tr_args("prefs.problem.shared", {region, screen})},
        {"spaces kept in the quote", {"  Ctrl + Nope  ", "", "", "", ""},
         i18n::tr_args("prefs.problem.invalid", {region, "  Ctrl + Nope  "})},
        {"a modifier alone is no shortcut", {"Ctrl", "", "", "", ""},
         i18n::tr_args("prefs.problem.invalid", {region, "Ctrl"})},
    };
    for (const auto& c : cases) {
        PrefsState st(defaults(), PrefsTab::Shortcuts, false);
        for (std::size_t i = 0; i < 5; ++i) st.edited.*kShortcutFields[i] = c.rows[i];
        EXPECT_EQ(st.validate_shortcuts(), c.want) << c.name;
        const PrefsAction a = st.save();
        EXPECT_EQ(kind_of(a), c.want ? "Nothing" : "ApplySettings") << c.name;
    }
}

TEST(PrefsValidation, TheRowLabelsNameTheRowsInTheCurrentLanguage) {
    PrefsState st(defaults(), PrefsTab::Shortcuts, false);
    st.edited.window_hotkey = "PrintScreen";
    EXPECT_EQ(st.validate_shortcuts(), "Capture a region and Capture a window use the same shortcut.");
}

// Save from the footer, through the key store when a key is typed.
TEST(PrefsSave, WithAScriptedKeyStore) {
    struct Case {
        const char* name;
        std::string typed;
        KeyringResult store_answer;
        std::function<void(PrefsState&)> during;  // between the click and the answer
        std::string action;
        std::string key_input;
        std::optional<std::string> error;
        PrefsTab tab;
        std::vector<std::pair<AiProvider, std::string>> calls;
    } cases[] = {
        {"no key", "", std::nullopt, {}, "ApplySettings", "", std::nullopt, PrefsTab::Saving, {}},
        {"spaces only", "  \t ", std::nullopt, {}, "ApplySettings", "  \t ", std::nullopt, PrefsTab::Saving, {}},
        {"stored", " sk-1 ", std::nullopt, {}, "ApplySettings", "", std::nullopt, PrefsTab::Saving,
         {{AiProvider::OpenAi, "sk-1"}}},
        {"store fails", "sk-1", KeyringResult("locked"), {}, "Nothing", "sk-1", "locked", PrefsTab::Ai,
         {{AiProvider::OpenAi, "sk-1"}}},
        {"provider changed during the store", "sk-1", std::nullopt,
         [](PrefsState& st) {
             st.edited.ai_provider = AiProvider::Anthropic;
             st.forget_provider_state();
         },
         "Nothing", "", std::nullopt, PrefsTab::Saving, {{AiProvider::OpenAi, "sk-1"}}},
        {"Restore with the same provider during the store", "sk-1", std::nullopt,
         [](PrefsState& st) { (void)st.restore_defaults(); }, "ApplySettings", "", std::nullopt, PrefsTab::Saving,
         {{AiProvider::OpenAi, "sk-1"}}},
    };
    for (auto& c : cases) {
        ScriptedStore store;
        store.answer = c.store_answer;
        PrefsState st(defaults(), PrefsTab::Saving, false, store.ports());
        st.api_key_input = c.typed;
        PrefsAction first = st.save_clicked();
        if (c.during) c.during(st);
        PrefsAction a = first.kind == PrefsActionKind::ApplySettings ? std::move(first) : st.poll_key_job();
        EXPECT_EQ(kind_of(a), c.action) << c.name;
        EXPECT_EQ(st.api_key_input, c.key_input) << c.name;
        EXPECT_EQ(st.keyring_error, c.error) << c.name;
        EXPECT_EQ(st.tab, c.tab) << c.name;
        EXPECT_EQ(store.calls, c.calls) << c.name;
        EXPECT_FALSE(st.keyring_job) << c.name;
        if (!c.calls.empty() && !c.error) {
            EXPECT_TRUE(st.key_changed) << c.name;
            EXPECT_EQ(st.key_status.provider, AiProvider::OpenAi) << c.name;
            auto* known = std::get_if<KeyStatus::Known>(&st.key_status.state);
            ASSERT_TRUE(known) << c.name;
            EXPECT_TRUE(known->stored) << c.name;
        }
    }
}

// The mend: Restore defaults switching the provider must not store the
// typed key under the new one.
TEST(PrefsSave, RestoreThatChangesTheProviderForgetsTheTypedKey) {
    ScriptedStore store;
    Settings live = defaults();
    live.ai_provider = AiProvider::Anthropic;
    PrefsState st(live, PrefsTab::Ai, false, store.ports());
    st.api_key_input = "sk-ant";
    st.keyring_error = "old failure";
    st.test_outcome = TestOutcome{false, "pong"};
    st.models_result = ModelListResult{AiProvider::Anthropic, std::vector<std::string>{"m"}};
    const PrefsAction a = st.restore_defaults();
    EXPECT_EQ(kind_of(a), "PreviewTheme");
    EXPECT_EQ(st.edited.ai_provider, AiProvider::OpenAi);
    EXPECT_EQ(st.api_key_input, "");
    EXPECT_FALSE(st.keyring_error);
    EXPECT_FALSE(st.test_outcome);
    EXPECT_FALSE(st.models_result);
    const PrefsAction saved = st.save_clicked();
    EXPECT_EQ(kind_of(saved), "ApplySettings");
    EXPECT_TRUE(store.calls.empty());

    // A key typed during a store: Restore to another provider, then the answer.
    PrefsState st2(live, PrefsTab::Ai, false, store.ports());
    st2.api_key_input = "sk-ant";
    (void)st2.save_clicked();
    (void)st2.restore_defaults();
    EXPECT_EQ(kind_of(st2.poll_key_job()), "Nothing");
    EXPECT_EQ(store.calls.back().first, AiProvider::Anthropic);
}

TEST(PrefsSave, RealThreadAnswerArrivesInALaterFrame) {
    ScriptedStore store;
    PrefsState st(defaults(), PrefsTab::Saving, false, store.ports(/*inline_threads=*/false));
    st.api_key_input = "sk-2";
    EXPECT_EQ(kind_of(st.save_clicked()), "Nothing");
    EXPECT_TRUE(st.keyring_job);
    EXPECT_EQ(kind_of(st.save_clicked()), "Nothing");  // disabled while the job runs
    PrefsAction a;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            a = st.poll_key_job();
            return !st.keyring_job;
        },
        10.0));
    EXPECT_EQ(kind_of(a), "ApplySettings");
    EXPECT_EQ(store.calls.size(), 1u);
}

TEST(PrefsSave, AWorkerWithoutAnswerAndAThreadThatCannotStart) {
    PrefsState st(defaults(), PrefsTab::Saving, false);
    auto [tx, rx] = make_channel<KeyringResult>();
    st.keyring_job = KeyringJob{std::move(rx), KeyringJobKind::Store, AiProvider::OpenAi};
    EXPECT_EQ(kind_of(st.poll_key_job()), "Nothing");
    EXPECT_TRUE(st.keyring_job);  // still running
    tx.reset();                   // ended without answering
    EXPECT_EQ(kind_of(st.poll_key_job()), "Nothing");
    EXPECT_EQ(st.keyring_error, tr("ai.error.unreadable"));
    EXPECT_EQ(st.tab, PrefsTab::Ai);

    PrefsPorts p;
    p.start_thread = [](core::ThreadRole, std::function<void()>) -> KeyringResult { return "Resource temporarily unavailable"; };
    PrefsState st2(defaults(), PrefsTab::Saving, false, p);
    st2.api_key_input = "sk";
    EXPECT_EQ(kind_of(st2.save_clicked()), "Nothing");
    EXPECT_EQ(st2.keyring_error, "Resource temporarily unavailable");
    EXPECT_EQ(st2.tab, PrefsTab::Ai);
    EXPECT_EQ(st2.api_key_input, "sk");
}

TEST(PrefsSave, DocumentationModeStoresNoKey) {
    ScriptedStore store;
    PrefsState st(defaults(), PrefsTab::Ai, true, store.ports());
    st.documentation_mode = true;
    st.api_key_input = "sk-doc";
    EXPECT_EQ(kind_of(st.save_clicked()), "ApplySettings");
    EXPECT_TRUE(store.calls.empty());
}

TEST(PrefsSave, LaunchAtLoginChangeAndHomeRelativeFolder) {
    const fs::path home = settings::home_dir().value();
    struct Case {
        bool before, after;
        AutostartChange want;
    } cases[] = {{false, false, AutostartChange::Unchanged}, {true, true, AutostartChange::Unchanged},
                 {false, true, AutostartChange::On}, {true, false, AutostartChange::Off}};
    for (const auto& c : cases) {
        PrefsState st(defaults(), PrefsTab::Saving, c.before);
        st.launch_at_login = c.after;
        PrefsAction a = st.save();
        ASSERT_EQ(kind_of(a), "ApplySettings");
        EXPECT_EQ(a.autostart, c.want);
        EXPECT_EQ(st.launch_at_login_saved, c.after);
        EXPECT_EQ(a.settings->output_dir, fs::path("/tmp/orvanta-prefs-test"));
    }
    struct Folder {
        std::string typed;
        std::optional<fs::path> home;
        fs::path want;
    } folders[] = {
        {"~", home, home},
        {"~/Shots", home, home / "Shots"},
        {"~/", home, home / ""},
        {"~user/Shots", home, "~user/Shots"},
        {"/srv/~/Shots", home, "/srv/~/Shots"},
        {"Shots/~", home, "Shots/~"},
        {"~/Shots", std::nullopt, "~/Shots"},
    };
    for (const auto& f : folders) EXPECT_EQ(prefs::expand_home(f.typed, f.home), f.want) << f.typed;
    PrefsState st(defaults(), PrefsTab::Saving, false);
    st.edited.output_dir = "~/Shots";
    PrefsAction a = st.save();
    EXPECT_EQ(a.settings->output_dir, home / "Shots");
    EXPECT_EQ(st.untouched.output_dir, home / "Shots");
}

TEST(PrefsEdits, RestoreDefaultsAndBackHome) {
    Settings live = defaults();
    live.theme = Theme::Light;
    live.next_number = 42;
    live.last_saved = "/tmp/last.png";
    live.last_region = geom::Rect32{1, 2, 3, 4};
    live.autostart_initialized = true;
    live.copy_to_clipboard = false;
    PrefsState st(live, PrefsTab::Shortcuts, false);
    st.capturing = 2;
    const PrefsAction a = st.restore_defaults();
    EXPECT_EQ(kind_of(a), "PreviewTheme");
    EXPECT_EQ(a.theme, Theme::Dark);
    EXPECT_EQ(st.edited.next_number, 42u);
    EXPECT_EQ(st.edited.last_saved, live.last_saved);
    EXPECT_EQ(st.edited.last_region, live.last_region);
    EXPECT_TRUE(st.edited.autostart_initialized);
    EXPECT_TRUE(st.edited.copy_to_clipboard);
    EXPECT_TRUE(st.launch_at_login);
    EXPECT_FALSE(st.capturing);

    st.api_key_input = "typed";
    const PrefsAction home = st.back_home();
    EXPECT_EQ(kind_of(home), "BackHome");
    EXPECT_EQ(st.edited, live);
    EXPECT_EQ(st.api_key_input, "");
}

TEST(PrefsEdits, OneActionPerFrameByPriority) {
    auto apply = [] {
        PrefsAction a;
        a.kind = PrefsActionKind::ApplySettings;
        a.settings = std::make_unique<Settings>(defaults());
        return a;
    };
    struct Case {
        std::function<std::array<PrefsAction, 4>()> make;
        std::string want;
    } cases[] = {
        {[&] { return std::array<PrefsAction, 4>{apply(), PrefsAction::back_home(), PrefsAction{}, PrefsAction::preview(Theme::Light)}; },
         "ApplySettings"},
        {[&] { return std::array<PrefsAction, 4>{PrefsAction::nothing(), apply(), PrefsAction::back_home(), PrefsAction{}}; },
         "ApplySettings"},
        {[&] { return std::array<PrefsAction, 4>{PrefsAction{}, PrefsAction::nothing(), PrefsAction::back_home(), PrefsAction::preview(Theme::Light)}; },
         "BackHome"},
        {[&] { return std::array<PrefsAction, 4>{PrefsAction{}, PrefsAction{}, PrefsAction{}, PrefsAction::preview(Theme::Light)}; }, "PreviewTheme"},
        {[&] { return std::array<PrefsAction, 4>{}; }, "Nothing"},
    };
    for (auto& c : cases) {
        auto candidates = c.make();
        EXPECT_EQ(kind_of(choose_action(candidates)), c.want);
    }
}

gui::KeyEvent press(K key, gui::Modifiers mods = {}) { return {key, true, false, mods}; }
gui::KeyEvent release(K key) { return {key, false, false, {}}; }
gui::KeyEvent repeat(K key) { return {key, true, true, {}}; }
constexpr gui::Modifiers kCtrl{false, true, false, false}, kShift{true, false, false, false},
    kAlt{false, false, true, false}, kCtrlShift{true, true, false, false}, kSuper{false, false, false, true};

TEST(PrefsKeyCapture, TakeKeyPress) {
    struct Case {
        const char* name;
        std::vector<gui::KeyEvent> keys;
        std::optional<std::size_t> used;
        std::string text;  // of the listening row afterwards
        bool listening;
        bool refused = false;  // the field says the key cannot be used
    } cases[] = {
        {"releases only", {release(K::A), release(K::PrintScreen)}, std::nullopt, "old", true},
        {"repeats skipped", {repeat(K::A)}, std::nullopt, "old", true},
        {"lone modifiers", {press(K::LeftCtrl, kCtrl), press(K::RightShift, kCtrlShift), press(K::LeftSuper, kSuper)},
         std::nullopt, "old", true},
        {"Ctrl alone, then A", {press(K::LeftCtrl, kCtrl), press(K::A, kCtrl)}, 1, "Ctrl + A", false},
        {"Ctrl Shift A", {press(K::A, kCtrlShift)}, 0, "Ctrl + Shift + A", false},
        {"Print Screen alone", {press(K::PrintScreen)}, 0, "PrintScreen", false},
        {"Alt and 5", {press(K::Num5, kAlt)}, 0, "Alt + 5", false},
        {"Super and F5", {press(K::F5, kSuper)}, 0, "Super + F5", false},
        {"Shift Escape cancels", {press(K::Escape, kShift)}, 0, "old", false},
        {"Ctrl Backspace clears", {press(K::Backspace, kCtrl)}, 0, "", false},
        {"refused then accepted in one frame", {press(K::Unknown), press(K::Grave, kCtrl)}, 1, "Ctrl + Backquote",
         false},
        {"a key no shortcut holds is refused out loud", {press(K::Unknown, kCtrl)}, std::nullopt, "old", true, true},
        {"a modifier after it keeps the refusal", {press(K::Unknown), press(K::LeftAlt, kAlt)}, std::nullopt, "old",
         true, true},
        {"keypad star", {press(K::KeypadMultiply)}, 0, "NumpadMultiply", false},
        {"keypad digit", {press(K::Keypad7, kCtrl)}, 0, "Ctrl + Numpad7", false},
        {"German sharp s", {press(K::SharpS, kCtrl)}, 0, "Ctrl + \u00df", false},
        {"the key left of Z on a German layout", {press(K::Less, kCtrl)}, 0, "Ctrl + IntlBackslash", false},
        {"the first deciding key wins", {press(K::Escape), press(K::A)}, 0, "old", false},
        {"brackets and equals", {press(K::LeftBracket, kShift)}, 0, "Shift + BracketLeft", false},
    };
    for (const auto& c : cases) {
        PrefsState st(defaults(), PrefsTab::Shortcuts, false);
        st.capturing = 3;
        st.edited.all_screens_hotkey = "old";
        EXPECT_EQ(st.take_key_press(c.keys), c.used) << c.name;
        EXPECT_EQ(st.edited.all_screens_hotkey, c.text) << c.name;
        EXPECT_EQ(st.capturing.has_value(), c.listening) << c.name;
        EXPECT_EQ(st.key_refused, c.refused) << c.name;
        EXPECT_EQ(st.edited.region_hotkey, "PrintScreen") << c.name;  // other rows untouched
    }
    // A slot above 4 stands for the last row.
    PrefsState st(defaults(), PrefsTab::Shortcuts, false);
    st.capturing = 9;
    EXPECT_EQ(st.take_key_press(std::vector{press(K::B)}), 0u);
    EXPECT_EQ(st.edited.last_region_hotkey, "B");
}

// No key is accepted by the field and then refused at Save; names the
// parser does not know keep the field listening.
TEST(PrefsKeyCapture, AcceptedKeysPassValidation) {
    int accepted = 0;
    for (int k = 0; k <= int(gui::kLastKey); ++k) {
        const auto key = static_cast<K>(k);
        if (prefs::is_modifier(key) || key == K::Escape || key == K::Backspace) {
            EXPECT_FALSE(prefs::key_name(key)) << k;
            continue;
        }
        for (const gui::Modifiers mods : {gui::Modifiers{}, gui::Modifiers{true, true, true, true}}) {
            PrefsState st(defaults(), PrefsTab::Shortcuts, false);
            st.edited = Settings{};
            for (auto field : kShortcutFields) st.edited.*field = "";
            st.capturing = 0;
            const auto used = st.take_key_press(std::vector{press(key, mods)});
            EXPECT_EQ(used.has_value(), !st.capturing) << k;
            if (!used) continue;
            ++accepted;
            EXPECT_EQ(st.validate_shortcuts(), std::nullopt) << st.edited.region_hotkey;
        }
    }
    EXPECT_GE(accepted, 180);
}

// Every name the field can write is one the shortcut parser takes, and it
// grabs the key that was pressed: keypad keys are not their main-row twins.
TEST(PrefsKeyCapture, EveryWrittenNameGrabsThePressedKey) {
    std::vector<std::pair<K, std::uint32_t>> pressed = {
        {K::Enter, XK_Return}, {K::KeypadEnter, XK_KP_Enter}, {K::Space, XK_space}, {K::Tab, XK_Tab},
        {K::Delete, XK_Delete}, {K::Insert, XK_Insert}, {K::Home, XK_Home}, {K::End, XK_End},
        {K::PageUp, XK_Page_Up}, {K::PageDown, XK_Page_Down}, {K::Left, XK_Left}, {K::Right, XK_Right},
        {K::Up, XK_Up}, {K::Down, XK_Down}, {K::PrintScreen, XK_Print}, {K::Pause, XK_Pause},
        {K::ScrollLock, XK_Scroll_Lock}, {K::NumLock, XK_Num_Lock}, {K::CapsLock, XK_Caps_Lock}, {K::Menu, XK_Menu},
        {K::Minus, XK_minus}, {K::Equals, XK_equal}, {K::LeftBracket, XK_bracketleft},
        {K::RightBracket, XK_bracketright}, {K::Backslash, XK_backslash}, {K::Semicolon, XK_semicolon},
        {K::Apostrophe, XK_apostrophe}, {K::Grave, XK_grave}, {K::Comma, XK_comma}, {K::Period, XK_period},
        {K::Slash, XK_slash}, {K::KeypadPlus, XK_KP_Add}, {K::KeypadMinus, XK_KP_Subtract},
        {K::KeypadDivide, XK_KP_Divide}, {K::Plus, XK_plus}, {K::KeypadMultiply, XK_KP_Multiply},
        {K::KeypadPeriod, XK_KP_Decimal}, {K::Hash, XK_numbersign}, {K::Less, XK_less}, {K::SharpS, XK_ssharp},
        {K::ADiaeresis, XK_adiaeresis}, {K::ODiaeresis, XK_odiaeresis}, {K::UDiaeresis, XK_udiaeresis},
    };
    for (int i = 0; i < 10; ++i) pressed.emplace_back(K(int(K::Keypad0) + i), XK_KP_0 + i);
    for (int i = 0; i < 26; ++i) pressed.emplace_back(K(int(K::A) + i), XK_a + i);
    for (int i = 0; i < 10; ++i) pressed.emplace_back(K(int(K::Num0) + i), XK_0 + i);
    for (int i = 0; i < 24; ++i) pressed.emplace_back(K(int(K::F1) + i), XK_F1 + i);
    std::size_t named = 0;
    for (int k = 0; k <= int(gui::kLastKey); ++k) {
        const auto name = prefs::key_name(K(k));
        if (!name) continue;
        ++named;
        const auto it = std::find_if(pressed.begin(), pressed.end(), [&](const auto& p) { return p.first == K(k); });
        ASSERT_NE(it, pressed.end()) << *name << ": a name written for a key this table does not know";
        const std::string text = prefs::shortcut_text(kCtrlShift, *name);
        const auto shortcut = hotkeys::normalize(text);
        ASSERT_TRUE(shortcut) << text;
        EXPECT_EQ(shortcut->modifiers, hotkeys::kControl | hotkeys::kShift) << text;
        const hotkeys::detail::KeyCodeInfo& code = hotkeys::detail::key_codes()[(shortcut->id & 0xffff) - 1];
        EXPECT_EQ(code.keysym, it->second) << text;
    }
    // The keypad's keys grab their NumLock-off symbols too.
    EXPECT_EQ(hotkeys::detail::key_codes()[(hotkeys::normalize("Numpad1")->id & 0xffff) - 1].twin, XK_KP_End);
    EXPECT_EQ(hotkeys::detail::key_codes()[(hotkeys::normalize("NumpadDecimal")->id & 0xffff) - 1].twin, XK_KP_Delete);
    EXPECT_EQ(named, pressed.size());
}

TEST(PrefsSaving, ExampleName) {
    const LocalDateTime t = LocalDateTime::from_unix_ms(0);
    const auto f = t.fields();
    char date[16];
    std::snprintf(date, sizeof date, "%04d", f.year);
    struct Case {
        std::string pattern;
        OutputFormat format;
        std::uint32_t next;
        std::string want;
    } cases[] = {
        {"${NUM}-x", OutputFormat::Png, 7, "000007-x.png"},
        {"", OutputFormat::Tiff, 1, "capture.tiff"},
        {"${title}", OutputFormat::Jpg, 1, tr("prefs.example_title") + ".jpg"},
        {"${YYYY}", OutputFormat::Gif, 1, std::string(date) + ".gif"},
        {"${title}-${NUM}", OutputFormat::Bmp, 1234567, tr("prefs.example_title") + "-1234567.bmp"},
    };
    for (const auto& c : cases) {
        PrefsState st(defaults(), PrefsTab::Saving, false);
        st.edited.filename_pattern = c.pattern;
        st.edited.format = c.format;
        st.edited.next_number = c.next;
        for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(st.example_name(t), c.want) << c.pattern;
        EXPECT_EQ(st.edited.next_number, c.next) << c.pattern;
    }
}

TEST(PrefsSaving, LanguageCodesTheComboShows) {
    struct Case {
        const char* code;
        std::string_view shown;
    } cases[] = {{" FR ", "Français"}, {"zh-hant", "繁體中文"}, {"xx", "English"}, {"", "English"}, {"ja", "日本語"}};
    for (const auto& c : cases) EXPECT_EQ(i18n::LANGUAGES[i18n::language_index(c.code)].native_name, c.shown) << c.code;
}

TEST(PrefsSaving, BrowseRunsBesideTheUiThread) {
    using FolderAnswer = Result<std::optional<fs::path>>;
    struct Case {
        const char* name;
        std::function<FolderAnswer()> answer;
        fs::path want;
    } cases[] = {
        {"chosen", [] { return FolderAnswer(std::optional<fs::path>("/srv/my shots")); }, "/srv/my shots"},
        {"cancelled", [] { return FolderAnswer(std::optional<fs::path>{}); }, "/tmp/orvanta-prefs-test"},
        {"failed", [] { return FolderAnswer(make_error("", "no chooser")); }, "/tmp/orvanta-prefs-test"},
    };
    for (const auto& c : cases) {
        std::vector<fs::path> starts;
        std::vector<std::function<void()>> held;  // threads not run yet
        PrefsPorts p;
        p.choose_folder = [&](const fs::path& start) {
            starts.push_back(start);
            return c.answer();
        };
        p.start_thread = [&](core::ThreadRole, std::function<void()> body) -> KeyringResult {
            held.push_back(std::move(body));
            return std::nullopt;
        };
        PrefsState st(defaults(), PrefsTab::Saving, false, p);
        st.browse_clicked();
        st.browse_clicked();  // disabled while the chooser is open
        ASSERT_EQ(held.size(), 1u) << c.name;
        st.poll_folder_job();  // frames go on meanwhile
        EXPECT_TRUE(st.folder_job) << c.name;
        held[0]();
        st.poll_folder_job();
        EXPECT_FALSE(st.folder_job) << c.name;
        EXPECT_EQ(st.edited.output_dir, c.want) << c.name;
        EXPECT_EQ(starts, std::vector<fs::path>{"/tmp/orvanta-prefs-test"}) << c.name;
    }
    // A late answer after the screen is gone finds its channel closed.
    std::function<void()> late;
    PrefsPorts p;
    p.choose_folder = [](const fs::path&) { return FolderAnswer(std::optional<fs::path>("/late")); };
    p.start_thread = [&](core::ThreadRole, std::function<void()> body) -> KeyringResult {
        late = std::move(body);
        return std::nullopt;
    };
    {
        PrefsState st(defaults(), PrefsTab::Saving, false, p);
        st.browse_clicked();
    }
    late();  // no crash, nothing to land in
}

TEST(PrefsJobs, UpdateCheckAnswers) {
    struct Case {
        const char* name;
        std::function<void(Sender<UpdateCheckResult>&)> worker;
        std::size_t state;  // index in UpdateStatus::state
    } cases[] = {
        {"a release", [](Sender<UpdateCheckResult>& tx) { (void)tx.send(Release{"0.5.0", true, std::nullopt}); }, 2},
        {"a failure", [](Sender<UpdateCheckResult>& tx) { (void)tx.send(UpdateError{UpdateError::Kind::NotPublished, 404, ""}); }, 1},
        {"no answer", [](Sender<UpdateCheckResult>&) {}, 1},
    };
    for (const auto& c : cases) {
        PrefsState st(defaults(), PrefsTab::About, false);
        auto [tx, rx] = make_channel<UpdateCheckResult>();
        st.update_job = std::move(rx);
        st.poll_update_job();
        EXPECT_TRUE(st.update_job) << c.name;  // still running
        EXPECT_EQ(st.update_status.state.index(), 0u) << c.name;
        c.worker(tx);
        tx.reset();
        st.poll_update_job();
        EXPECT_FALSE(st.update_job) << c.name;
        EXPECT_EQ(st.update_status.state.index(), c.state) << c.name;
    }
}

// The About tab's button only asks; the frame's logic starts the check once,
// on the update role's thread, and a refused start is a failed check.
TEST(PrefsJobs, UpdateCheckStartsOnTheUpdateThread) {
    std::vector<core::ThreadRole> roles;
    KeyringResult refusal;
    PrefsPorts p;
    p.start_thread = [&](core::ThreadRole role, std::function<void()>) -> KeyringResult {
        roles.push_back(role);
        return refusal;
    };
    PrefsState st(defaults(), PrefsTab::About, false, p);
    st.start_update_check();
    EXPECT_TRUE(roles.empty());  // not asked
    st.update_check_asked = true;
    st.start_update_check();
    st.update_check_asked = true;  // asked again while it runs
    st.start_update_check();
    EXPECT_EQ(roles, std::vector<core::ThreadRole>{core::ThreadRole::Update});
    EXPECT_TRUE(st.update_job);
    EXPECT_FALSE(st.update_check_asked);

    refusal = "Resource temporarily unavailable";
    PrefsState refused(defaults(), PrefsTab::About, false, p);
    refused.update_check_asked = true;
    refused.start_update_check();
    EXPECT_FALSE(refused.update_job);
    EXPECT_EQ(refused.update_status.state.index(), 1u);  // CheckFailed
}

// [SECTION] The App's hand-off ------------------------------------------------------

struct AppHarness {
    TempHome home;
    std::vector<gui::ViewportCommand> sent;
    std::unique_ptr<App> app;
    ScriptedStore store;

    AppHarness() {
        AppParts parts;
        parts.settings = defaults();
        parts.ports.send = [this](gui::ViewportCommand c) { sent.push_back(std::move(c)); };
        parts.ports.info = [] { return gui::ViewportInfo{}; };
        parts.ports.time = [] { return 100.0; };
        app = std::make_unique<App>(std::move(parts));
        app->prefs_ports = [this] { return store.ports(); };
    }
    ~AppHarness() {
        app->clipboard_link->close_and_join();
        i18n::set_current_language(0);
    }
    PrefsState& prefs() { return *app->screen.prefs; }
    // Save pressed on the open screen, applied as the frame pass would.
    void save() {
        PrefsAction a = prefs().save_clicked();
        if (a.kind != PrefsActionKind::ApplySettings) a = prefs().poll_key_job();
        app->apply_prefs_action(std::move(a));
    }
    int titles() const {
        int n = 0;
        for (const auto& c : sent) n += c.kind == gui::CommandKind::Title;
        return n;
    }
};

TEST(PrefsApply, KeptFieldsConsentAndLanguage) {
    struct Case {
        const char* name;
        bool consent;
        AiProvider provider;
        std::string address;
        std::string language;
        bool consent_after;
        int titles;
    } cases[] = {
        {"nothing changed", true, AiProvider::OpenAi, ORVANTA_AI_DEFAULT_URL, "en", true, 0},
        {"blanks around the address", true, AiProvider::OpenAi, "  " ORVANTA_AI_DEFAULT_URL "\t", " EN ", true, 0},
        {"another address", true, AiProvider::OpenAi, ORVANTA_AI_DEFAULT_URL "/x", "en", false, 0},
        {"another provider", true, AiProvider::Mistral, ORVANTA_AI_DEFAULT_URL, "en", false, 0},
        {"no consent before", false, AiProvider::OpenAi, ORVANTA_AI_DEFAULT_URL, "en", false, 0},
        {"another language", true, AiProvider::OpenAi, ORVANTA_AI_DEFAULT_URL, "fr", true, 1},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.app->settings.ai_consent = c.consent;
        h.app->open_preferences(PrefsTab::Saving);
        // A capture during the visit: the live record moves on.
        h.app->settings.next_number = 9;
        h.app->settings.last_saved = "/tmp/during.png";
        h.app->settings.last_region = geom::Rect32{5, 6, 7, 8};
        h.app->settings.update_ignored_version = "9.9";
        auto& e = h.prefs().edited;
        e.next_number = 1000;
        e.last_saved = "/tmp/edited.png";
        e.last_region.reset();
        e.update_ignored_version.reset();
        e.ai_consent = !c.consent;  // never used
        e.ai_provider = c.provider;
        e.ai_base_url = c.address;
        e.language = c.language;
        e.copy_to_clipboard = false;
        h.save();
        const Settings& live = h.app->settings;
        EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home) << c.name;
        EXPECT_FALSE(live.copy_to_clipboard) << c.name;
        EXPECT_EQ(live.next_number, 9u) << c.name;
        EXPECT_EQ(live.last_saved, fs::path("/tmp/during.png")) << c.name;
        EXPECT_EQ(live.last_region, (geom::Rect32{5, 6, 7, 8})) << c.name;
        EXPECT_EQ(live.update_ignored_version, "9.9") << c.name;
        EXPECT_EQ(live.ai_consent, c.consent_after) << c.name;
        EXPECT_EQ(h.titles(), c.titles) << c.name;
        EXPECT_EQ(h.app->ai.state, AiState::Unknown) << c.name;
        EXPECT_EQ(h.app->notice, tr("app.prefs_saved")) << c.name;
        EXPECT_EQ(h.app->saved_settings, live) << c.name;
        EXPECT_EQ(read_bytes(*Settings::path()), settings::to_json_text(live)) << c.name;
    }
}

TEST(PrefsApply, AutostartAndAnUnwritableSettingsFile) {
    AppHarness h;
    const fs::path entry = h.home.config / "autostart" / "orvanta.desktop";
    h.app->open_preferences(PrefsTab::Saving);
    EXPECT_EQ(h.app->autostart_state, AutostartState::Off);
    EXPECT_FALSE(h.prefs().launch_at_login);
    h.prefs().launch_at_login = true;
    h.save();
    EXPECT_EQ(h.app->autostart_state, AutostartState::On);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(h.app->notice, tr("app.prefs_saved"));

    // A file in place of the folder: the failure is told and the box is
    // unticked at the next visit.
    fs::remove_all(entry.parent_path());
    write_bytes(entry.parent_path(), "a file");
    h.app->autostart_state = AutostartState::Off;
    h.app->open_preferences(PrefsTab::Saving);
    h.prefs().launch_at_login = true;
    h.save();
    EXPECT_EQ(h.app->notice, tr("app.autostart_not_written"));
    EXPECT_EQ(h.app->autostart_state, AutostartState::NotKnown);
    h.app->open_preferences(PrefsTab::Saving);
    EXPECT_FALSE(h.prefs().launch_at_login);
    EXPECT_EQ(h.app->autostart_state, AutostartState::Off);

    // settings.json cannot be written: applied all the same, told, and the
    // last-written copy stays the old one.
    const Settings before = h.app->saved_settings;
    const fs::path dir = Settings::path()->parent_path();
    fs::remove_all(dir);
    write_bytes(dir, "a file");
    h.prefs().edited.capture_mouse = !h.prefs().edited.capture_mouse;
    h.save();
    EXPECT_EQ(h.app->notice, tr("app.prefs_not_written"));
    EXPECT_NE(h.app->settings.capture_mouse, before.capture_mouse);
}

TEST(PrefsApply, DocumentationModeTouchesNoEntryNoFileNoKeyring) {
    AppHarness h;
    h.app->documentation.picture_path = h.home.root / "shot.png";
    const fs::path entry = h.home.config / "autostart" / "orvanta.desktop";
    write_bytes(entry, "[Desktop Entry]\n");
    h.app->open_preferences(PrefsTab::Saving);
    EXPECT_TRUE(h.prefs().launch_at_login);
    h.prefs().launch_at_login = false;
    h.prefs().api_key_input = "sk";
    h.save();
    EXPECT_EQ(h.app->notice, tr("app.prefs_saved"));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(*Settings::path()));
    EXPECT_TRUE(h.store.calls.empty());
}

TEST(PrefsApply, BackHomeHandsARunningKeyJobToTheShell) {
    AppHarness h;
    // The checks wait for the key until the test has looked: a quick answer
    // would otherwise take the place of Unknown within handle_events.
    std::promise<void> looked;
    h.app->ai.keys = [key = looked.get_future().share()](AiProvider) -> ai::KeyLookup {
        key.wait();
        return std::optional<std::string>("sk-stored");
    };
    h.app->settings.theme = Theme::Light;
    h.app->open_preferences(PrefsTab::Ai);
    auto [tx, rx] = make_channel<KeyringResult>();
    h.prefs().keyring_job = KeyringJob{std::move(rx), KeyringJobKind::Store, AiProvider::OpenAi};
    h.prefs().edited.copy_to_clipboard = false;
    h.app->ai.state = AiState::Usable;
    h.app->apply_prefs_action(h.prefs().back_home());
    EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
    EXPECT_TRUE(h.app->settings.copy_to_clipboard);
    ASSERT_TRUE(h.app->ai.keyring_answer);
    EXPECT_EQ(h.app->ai.state, AiState::Unknown);
    (void)tx.send(std::nullopt);
    h.app->ai.state = AiState::Usable;
    const auto generation = h.app->ai.check_generation;
    h.app->handle_events();
    EXPECT_FALSE(h.app->ai.keyring_answer);
    EXPECT_EQ(h.app->ai.state, AiState::Unknown);
    EXPECT_EQ(h.app->ai.check_generation, generation + 1);
    looked.set_value();
}

TEST(PrefsApply, OpeningCountsScreensAndProbesAutostartOnce) {
    AppHarness h;
    const auto before = h.app->screen_generation;
    h.app->open_preferences(PrefsTab::Appearance);
    EXPECT_EQ(h.app->screen_generation, before + 1);
    EXPECT_EQ(h.prefs().tab, PrefsTab::Appearance);
    EXPECT_EQ(h.app->autostart_state, AutostartState::Off);
    // Made outside meanwhile: the state read once stands.
    write_bytes(h.home.config / "autostart" / "orvanta.desktop", "[Desktop Entry]\n");
    h.app->open_preferences(PrefsTab::Shortcuts);
    EXPECT_EQ(h.app->autostart_state, AutostartState::Off);
    EXPECT_EQ(h.app->screen_generation, before + 2);
}

}  // namespace
