// End to end with the real program on a private X server with a window
// manager, a fresh home and the default shortcuts grabbed: the preferences
// opened from the home window and driven by real clicks and keys (xdotool).
// What the screen shows is read back from pictures of the window (counting
// pixels of the error colour, OCR of the home status line); what Save did
// from settings.json, the window title, the capture files and the
// autostart entry.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fstream>
#include <iterator>

#include "output/image_codec.h"
#include "support/glyph_reference.h"
#include "support/gui_app.h"

#include "support/held_key.h"
#include "support/prefs_driver.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

constexpr int kJapaneseY = 369;  // the 15th entry of the open language list (all 29 show)

class PrefsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << x.error(); }
    std::vector<fs::path> pictures(const fs::path& dir) { return files_with_extension(dir, ".png"); }

    XSession x;
    PrefsDriver d{x};
};

// While a field listens the global grabs are let go: Alt+Print reaches the
// field instead of starting a window pick. Then the saved shortcuts are
// the ones grabbed.
TEST_F(PrefsE2E, ShortcutCaptureAndSave) {
    x.start({"xmessage", "-buttons", "", "-geometry", "+1300+700", "a window to pick"});
    const auto other = x.wait_window("xmessage", 20.0);
    ASSERT_TRUE(other);
    ASSERT_TRUE(d.start()) << d.error();

    ASSERT_EQ(d.red_pixels(shortcut_field(0)), 0);
    ASSERT_TRUE(d.click_in(shortcut_field(0)));
    const int before = d.jobs();
    // Listening, then the key: the row reads "Alt + Print Screen", the
    // same as the window row, so both are marked and the footer says so.
    ASSERT_TRUE(d.keys_until("alt+Print", [&] { return d.red_pixels(shortcut_field(0)) > 40; })) << d.app().stderr_text();
    EXPECT_GT(d.red_pixels(shortcut_field(1)), 40);
    EXPECT_GT(d.red_pixels(kFooterProblem), 40);
    EXPECT_EQ(d.jobs(), before) << "the grab took the key";
    EXPECT_TRUE(x.find_windows("Orvanta zone 0").empty());

    ASSERT_TRUE(d.click_in(shortcut_field(1)));
    ASSERT_TRUE(d.keys_until("ctrl+shift+w", [&] { return d.red_pixels(shortcut_field(1)) == 0; })) << d.app().stderr_text();
    EXPECT_EQ(d.red_pixels(kFooterProblem), 0);
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY));
    ASSERT_TRUE(d.back_home()) << d.app().stderr_text();
    EXPECT_TRUE(d.saved_as("region_hotkey", "Alt + PrintScreen")) << d.json("region_hotkey");
    EXPECT_TRUE(d.saved_as("window_hotkey", "Ctrl + Shift + W")) << d.json("window_hotkey");

    // Print is no shortcut any more: the next job is Alt+Print's region cover.
    const int jobs_before = d.jobs();
    x.run({"xdotool", "key", "Print"});
    ASSERT_TRUE(wait_until([&] {
        x.run({"xdotool", "key", "alt+Print"});
        return wait_until([&] { return d.jobs() > jobs_before; }, 3.0);
    }, 20.0)) << d.app().stderr_text();
    auto cover = x.wait_window("Orvanta zone 0", 20.0);
    ASSERT_TRUE(cover) << d.app().stderr_text();
    EXPECT_EQ(d.jobs(), jobs_before + 1);
    const fs::path out = x.home() / "Pictures" / "Orvanta";
    ASSERT_TRUE(testsupport::drag_on_cover(x, d.app(), 100, 100, 399, 299)) << d.app().stderr_text();
    ASSERT_TRUE(x.key(*cover, "Return"));
    ASSERT_TRUE(wait_until([&] { return pictures(out).size() == 1; }, 20.0)) << d.app().stderr_text();
    EXPECT_EQ(x.output({"identify", "-format", "%wx%h", pictures(out)[0].string()}), "300x200");
    ASSERT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 20.0));

    // Ctrl+Shift+W: a window pick; a click on the other window saves it.
    const int picks_before = d.jobs();
    ASSERT_TRUE(wait_until([&] {
        x.run({"xdotool", "key", "ctrl+shift+w"});
        return wait_until([&] { return d.jobs() > picks_before; }, 3.0);
    }, 20.0)) << d.app().stderr_text();
    ASSERT_TRUE(x.wait_window("Orvanta zone 0", 20.0));
    const auto g = x.geometry(*other);
    ASSERT_TRUE(g);
    ASSERT_TRUE(click_on_cover(x, d.app(), g->x + g->width / 2, g->y + g->height / 2)) << d.app().stderr_text();
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 20.0)) << d.app().stderr_text();
    ASSERT_TRUE(wait_until([&] { return pictures(out).size() == 2; }, 20.0)) << d.app().stderr_text();
}

