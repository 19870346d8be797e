// Global shortcuts against a real X server: grabs fire on xdotool key
// presses, a combination held by another client is reported and the others
// still work, and the per-frame pass re-registers and writes settings.json.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#define XK_MISCELLANY
#include <X11/keysym.h>

#include <cstdlib>

#include "app/app_shared.h"
#include "hotkeys/hotkeys.h"
#include "i18n/i18n.h"
#include "support/held_key.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

using testsupport::XSession;

// One X server for the whole file; each test makes its own manager.
class Grab : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_x = new XSession();
        if (s_x->ok()) setenv("DISPLAY", s_x->display().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete s_x;
        s_x = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_x->ok()) << s_x->error();
        auto [tx, rx] = make_channel<CaptureRequest>();
        m_captures = std::move(rx);
        m_shared = std::make_shared<AppShared>();
        m_shared->capture_sender = std::move(tx);
        m_live = Settings::make_default();
        m_written = m_live;
        i18n::set_current_language(0);
    }
    void TearDown() override { i18n::set_current_language(0); }

    void start_manager() {
        m_reg.manager = hotkeys::start_manager(m_shared, m_reg.table, false);
        ASSERT_TRUE(m_reg.manager);
    }
    void sync() {
        capture::publish_capture_options(*m_shared, m_live.capture_delay_ms, m_live.last_region);
        hotkeys::register_when_changed(m_reg, m_live);
    }

    // The capture mode the key press sent, none when nothing came.
    std::optional<std::uint8_t> press(const std::string& keys, double wait_s = 1.5) {
        EXPECT_EQ(s_x->run({"xdotool", "key", keys}).status, 0);
        auto request = m_captures.recv_for(std::chrono::milliseconds(int(wait_s * 1000)));
        if (!request) return std::nullopt;
        return code_of(std::get<CommandPayload>(*request).command);
    }

    static XSession* s_x;
    std::shared_ptr<AppShared> m_shared;
    Receiver<CaptureRequest> m_captures;
    hotkeys::Registry m_reg;
    Settings m_live, m_written;
    settings::SaveRetry m_retry;
};
XSession* Grab::s_x = nullptr;

struct DefaultKey {
    const char* xdotool;
    CaptureMode mode;
};
constexpr DefaultKey kDefaults[] = {
    {"Print", CaptureMode::Region},
    {"alt+Print", CaptureMode::WindowPick},
    {"ctrl+Print", CaptureMode::ScreenPick},
    {"ctrl+shift+Print", CaptureMode::AllScreens},
    {"shift+Print", CaptureMode::LastRegion},
};

TEST_F(Grab, AllFiveDefaultsFireTheirModeOnce) {
    start_manager();
    sync();
    EXPECT_TRUE(m_reg.problems.empty()) << m_reg.problems.front();
    EXPECT_EQ(m_reg.registered.size(), 5u);
    for (const DefaultKey& k : kDefaults) EXPECT_EQ(press(k.xdotool), std::uint8_t(k.mode)) << k.xdotool;
    // With NumLock and CapsLock on, the lock variants are grabbed too.
    s_x->run({"xdotool", "key", "Num_Lock", "Caps_Lock"});
    EXPECT_EQ(press("ctrl+shift+Print"), std::uint8_t(CaptureMode::AllScreens));
    s_x->run({"xdotool", "key", "Num_Lock", "Caps_Lock"});
    // Press and release sent exactly one request each; unbound keys nothing.
    EXPECT_EQ(press("super+Print", 0.3), std::nullopt);
    EXPECT_EQ(press("ctrl+alt+Print", 0.3), std::nullopt);
}

// On a German layout the keys of its own and the keypad's register and
// fire; a keypad key does so with NumLock on (KP_1) and off (KP_End).
TEST_F(Grab, GermanLayoutKeysAndTheKeypadFire) {
    ASSERT_EQ(s_x->run({"setxkbmap", "de"}).status, 0);
    struct UsAgain {
        ~UsAgain() { s_x->run({"setxkbmap", "us"}); }
    } us_again;
    start_manager();
    const struct {
        const char* text;
        std::vector<std::string> presses;
    } cases[] = {
        {"Ctrl + \u00df", {"ctrl+ssharp"}},
        {"Ctrl + \u00c4", {"ctrl+adiaeresis"}},
        {"Ctrl + #", {"ctrl+numbersign"}},
        {"Ctrl + IntlBackslash", {"ctrl+less"}},
        {"Numpad1", {"KP_1", "KP_End"}},
        {"Ctrl + NumpadDecimal", {"ctrl+KP_Separator", "ctrl+KP_Delete"}},
        {"NumpadMultiply", {"KP_Multiply"}},
    };
    for (const auto& c : cases) {
        m_live.region_hotkey = c.text;
        sync();
        EXPECT_TRUE(m_reg.problems.empty()) << c.text << ": " << m_reg.problems.front();
        for (const std::string& keys : c.presses) EXPECT_EQ(press(keys), std::uint8_t(CaptureMode::Region)) << keys;
    }
}

