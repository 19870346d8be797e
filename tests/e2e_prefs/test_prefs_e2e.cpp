// End to end with the real program on a private X server with a window
// manager, a fresh home and the default shortcuts grabbed: the preferences
// opened from the home window and driven by real clicks and keys (xdotool).
// What the screen shows is read back from pictures of the window (counting
// pixels of the error colour); what Save did from settings.json, the
// window title, the capture files and the autostart entry.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;

const std::string kHomeTitle = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";

struct Rect {
    int x, y, w, h;
};

// Places on the preferences screen, in points of its 960 × 680 window.
Rect field(int row) { return {726, 79 + 54 * row, 190, 34}; }
constexpr Rect kFooterProblem{224, 628, 480, 40};
constexpr Rect kFolderField{240, 83, 572, 31};
constexpr Rect kTemplateField{497, 147, 431, 31};
constexpr int kSaveX = 905, kSaveY = 648;
constexpr int kJapaneseY = 369;  // the 15th entry of the open language list (all 29 show)
int tab_y(int tab) { return 72 + 44 * tab; }

class PrefsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << x.error(); }

    // Starts the program, waits for the home window and opens the preferences.
    void start(const testsupport::Env& extra = {}) {
        testsupport::Env env{{"ORVANTA_TIMING", "1"}};
        for (const auto& [k, v] : extra) env[k] = v;
        app = &x.start_orvanta({}, env);
        auto home = x.wait_window(kHomeTitle, 20.0);
        ASSERT_TRUE(home) << app->stderr_text();
        win = *home;
        open_prefs();
    }
    void open_prefs() {
        // The window manager may still be busy with the new window: click
        // the home window's preferences button until the window grows.
        ASSERT_TRUE(wait_until(
            [&] {
                auto g = x.geometry(win);
                if (g && g->width == 960) return true;
                if (g && g->width == 720) click_at(693, 24);
                return wait_until([&] { auto h = x.geometry(win); return h && h->width == 960; }, 1.0);
            },
            20.0))
            << app->stderr_text();
    }
    // Frames the program ran so far (one "root_pass" trace line each).
    int frames() const {
        const std::string err = app->stderr_text();
        int n = 0;
        for (std::size_t at = 0; (at = err.find("ORVANTA_TIMING root_pass ", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    // Runs `step` and waits for the frame it caused, so a press and its
    // release never fall into one frame (the toolkit would see neither).
    bool with_frame(const std::vector<std::string>& step) {
        const int n = frames();
        return x.run(step).status == 0 && wait_until([&] { return frames() > n; }, 5.0);
    }
    bool click_at(int px, int py) {
        auto g = x.geometry(win);
        return g && with_frame({"xdotool", "mousemove", "--sync", std::to_string(g->x + px), std::to_string(g->y + py)}) &&
               with_frame({"xdotool", "mousedown", "1"}) && with_frame({"xdotool", "mouseup", "1"});
    }
    // A key combination held over a frame, for the toolkit's own widgets.
    bool hold_keys(const std::string& keys) {
        return x.focus(win) && with_frame({"xdotool", "keydown", keys}) && with_frame({"xdotool", "keyup", keys});
    }
    bool click_in(const Rect& r) { return click_at(r.x + r.w / 2, r.y + r.h / 2); }
    // Pixels of the error colour (#e5484d, anti-aliased) in `r` of the window now.
    int red_pixels(const Rect& r) {
        const fs::path shot = x.home() / "prefs.png";
        if (x.run({"import", "-window", win, shot.string()}).status != 0) return -1;
        const std::string n = x.output(
            {"/usr/bin/python3", "-c",
             "import sys\nfrom PIL import Image\n"
             "im = Image.open(sys.argv[1]).convert('RGB')\n"
             "x, y, w, h = map(int, sys.argv[2:6])\n"
             "print(sum(1 for i in range(x, x + w) for j in range(y, y + h)\n"
             "          if (lambda p: p[0] > 170 and p[1] < 120 and p[2] < 130)(im.getpixel((i, j)))))",
             shot.string(), std::to_string(r.x), std::to_string(r.y), std::to_string(r.w), std::to_string(r.h)});
        return n.empty() ? -1 : std::stoi(n);
    }
    // A key combination to the window, until `done` (a press the window
    // manager took is pressed again).
    bool keys_until(const std::string& keys, const std::function<bool()>& done) {
        return wait_until(
            [&] {
                x.key(win, keys);
                return wait_until(done, 1.5);
            },
            15.0);
    }
    std::string json(const std::string& key) {
        return x.output({"/usr/bin/python3", "-c",
                         "import json, sys\nprint(json.load(open(sys.argv[1]))[sys.argv[2]])",
                         (x.config_home() / "Orvanta" / "settings.json").string(), key});
    }
    bool saved_as(const std::string& key, const std::string& value) {
        return wait_until([&] { return json(key) == value; }, 10.0);
    }
    int jobs() const {
        const std::string err = app->stderr_text();
        int n = 0;
        for (std::size_t at = 0; (at = err.find("ORVANTA_TIMING snapshot_pushed ", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    // The home window's status line as OCR reads it, lower-cased: its bottom
    // 44 rows scaled up three times and made grey.
    std::string status_line() {
        const fs::path shot = x.home() / "window.png", line = x.home() / "status.png";
        if (x.run({"import", "-window", win, shot.string()}).status != 0) return "[import]";
        if (x.run({"convert", shot.string(), "-gravity", "South", "-crop", "0x44+0+0", "+repage", "-resize", "300%",
                   "-colorspace", "Gray", line.string()}).status != 0)
            return "[convert]";
        auto env = x.env();
        env["OMP_THREAD_LIMIT"] = "1";
        auto r = testsupport::run_command({"tesseract", line.string(), "-", "--psm", "6"}, env, 30.0);
        std::string text = r.out;
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    }
    bool back_home() {
        return wait_until([&] { auto g = x.geometry(win); return g && g->width == 720; }, 10.0);
    }
    std::vector<fs::path> pictures(const fs::path& dir, const std::string& ext = ".png") {
        return testsupport::files_with_extension(dir, ext);
    }

    testsupport::XSession x;
    testsupport::Process* app = nullptr;
    std::string win;
};

// While a field listens the global grabs are let go: Alt+Print reaches the
// field instead of starting a window pick. Then the saved shortcuts are
// the ones grabbed.
TEST_F(PrefsE2E, ShortcutCaptureAndSave) {
    x.start({"xmessage", "-buttons", "", "-geometry", "+1300+700", "a window to pick"});
    const auto other = x.wait_window("xmessage", 20.0);
    ASSERT_TRUE(other);
    start();

    ASSERT_EQ(red_pixels(field(0)), 0);
    ASSERT_TRUE(click_in(field(0)));
    const int before = jobs();
    // Listening, then the key: the row reads "Alt + Print Screen", the
    // same as the window row, so both are marked and the footer says so.
    ASSERT_TRUE(keys_until("alt+Print", [&] { return red_pixels(field(0)) > 40; })) << app->stderr_text();
    EXPECT_GT(red_pixels(field(1)), 40);
    EXPECT_GT(red_pixels(kFooterProblem), 40);
    EXPECT_EQ(jobs(), before) << "the grab took the key";
    EXPECT_TRUE(x.find_windows("Orvanta zone 0").empty());

    ASSERT_TRUE(click_in(field(1)));
    ASSERT_TRUE(keys_until("ctrl+shift+w", [&] { return red_pixels(field(1)) == 0; })) << app->stderr_text();
    EXPECT_EQ(red_pixels(kFooterProblem), 0);
    ASSERT_TRUE(click_at(kSaveX, kSaveY));
    ASSERT_TRUE(back_home()) << app->stderr_text();
    EXPECT_TRUE(saved_as("region_hotkey", "Alt + PrintScreen")) << json("region_hotkey");
    EXPECT_TRUE(saved_as("window_hotkey", "Ctrl + Shift + W")) << json("window_hotkey");

    // Print is no shortcut any more: the next job is Alt+Print's region cover.
    const int jobs_before = jobs();
    x.run({"xdotool", "key", "Print"});
    ASSERT_TRUE(wait_until([&] {
        x.run({"xdotool", "key", "alt+Print"});
        return wait_until([&] { return jobs() > jobs_before; }, 3.0);
    }, 20.0)) << app->stderr_text();
    auto cover = x.wait_window("Orvanta zone 0", 20.0);
    ASSERT_TRUE(cover) << app->stderr_text();
    EXPECT_EQ(jobs(), jobs_before + 1);
    const fs::path out = x.home() / "Pictures" / "Orvanta";
    ASSERT_TRUE(testsupport::drag_on_cover(x, *app, 100, 100, 399, 299)) << app->stderr_text();
    ASSERT_TRUE(x.key(*cover, "Return"));
    ASSERT_TRUE(wait_until([&] { return pictures(out).size() == 1; }, 20.0)) << app->stderr_text();
    EXPECT_EQ(x.output({"identify", "-format", "%wx%h", pictures(out)[0].string()}), "300x200");
    ASSERT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 20.0));

    // Ctrl+Shift+W: a window pick; a click on the other window saves it.
    const int picks_before = jobs();
    ASSERT_TRUE(wait_until([&] {
        x.run({"xdotool", "key", "ctrl+shift+w"});
        return wait_until([&] { return jobs() > picks_before; }, 3.0);
    }, 20.0)) << app->stderr_text();
    ASSERT_TRUE(x.wait_window("Orvanta zone 0", 20.0));
    const auto g = x.geometry(*other);
    ASSERT_TRUE(g);
    EXPECT_TRUE(wait_until(
        [&] {
            x.click(g->x + g->width / 2, g->y + g->height / 2);
            return wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 1.0);
        },
        20.0));
    ASSERT_TRUE(wait_until([&] { return pictures(out).size() == 2; }, 20.0)) << app->stderr_text();
}

// A home-relative folder typed on the Saving tab is stored absolute, and
// the next capture lands there under the new template.
TEST_F(PrefsE2E, HomeRelativeFolderAndTemplate) {
    start();
    ASSERT_TRUE(click_at(105, tab_y(1)));
    ASSERT_TRUE(click_in(kFolderField));
    ASSERT_TRUE(hold_keys("ctrl+a"));
    ASSERT_TRUE(x.type(win, "~/Shots"));
    ASSERT_TRUE(click_in(kTemplateField));
    ASSERT_TRUE(hold_keys("ctrl+a"));
    ASSERT_TRUE(x.type(win, "${NUM}-x"));
    ASSERT_TRUE(click_at(kSaveX, kSaveY));
    ASSERT_TRUE(back_home()) << app->stderr_text();
    const fs::path shots = x.home() / "Shots";
    EXPECT_TRUE(saved_as("output_dir", shots.string())) << json("output_dir");
    EXPECT_TRUE(saved_as("filename_pattern", "${NUM}-x")) << json("filename_pattern");

    ASSERT_TRUE(wait_until([&] {
        x.run({"xdotool", "key", "ctrl+shift+Print"});  // all screens: saved at once
        return wait_until([&] { return !pictures(shots).empty(); }, 3.0);
    }, 20.0)) << app->stderr_text();
    EXPECT_EQ(pictures(shots)[0].filename(), "000001-x.png");
    EXPECT_FALSE(fs::exists(x.home() / "~"));
}

// Launch at login: the entry is written and valid, unticking removes it; a
// file where its folder belongs is told, and the box is unticked next time.
TEST_F(PrefsE2E, LaunchAtLogin) {
    const fs::path entry = x.config_home() / "autostart" / "orvanta.desktop";
    start();
    // The first run switched it on.
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry); }, 10.0));
    auto r = x.run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    constexpr int kAutostartX = 760, kAutostartY = 299;  // the right card of the second row
    ASSERT_TRUE(click_at(105, tab_y(1)));
    ASSERT_TRUE(click_at(kAutostartX, kAutostartY));
    ASSERT_TRUE(click_at(kSaveX, kSaveY));
    ASSERT_TRUE(back_home()) << app->stderr_text();
    EXPECT_TRUE(wait_until([&] { return !fs::exists(entry); }, 10.0));

    // A file in place of the folder: ticking it cannot be carried out.
    fs::remove_all(entry.parent_path());
    write_bytes(entry.parent_path(), "not a folder");
    open_prefs();
    ASSERT_TRUE(click_at(105, tab_y(1)));
    ASSERT_TRUE(click_at(kAutostartX, kAutostartY));
    ASSERT_TRUE(click_at(kSaveX, kSaveY));
    ASSERT_TRUE(back_home()) << app->stderr_text();
    std::string notice;
    EXPECT_TRUE(wait_until([&] { return (notice = status_line()).find("could not be changed") != std::string::npos; }, 10.0))
        << notice;
    open_prefs();
    ASSERT_TRUE(click_at(105, tab_y(1)));
    // Unticked: no gold fill inside the box (its lower right, away from the tick).
    const fs::path shot = x.home() / "box.png";
    std::string px;
    EXPECT_TRUE(wait_until(
        [&] {
            if (x.run({"import", "-window", win, shot.string()}).status != 0) return false;
            px = x.output({"convert", shot.string(), "-format", "%[hex:u.p{619,305}]", "info:"});
            return !px.empty() && px.rfind("D4AF37", 0) != 0;
        },
        10.0)) << px;
}

// The window title follows a language saved on the Appearance tab.
TEST_F(PrefsE2E, LanguageFollowsTheTitle) {
    start();
    ASSERT_TRUE(click_at(105, tab_y(2)));
    ASSERT_TRUE(click_at(820, 93));  // the language list opens
    const std::string before = x.window_title(win);
    ASSERT_TRUE(click_at(820, kJapaneseY));
    ASSERT_TRUE(click_at(kSaveX, kSaveY));
    ASSERT_TRUE(back_home()) << app->stderr_text();
    EXPECT_TRUE(saved_as("language", "ja")) << json("language");
    EXPECT_TRUE(wait_until([&] { return x.window_title(win) != before; }, 10.0));
    EXPECT_NE(x.window_title(win).find("Orvanta v" ORVANTA_VERSION " \u2014 "), std::string::npos);
}

}  // namespace