// On a German layout the field takes the layout's own keys and the keypad
// (NumLock off), and says so when a key cannot be used; the saved keypad
// shortcut then fires with NumLock on as well.
TEST_F(PrefsE2E, GermanKeysAndTheKeypadAreTakenOrRefusedOutLoud) {
    ASSERT_EQ(x.run({"setxkbmap", "de"}).status, 0);
    ASSERT_TRUE(d.start()) << d.error();
    ASSERT_TRUE(d.click_in(shortcut_field(0))) << d.error();
    ASSERT_EQ(d.red_pixels(shortcut_field(0)), 0);
    ASSERT_TRUE(d.hold_keys("dead_acute")) << d.error();
    EXPECT_TRUE(wait_until([&] { return d.red_pixels(shortcut_field(0)) > 40; }, 10.0)) << "the field stays silent";
    const struct {
        const char* keys;
        const char* field;
        const char* text;
    } rows[] = {
        {"KP_End", "region_hotkey", "Numpad1"},
        {"ctrl+ssharp", "window_hotkey", "Ctrl + \u00df"},
        {"ctrl+adiaeresis", "screen_hotkey", "Ctrl + \u00c4"},
        {"ctrl+numbersign", "all_screens_hotkey", "Ctrl + #"},
        {"ctrl+less", "last_region_hotkey", "Ctrl + IntlBackslash"},
    };
    for (int i = 0; i < 5; ++i) {
        if (i) ASSERT_TRUE(d.click_in(shortcut_field(i))) << d.error();
        ASSERT_TRUE(d.hold_keys(rows[i].keys)) << d.error();
    }
    EXPECT_EQ(d.red_pixels(shortcut_field(0)), 0) << "the refusal outlived the key taken";
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY));
    ASSERT_TRUE(d.back_home()) << d.app().stderr_text();
    for (const auto& r : rows) EXPECT_TRUE(d.saved_as(r.field, r.text)) << r.field << ": " << d.json(r.field);

    const int before = d.jobs();
    ASSERT_TRUE(wait_until([&] {
        x.run({"xdotool", "key", "KP_1"});
        return wait_until([&] { return d.jobs() > before; }, 3.0);
    }, 20.0)) << d.app().stderr_text();
    const auto cover = x.wait_window("Orvanta zone 0", 20.0);
    ASSERT_TRUE(cover) << d.app().stderr_text();
    ASSERT_TRUE(x.key(*cover, "Escape"));
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 20.0));
}

// The home window only counts a shortcut another program holds; the
// Shortcuts tab names it, under the rows.
TEST_F(PrefsE2E, ShortcutHeldByAnotherProgramIsNamedOnItsTab) {
    constexpr Rect kUnderTheRows{224, 342, 700, 34};
    HeldKey other(x.display(), XCB_MOD_MASK_CONTROL);
    ASSERT_TRUE(other.ok()) << other.error();

    ASSERT_TRUE(d.start()) << d.error();
    EXPECT_GT(d.red_pixels(kUnderTheRows), 40) << "the problem is not shown under the rows";
    EXPECT_EQ(d.red_pixels(shortcut_field(2)), 0);
}