TEST_F(Grab, CombinationHeldByAnotherClientIsReportedAndTheRestWork) {
    // A tiny client grabs Ctrl+Print first.
    testsupport::HeldKey other(s_x->display(), XCB_MOD_MASK_CONTROL);
    ASSERT_TRUE(other.ok()) << other.error();

    start_manager();
    sync();
    ASSERT_EQ(m_reg.problems.size(), 1u);
    EXPECT_EQ(m_reg.problems[0], "Screen: “Ctrl + PrintScreen” is already used by another program.");
    EXPECT_EQ(m_reg.registered.size(), 4u);
    for (const DefaultKey& k : kDefaults)
        if (k.mode != CaptureMode::ScreenPick) {
            EXPECT_EQ(press(k.xdotool), std::uint8_t(k.mode)) << k.xdotool;
        }
    EXPECT_EQ(press("ctrl+Print", 0.3), std::nullopt);  // goes to the other client

    // Once the other client lets go, a changed setting registers all five.
    other.let_go();
    m_live.screen_hotkey = "Ctrl+PrintScreen";
    sync();
    EXPECT_TRUE(m_reg.problems.empty());
    EXPECT_EQ(press("ctrl+Print"), std::uint8_t(CaptureMode::ScreenPick));
}

TEST_F(Grab, ProblemsDisablingAndLanguage) {
    start_manager();
    m_live.window_hotkey = "Ctrl+Foo";
    m_live.screen_hotkey = "  ";
    m_live.all_screens_hotkey = "shift + printscreen";
    m_live.last_region_hotkey = "Shift+PrintScreen";
    sync();
    const std::vector<std::string> want = {
        "Window: “Ctrl+Foo” is not a valid shortcut.",
        "Last region: “Shift+PrintScreen” is already used by “All screens”.",
    };
    EXPECT_EQ(m_reg.problems, want);
    EXPECT_EQ(press("shift+Print"), std::uint8_t(CaptureMode::AllScreens));

    // Only the language changed: the problems come back in German.
    m_live.language = "de";
    i18n::set_current_language(i18n::language_index("de"));
    sync();
    ASSERT_EQ(m_reg.problems.size(), 2u);
    EXPECT_EQ(m_reg.problems[0], i18n::tr_args("hotkeys.problem.invalid", {i18n::tr("hotkeys.mode.window"), "Ctrl+Foo"}));
    EXPECT_NE(m_reg.problems[0], want[0]);

    // Switched off: nothing grabbed, no problem, the map is empty.
    m_live.hotkeys_enabled = false;
    sync();
    EXPECT_TRUE(m_reg.problems.empty());
    EXPECT_TRUE(m_reg.registered.empty());
    EXPECT_TRUE(m_reg.table->modes.empty());
    EXPECT_EQ(press("Print", 0.3), std::nullopt);

    // A press whose row was removed meanwhile does nothing.
    m_live.hotkeys_enabled = true;
    sync();
    const auto region_id = hotkeys::normalize("PrintScreen")->id;
    m_live.region_hotkey = "";
    sync();
    hotkeys::handle_event(*m_shared, *m_reg.table, {region_id, true});
    EXPECT_EQ(m_captures.try_recv(), std::nullopt);
}

TEST_F(Grab, WithoutManagerTheOneProblemIsUnavailable) {
    for (bool enabled : {true, false}) {
        m_live.hotkeys_enabled = enabled;
        m_reg.applied.reset();
        sync();
        EXPECT_EQ(m_reg.problems, std::vector<std::string>{"Global shortcuts are not available on this system."});
    }
    EXPECT_EQ(hotkeys::start_manager(m_shared, m_reg.table, true), nullptr);  // Wayland: no manager at all
}

TEST_F(Grab, SettingsAreWrittenOnlyWhenAllowedAndChanged) {
    TempHome home;
    setenv("HOME", home.root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.config.c_str(), 1);
    const auto file = *Settings::path();
    m_live.capture_delay_ms = 250;
    m_live.last_region = geom::Rect32{1, 2, 30, 40};

    sync();  // the frames where the App holds the write back
    sync();
    EXPECT_FALSE(std::filesystem::exists(file));
    // The capture options are published every frame all the same.
    EXPECT_EQ(m_shared->capture_delay_ms.load(), 250u);
    EXPECT_EQ(m_shared->last_region, (geom::Rect32{1, 2, 30, 40}));

    sync();
    settings::save_when_changed(m_live, m_written, m_retry);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(m_written, m_live);
    EXPECT_EQ(Settings::load().capture_delay_ms, 250u);

    // Unchanged settings are not written again.
    std::filesystem::remove(file);
    sync();
    settings::save_when_changed(m_live, m_written, m_retry);
    EXPECT_FALSE(std::filesystem::exists(file));
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