// A home-relative folder typed on the Saving tab is stored absolute, and
// the next capture lands there under the new template.
TEST_F(PrefsE2E, HomeRelativeFolderAndTemplate) {
    ASSERT_TRUE(d.start()) << d.error();
    ASSERT_TRUE(d.click_at(105, tab_y(1)));
    ASSERT_TRUE(d.click_in(kFolderField));
    ASSERT_TRUE(d.hold_keys("ctrl+a"));
    ASSERT_TRUE(x.type(d.window(), "~/Shots"));
    ASSERT_TRUE(d.click_in(kTemplateField));
    ASSERT_TRUE(d.hold_keys("ctrl+a"));
    ASSERT_TRUE(x.type(d.window(), "${NUM}-x"));
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY));
    ASSERT_TRUE(d.back_home()) << d.app().stderr_text();
    const fs::path shots = x.home() / "Shots";
    EXPECT_TRUE(d.saved_as("output_dir", shots.string())) << d.json("output_dir");
    EXPECT_TRUE(d.saved_as("filename_pattern", "${NUM}-x")) << d.json("filename_pattern");

    ASSERT_TRUE(wait_until([&] {
        x.run({"xdotool", "key", "ctrl+shift+Print"});  // all screens: saved at once
        return wait_until([&] { return !pictures(shots).empty(); }, 3.0);
    }, 20.0)) << d.app().stderr_text();
    EXPECT_EQ(pictures(shots)[0].filename(), "000001-x.png");
    EXPECT_FALSE(fs::exists(x.home() / "~"));
}

// Launch at login: the entry is written and valid, unticking removes it; a
// file where its folder belongs is told, and the box is unticked next time.
TEST_F(PrefsE2E, LaunchAtLogin) {
    const fs::path entry = x.config_home() / "autostart" / "orvanta.desktop";
    ASSERT_TRUE(d.start()) << d.error();
    // The first run switched it on.
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry); }, 10.0));
    auto r = x.run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    constexpr int kAutostartX = 760, kAutostartY = 299;  // the right card of the second row
    ASSERT_TRUE(d.click_at(105, tab_y(1)));
    ASSERT_TRUE(d.click_at(kAutostartX, kAutostartY));
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY));
    ASSERT_TRUE(d.back_home()) << d.app().stderr_text();
    EXPECT_TRUE(wait_until([&] { return !fs::exists(entry); }, 10.0));

    // A file in place of the folder: ticking it cannot be carried out.
    fs::remove_all(entry.parent_path());
    write_bytes(entry.parent_path(), "not a folder");
    d.open_prefs();
    ASSERT_TRUE(d.click_at(105, tab_y(1)));
    ASSERT_TRUE(d.click_at(kAutostartX, kAutostartY));
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY));
    ASSERT_TRUE(d.back_home()) << d.app().stderr_text();
    std::string notice;
    EXPECT_TRUE(wait_until([&] { return (notice = d.status_line()).find("could not be changed") != std::string::npos; }, 10.0))
        << notice;
    d.open_prefs();
    ASSERT_TRUE(d.click_at(105, tab_y(1)));
    // Unticked: no gold fill inside the box (its lower right, away from the tick).
    const fs::path shot = x.home() / "box.png";
    std::string px;
    EXPECT_TRUE(wait_until(
        [&] {
            if (x.run({"import", "-window", d.window(), shot.string()}).status != 0) return false;
            px = x.output({"convert", shot.string(), "-format", "%[hex:u.p{619,305}]", "info:"});
            return !px.empty() && px.rfind("D4AF37", 0) != 0;
        },
        10.0)) << px;
}

// The window title follows a language saved on the Appearance tab.
TEST_F(PrefsE2E, LanguageFollowsTheTitle) {
    ASSERT_TRUE(d.start()) << d.error();
    ASSERT_TRUE(d.click_at(105, tab_y(2)));
    ASSERT_TRUE(d.click_at(820, 93));  // the language list opens
    const std::string before = x.window_title(d.window());
    ASSERT_TRUE(d.click_at(820, kJapaneseY));
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY));
    ASSERT_TRUE(d.back_home()) << d.app().stderr_text();
    EXPECT_TRUE(d.saved_as("language", "ja")) << d.json("language");
    EXPECT_TRUE(wait_until([&] { return x.window_title(d.window()) != before; }, 10.0));
    EXPECT_NE(x.window_title(d.window()).find("Orvanta v" ORVANTA_VERSION " \u2014 "), std::string::npos);
}

// The open language list in English draws the Hindi, Bengali and Thai
// names in their own scripts, from the faces the set-up installs: each
// row's ink matches that of the names' glyphs drawn by FreeType alone from
// the face fontconfig picks, where one "?" box a character has several
// times the ink.
TEST_F(PrefsE2E, LanguageListDrawsEveryNameInItsScript) {
    ASSERT_TRUE(d.start()) << d.error();
    ASSERT_TRUE(d.click_at(105, tab_y(2)));
    ASSERT_TRUE(d.click_at(820, 93));  // the language list opens
    struct Row {
        const char* name;
        int index;  // in the list, English first
    };
    const Row rows[] = {{"हिन्दी", 12}, {"বাংলা", 13}, {"ไทย", 20}};
    const auto shot = x.home() / "languages.png";
    // The list is drawn once its last row is (Magyar, light on dark).
    ASSERT_TRUE(wait_until(
        [&] {
            return x.run({"import", "-window", d.window(), shot.string()}).status == 0 &&
                   !x.output({"convert", shot.string(), "-format", "%[fx:p{745,663}.r > 0.5 ? 1 : 0]", "info:"}).starts_with("0");
        },
        10.0));
    std::ifstream in(shot, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto img = output::decode_image(bytes);
    ASSERT_TRUE(img) << img.error().detail;
    constexpr float kPx = 13.5f;  // the list's text size
    constexpr std::uint32_t x0 = 716, w = 200, h = 21;
    const auto row_y = [](int index) { return std::uint32_t(65 + 21 * index); };
    // The text's colour: the brightest pixel of a Latin row (Svenska).
    int ink_colour = 0;
    for (std::uint32_t y = row_y(21); y < row_y(21) + h; ++y)
        for (std::uint32_t x = x0; x < x0 + w; ++x) ink_colour = std::max<int>(ink_colour, img->row(y)[x * 4]);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row's text, light on the list's dark ground, as coverage.
        const std::uint32_t y0 = row_y(r.index);
        const std::uint8_t ground = img->row(y0 + h - 1)[(x0 + w - 1) * 4];
        std::vector<std::uint8_t> crop(std::size_t(w) * h * 4, 0);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const int v = img->row(y0 + y)[(x0 + x) * 4] - ground;
                crop[(std::size_t(y) * w + x) * 4] = std::uint8_t(std::clamp(v * 255 / std::max(1, ink_colour - ground), 0, 255));
            }
        const double got = testsupport::ink_of(crop.data(), w, h).coverage;
        double want = 0;
        for (char32_t c : testsupport::code_points(r.name)) {
            const auto face = testsupport::face_holding(c);
            ASSERT_TRUE(face) << "no installed face has U+" << std::hex << std::uint32_t(c);
            const auto ink = testsupport::reference_ink(*face, c, kPx);
            ASSERT_TRUE(ink) << face->path << " lacks U+" << std::hex << std::uint32_t(c);
            want += ink->coverage;
        }
        EXPECT_GT(got, want * 0.6);
        EXPECT_LT(got, want * 1.6) << "the name is drawn with boxes";
    }
}

// Escape closes the open language list without choosing, and the next
// click, on Save, is not spent on closing it.
TEST_F(PrefsE2E, EscapeClosesTheLanguageList) {
    ASSERT_TRUE(d.start()) << d.error();
    ASSERT_TRUE(d.click_at(105, tab_y(2)));
    ASSERT_TRUE(d.click_at(820, 93));  // the language list opens
    ASSERT_TRUE(d.hold_keys("Escape"));
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY));
    EXPECT_TRUE(d.back_home()) << "the click was lost";
    EXPECT_TRUE(d.saved_as("language", "en")) << d.json("language");
}

// settings.json cannot be written (a file where its folder belongs, which
// holds also for root): the settings apply all the same and the notice
// says the file was not written.
TEST_F(PrefsE2E, UnwritableSettingsFile) {
    ASSERT_TRUE(d.start()) << d.error();
    const fs::path dir = x.config_home() / "Orvanta";
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "settings.json"); }, 10.0));
    fs::remove_all(dir);
    write_bytes(dir, "not a folder");
    ASSERT_TRUE(d.click_at(105, tab_y(2)));
    ASSERT_TRUE(d.click_at(836, 44));  // Light
    ASSERT_TRUE(d.save_and_go_home()) << d.error();
    std::string notice;
    EXPECT_TRUE(wait_until([&] { return (notice = d.status_line()).find("could not be written") != std::string::npos; }, 10.0))
        << notice;
    EXPECT_EQ(read_bytes(dir), "not a folder");
}

}  // namespace
