// End to end: the orvanta binary under a private Xvfb with openbox captures
// the screen as a user would start it, and the saved file is compared with
// what ImageMagick reads from the server (import -window root), through PIL.
// The root window shows a known pattern, so every pixel tells where it came
// from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include "support/ocr.h"
#include "support/tray_menu.h"
#include "support/ocr.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

// Root background: a pattern without repeats in 1920 × 1080.
bool paint_root(XSession& x) {
    return testsupport::paint_root(x, "import sys; from PIL import Image\n"
                                      "im = Image.new('RGB', (1920, 1080))\n"
                                      "im.putdata([(c % 256, r % 256, (c // 256) * 32 + (r // 256) * 8) "
                                      "for r in range(1080) for c in range(1920)])\n"
                                      "im.save(sys.argv[1])");
}

std::string settings_text(XSession& x, bool capture_mouse, bool start_hidden) {
    return "{\n  \"output_dir\": \"" + (x.home() / "shots").string() +
           "\",\n  \"capture_mouse\": " + (capture_mouse ? "true" : "false") +
           ",\n  \"start_hidden\": " + (start_hidden ? "true" : "false") +
           ",\n  \"open_viewer_after\": false,\n  \"copy_to_clipboard\": false\n}\n";
}

void write_settings(XSession& x, bool capture_mouse, bool start_hidden = false) {
    const fs::path dir = x.config_home() / "Orvanta";
    fs::create_directories(dir);
    std::ofstream(dir / "settings.json") << settings_text(x, capture_mouse, start_hidden);
}

std::vector<fs::path> saved_files(XSession& x) {
    return testsupport::files_with_extension(x.home() / "shots", ".png");
}

// "W H DIFFERENT LEFT TOP RIGHT BOTTOM" of `file` against the box
// (left, top, width, height) of `reference` (the differing pixels' box is
// "None" when both are equal).
std::string compare(XSession& x, const fs::path& file, const fs::path& reference, int left, int top, int w, int h) {
    return x.output({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image, ImageChops\n"
                     "a = Image.open(sys.argv[1]).convert('RGB')\n"
                     "l, t, w, h = map(int, sys.argv[3:7])\n"
                     "b = Image.open(sys.argv[2]).convert('RGB').crop((l, t, l + w, t + h))\n"
                     "if a.size != b.size: print(a.size[0], a.size[1], -1, None); sys.exit()\n"
                     "d = ImageChops.difference(a, b).convert('L').point(lambda v: 255 if v else 0)\n"
                     "print(a.size[0], a.size[1], d.histogram()[255], d.getbbox())",
                     file.string(), reference.string(), std::to_string(left), std::to_string(top), std::to_string(w),
                     std::to_string(h)},
                    60.0);
}

struct Comparison {
    int width = 0, height = 0, different = 0;
    std::string box;
};
Comparison parse(const std::string& s) {
    Comparison c;
    std::istringstream in(s);
    in >> c.width >> c.height >> c.different;
    std::getline(in, c.box);
    return c;
}

// A painted root with the pointer at (px, py), its screenshot in
// home()/"reference.png" and the settings written.
::testing::AssertionResult prepare(XSession& x, int px, int py, bool capture_mouse) {
    if (!x.ok()) return ::testing::AssertionFailure() << x.error();
    if (!paint_root(x)) return ::testing::AssertionFailure() << "the root was not painted";
    if (x.run({"xdotool", "mousemove", "--sync", std::to_string(px), std::to_string(py)}).status != 0)
        return ::testing::AssertionFailure() << "xdotool mousemove failed";
    if (!x.screenshot_root(x.home() / "reference.png")) return ::testing::AssertionFailure() << "no reference screenshot";
    write_settings(x, capture_mouse);
    return ::testing::AssertionSuccess();
}

// One complete capture file, waited for.
std::optional<fs::path> wait_saved(XSession& x, std::size_t count = 1) {
    std::optional<fs::path> found;
    wait_until([&] { return saved_files(x).size() >= count; }, 30.0);
    auto files = saved_files(x);
    if (files.size() < count) return std::nullopt;
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    return files.back();
}

// The region (by default the drag from (100, 100) to (399, 299)) saved
// exactly, as the reference screenshot shows it, and the cover gone.
void expect_region_saved(XSession& x, const testsupport::Process& app, int left = 100, int top = 100, int w = 300,
                         int h = 200) {
    const auto file = wait_saved(x);
    ASSERT_TRUE(file) << app.stderr_text();
    const Comparison got = parse(compare(x, *file, x.home() / "reference.png", left, top, w, h));
    EXPECT_EQ(got.width, w);
    EXPECT_EQ(got.height, h);
    EXPECT_EQ(got.different, 0) << got.box;
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 10.0));
}

// The pointer picture and nothing else: a few pixels around (px, py).
void expect_only_the_pointer_differs(const Comparison& got, int px, int py) {
    EXPECT_GT(got.different, 10);
    int l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(std::sscanf(got.box.c_str(), " (%d, %d, %d, %d)", &l, &t, &r, &b), 4) << got.box;
    EXPECT_GE(l, px - 40);
    EXPECT_GE(t, py - 40);
    EXPECT_LE(r, px + 64);
    EXPECT_LE(b, py + 64);
    EXPECT_LE(l, px);
    EXPECT_LE(t, py);
}

TEST(CaptureE2E, AllScreensIsTheScreenWithThePointerOnlyWhenAsked) {
    struct Case {
        bool capture_mouse;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capture_mouse ? "pointer on" : "pointer off");
        XSession x;
        ASSERT_TRUE(prepare(x, 700, 500, c.capture_mouse));
        const fs::path reference = x.home() / "reference.png";

        auto& app = x.start_orvanta({"--capture", "all"}, {{"ORVANTA_TIMING", "1"}});
        ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
        const auto file = wait_saved(x);
        ASSERT_TRUE(file) << app.stderr_text();
        const Comparison got = parse(compare(x, *file, reference, 0, 0, 1920, 1080));
        EXPECT_EQ(got.width, 1920);
        EXPECT_EQ(got.height, 1080);
        if (!c.capture_mouse) {
            EXPECT_EQ(got.different, 0) << got.box;
        } else {
            expect_only_the_pointer_differs(got, 700, 500);
        }
    }
}

TEST(CaptureE2E, RegionDraggedAndConfirmedIsSavedExactlyAndEscapeLeavesNoCover) {
    XSession x;
    ASSERT_TRUE(prepare(x, 1500, 900, true));

    auto& app = x.start_orvanta({"--capture", "region"}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    auto cover = x.wait_window("Orvanta zone 0", 30.0);
    ASSERT_TRUE(cover) << app.stderr_text();
    ASSERT_TRUE(testsupport::drag_on_cover(x, app, 100, 100, 399, 299)) << app.stderr_text();
    ASSERT_TRUE(x.key(*cover, "Return"));
    expect_region_saved(x, app);

    // A second start hands its capture to the running instance; Escape cancels it.
    auto& second = x.start_orvanta({"--capture", "region"});
    EXPECT_EQ(second.wait(20.0), 0) << second.stderr_text();
    cover = x.wait_window("Orvanta zone 0", 30.0);
    ASSERT_TRUE(cover) << app.stderr_text();
    ASSERT_TRUE(x.key(*cover, "Escape"));
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 10.0));
    EXPECT_EQ(saved_files(x).size(), 1u);
    EXPECT_TRUE(app.running());
}

// Shift held during the drag locks it to the axis it first moved along:
// the file saved is the selection the cover showed, not the one to where
// the pointer went.
TEST(CaptureE2E, AShiftLockedDragIsSavedAtTheSizeShown) {
    XSession x;
    ASSERT_TRUE(prepare(x, 1500, 900, false));
    auto& app = x.start_orvanta({"--capture", "region"}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    ASSERT_TRUE(x.wait_window("Orvanta zone 0", 30.0)) << app.stderr_text();
    ASSERT_TRUE(testsupport::cover_takes_clicks(app)) << app.stderr_text();
    // Each step gets frames of its own, as a hand's would.
    auto step = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), "xdotool");
        const std::size_t from = testsupport::cover_frames(app);
        return x.run(argv).status == 0 && wait_until([&] { return testsupport::cover_frames(app) >= from + 2; }, 30.0);
    };
    ASSERT_TRUE(step({"mousemove", "--sync", "100", "100", "mousedown", "1"}));
    ASSERT_TRUE(step({"mousemove", "--sync", "150", "160"}));
    ASSERT_TRUE(step({"keydown", "shift"}));
    ASSERT_TRUE(step({"mousemove", "--sync", "399", "200"}));  // along x first: y held at 200
    ASSERT_TRUE(step({"mousemove", "--sync", "550", "450"}));
    ASSERT_TRUE(step({"mouseup", "1"}));
    ASSERT_EQ(x.run({"xdotool", "key", "Return", "keyup", "shift"}).status, 0);
    expect_region_saved(x, app, 100, 100, 451, 101);
}

// A whole monitor picked in Screen mode: its toolbar lies clear of the mode
// bar, where both read whole and a click on Confirm saves the monitor.
TEST(CaptureE2E, AWholeMonitorsToolbarIsClearOfTheModeBar) {
    XSession x;
    ASSERT_TRUE(prepare(x, 700, 500, false));
    auto& app = x.start_orvanta({"--capture", "region"}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const auto cover = x.wait_window("Orvanta zone 0", 30.0);
    ASSERT_TRUE(cover) << app.stderr_text();
    ASSERT_TRUE(testsupport::cover_takes_clicks(app)) << app.stderr_text();
    // Space twice, a frame for each: Region, Window, Screen.
    for (int k = 0; k < 2; ++k) {
        const std::size_t from = testsupport::cover_frames(app);
        ASSERT_TRUE(x.key(*cover, "space"));
        ASSERT_TRUE(wait_until([&] { return testsupport::cover_frames(app) >= from + 2; }, 30.0));
    }
    std::vector<testsupport::Word> words;
    auto find = [&](const std::string& text) -> const testsupport::Word* {
        for (const auto& w : words)
            if (w.text == text) return &w;
        return nullptr;
    };
    ASSERT_TRUE(wait_until([&] {
        words = testsupport::read_words(x, *cover);
        return find("confirm") && find("screen");
    }, 30.0)) << testsupport::joined(words);
    const testsupport::Word confirm = *find("confirm"), screen = *find("screen");
    EXPECT_GT(std::abs(confirm.y - screen.y), 34) << "the toolbar shares the mode bar's rows";
    ASSERT_TRUE(x.click(confirm.x, confirm.y));
    const auto file = wait_saved(x);
    ASSERT_TRUE(file) << app.stderr_text();
    const Comparison got = parse(compare(x, *file, x.home() / "reference.png", 0, 0, 1920, 1080));
    EXPECT_EQ(got.width, 1920);
    EXPECT_EQ(got.height, 1080);
    expect_only_the_pointer_differs(got, 700, 500);  // the cover shows the pointer where it was
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 10.0));
}

}  // namespace

namespace {

const std::string k_main_title = "Orvanta v0.4.0 \u2014 screenshots";

// A key through the server's input path to whatever window holds the focus,
// as a user presses it: the test does not focus the cover first.
bool press(const XSession& x, const std::string& keys) {
    return x.run({"xdotool", "key", "--clearmodifiers", keys}, 5.0).status == 0;
}

// A second start handing a region capture to the running instance; the cover
// window once it is up.
std::optional<std::string> open_cover(XSession& x) {
    // Before its server runs, a second start would become the instance itself.
    const fs::path port_file = x.config_home() / "Orvanta" / "instance.port";
    if (!wait_until([&] { return fs::exists(port_file); }, 20.0)) return std::nullopt;
    auto& second = x.start_orvanta({"--capture", "region"});
    const auto status = second.wait(20.0);
    EXPECT_EQ(status, 0) << second.stderr_text();
    if (status != 0) return std::nullopt;
    return x.wait_window("Orvanta zone 0", 30.0);
}


}  // namespace

// The cover keeps the keyboard for its session whichever window has the
// focus: the main window focused before the capture, or another client
// activated while the cover is up.
TEST(CaptureE2E, CoverKeepsTheKeyboardWhoeverHasTheFocus) {
    struct Case {
        const char* name;
        bool activate_other;
    } cases[] = {{"main window focused before", false}, {"another client activated after", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XSession x;
        ASSERT_TRUE(prepare(x, 1500, 900, false));
        auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
        ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
        const auto main = x.wait_window(k_main_title, 30.0);
        ASSERT_TRUE(main) << app.stderr_text();
        ASSERT_TRUE(x.focus(*main));
        std::optional<std::string> other;
        if (c.activate_other) {
            x.start({"xmessage", "-geometry", "+1700+1000", "other client"});
            other = x.wait_window("xmessage", 20.0);
            ASSERT_TRUE(other);
        }
        auto steal_focus = [&] {
            if (other) {
                ASSERT_EQ(x.run({"xdotool", "windowactivate", "--sync", *other}).status, 0);
            }
        };

        auto cover = open_cover(x);
        ASSERT_TRUE(cover) << app.stderr_text();
        steal_focus();
        ASSERT_TRUE(press(x, "Escape"));
        EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 10.0)) << app.stderr_text();
        EXPECT_TRUE(x.wait_window(k_main_title, 10.0)) << "the window shown before comes back";

        cover = open_cover(x);
        ASSERT_TRUE(cover) << app.stderr_text();
        steal_focus();
        ASSERT_TRUE(testsupport::drag_on_cover(x, app, 100, 100, 399, 299)) << app.stderr_text();
        steal_focus();
        ASSERT_TRUE(press(x, "Return"));
        expect_region_saved(x, app);
        EXPECT_TRUE(app.running());
    }
}

// The storage a capture leaves is given back a few seconds after the last
// session, also when one session followed another within those seconds.
TEST(CaptureE2E, StorageIsGivenBackAfterSessionsInQuickTurns) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    write_settings(x, false, /*start_hidden=*/true);
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    auto marks = [&](const std::string& label) {
        std::vector<long long> out;
        std::istringstream in(app.stderr_text());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ORVANTA_TIMING " + label + " ", 0) == 0) out.push_back(std::atoll(line.c_str() + line.rfind(' ')));
        return out;
    };
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_TRUE(open_cover(x)) << app.stderr_text();
        ASSERT_TRUE(press(x, "Escape"));
        ASSERT_TRUE(wait_until([&] { return marks("cover_hidden").size() == std::size_t(session); }, 10.0))
            << app.stderr_text();
    }
    const long long ended = marks("cover_hidden").back();
    EXPECT_TRUE(wait_until([&] { auto r = marks("memory_released"); return !r.empty() && r.back() > ended; }, 15.0))
        << app.stderr_text();
}

// Started hidden without a tray the window is shown after the tray's grace
// time; when a selection runs then, the window waits for its end instead of
// coming over the covers and taking their keys.
TEST(CaptureE2E, ShowAfterTheGraceTimeWaitsForTheSelection) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    write_settings(x, false, /*start_hidden=*/true);
    const auto started = std::chrono::steady_clock::now();
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const auto cover = open_cover(x);
    ASSERT_TRUE(cover) << app.stderr_text();
    // Past the grace time (3 s from the start) with the cover up.
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(4500)) {
        EXPECT_TRUE(x.find_windows(k_main_title).empty()) << "the window came over the cover";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(x.find_windows("Orvanta zone 0").empty());
    ASSERT_TRUE(press(x, "Escape"));
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 10.0)) << app.stderr_text();
    EXPECT_TRUE(x.wait_window(k_main_title, 10.0)) << "the Show was dropped";
    EXPECT_TRUE(saved_files(x).empty());
}

// With the program in the tray, every cover of the process stays above the
// other clients: a client the window manager activates under the pointer
// while the cover is up stays below it, so the cover keeps the press, the
// drag and the keys. The first cover is made hidden and shown once; the
// second one is the same window shown again.
TEST(CaptureE2E, EveryCoverStaysAboveAClientActivatedUnderThePointer) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_TRUE(paint_root(x));
    x.start({"xmessage", "-geometry", "300x120+40+40", "a client under the pointer"});
    const auto other = x.wait_window("xmessage", 20.0);
    ASSERT_TRUE(other);
    // On the client, and not where the drag starts: a move to where the
    // pointer already is never ends.
    ASSERT_EQ(x.run({"xdotool", "mousemove", "--sync", "200", "100"}).status, 0);
    auto* started = testsupport::start_in_tray(x, settings_text(x, false, /*start_hidden=*/true));
    ASSERT_TRUE(started) << x.error();
    auto& app = *started;

    // Print, the region shortcut, from the desktop; pressed again while the
    // window manager still held the keyboard and it did not arrive.
    auto print = [&]() -> std::optional<std::string> {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!press(x, "Print")) return std::nullopt;
            if (auto cover = x.wait_window("Orvanta zone 0", 6.0)) return cover;
        }
        return std::nullopt;
    };
    auto activate_other = [&] { return x.run({"xdotool", "windowactivate", "--sync", *other}).status == 0; };

    ASSERT_TRUE(print()) << app.stderr_text();
    ASSERT_TRUE(activate_other());
    ASSERT_TRUE(press(x, "Escape"));
    ASSERT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 10.0)) << app.stderr_text();

    ASSERT_TRUE(print()) << app.stderr_text();
    ASSERT_TRUE(activate_other());
    ASSERT_TRUE(testsupport::drag_on_cover(x, app, 100, 100, 399, 299)) << app.stderr_text();
    ASSERT_TRUE(press(x, "Return"));
    const auto file = wait_saved(x);
    ASSERT_TRUE(file) << app.stderr_text();
    EXPECT_EQ(x.output({"identify", "-format", "%wx%h", file->string()}), "300x200");
    EXPECT_TRUE(wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 10.0));
    EXPECT_TRUE(app.running());
}

namespace {

// Settings that open the editor on every capture, saving into `dir`.
void write_editor_settings(XSession& x, const fs::path& dir) {
    const fs::path conf = x.config_home() / "Orvanta";
    fs::create_directories(conf);
    std::ofstream(conf / "settings.json") << "{\n  \"output_dir\": \"" + dir.string() +
                                                 "\",\n  \"capture_mouse\": false,\n  \"open_viewer_after\": true,\n"
                                                 "  \"copy_to_clipboard\": false\n}\n";
}

// The editor's window after `--capture all`, once it has its editor size.
std::optional<std::string> capture_into_editor(XSession& x, testsupport::Process*& app) {
    app = &x.start_orvanta({"--capture", "all"}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 30.0);
    if (!win) return std::nullopt;
    if (!wait_until([&] { auto g = x.geometry(*win); return g && g->width >= 900; }, 60.0)) return std::nullopt;
    return win;
}

// The window's words, read until `words` matches them; the last reading.
std::string read_window_until(XSession& x, const std::string& win, const std::regex& words) {
    std::string text;
    wait_until([&] { return std::regex_search(text = testsupport::joined(testsupport::read_words(x, win)), words); },
               30.0);
    return text;
}

// The editor's header (title and status line) as OCR reads it, lower-cased:
// its rows cut out, each pixel's brighter of red and green (the failure
// colour is red), scaled up and made dark on light, which the reader needs
// for the small status text.
std::string editor_header_text(XSession& x, const std::string& win) {
    const fs::path shot = x.home() / "header-window.png", header = x.home() / "header.png";
    if (x.run({"import", "-window", win, shot.string()}).status != 0) return "[import]";
    if (x.run({"convert", shot.string(), "-crop", "0x56+0+28", "+repage", "-fx", "max(r,g)", "-resize", "300%", "-colorspace", "Gray",
               "-negate", "-normalize", header.string()})
            .status != 0)
        return "[convert]";
    testsupport::Env env = x.env();
    env["OMP_THREAD_LIMIT"] = "1";
    auto r = testsupport::run_command({"tesseract", header.string(), "-", "--psm", "6"}, env, 30.0);
    std::transform(r.out.begin(), r.out.end(), r.out.begin(), [](unsigned char c) { return std::tolower(c); });
    return r.out;
}

}  // namespace

// The editor on a capture knows the capture's file: an edit, then Ctrl+S,
// leaves one file under the capture's own name holding the drawing, and the
// status names the folder and the size.
TEST(CaptureE2E, TheCapturesEditorSavesOverTheCapturesFile) {
    XSession x;
    ASSERT_TRUE(prepare(x, 700, 500, false));
    write_editor_settings(x, x.home() / "shots");
    testsupport::Process* app = nullptr;
    const auto win = capture_into_editor(x, app);
    ASSERT_TRUE(win) << (app ? app->stderr_text() : "");
    const auto capture = wait_saved(x);
    ASSERT_TRUE(capture) << app->stderr_text();
    const auto first_write = fs::last_write_time(*capture);
    EXPECT_TRUE(std::regex_search(read_window_until(x, *win, std::regex("saved in")), std::regex("saved in")));

    // A rectangle dragged across the middle of the canvas, then Ctrl+S.
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    const int cx = 64 + (g->width - 64 - 240) / 2, cy = 82 + (g->height - 82) / 2;
    ASSERT_TRUE(x.focus(*win));
    ASSERT_EQ(x.run({"xdotool", "key", "--window", *win, "r"}).status, 0);
    ASSERT_EQ(x.run({"xdotool", "mousemove", "--sync", "--window", *win, std::to_string(cx - 120), std::to_string(cy - 80),
                     "mousedown", "1", "mousemove", "--sync", "--window", *win, std::to_string(cx), std::to_string(cy),
                     "mousemove", "--sync", "--window", *win, std::to_string(cx + 120), std::to_string(cy + 80),
                     "mouseup", "1"})
                  .status,
              0);
    // OCR reads "changes" badly at times; "not saved" after the folder is the
    // unsaved mark (a capture never saved says only "Not saved").
    const std::regex unsaved("saved in.{0,40}not saved");
    const std::string edited = read_window_until(x, *win, unsaved);
    EXPECT_TRUE(std::regex_search(edited, unsaved)) << edited;
    ASSERT_EQ(x.run({"xdotool", "key", "--window", *win, "ctrl+s"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(*capture) != first_write; }, 30.0)) << app->stderr_text();

    EXPECT_EQ(saved_files(x), std::vector<fs::path>{*capture}) << "one file, the capture's own name";
    const Comparison got = parse(compare(x, *capture, x.home() / "reference.png", 0, 0, 1920, 1080));
    EXPECT_EQ(got.width, 1920);
    EXPECT_GT(got.different, 500) << "the rectangle is in the file";
    const std::string after = read_window_until(x, *win, std::regex("saved in ~/shots[^·]*kb"));
    EXPECT_TRUE(std::regex_search(after, std::regex("saved in ~/shots"))) << after;
    EXPECT_FALSE(std::regex_search(after, unsaved)) << after;
    EXPECT_TRUE(std::regex_search(after, std::regex("[0-9]+ kb"))) << "the size: " << after;
}

// A capture whose folder cannot be written: the editor's status line stays
// "Not saved" and gives the reason.
TEST(CaptureE2E, ACaptureThatCannotBeSavedSaysWhyInItsEditor) {
    XSession x;
    ASSERT_TRUE(prepare(x, 700, 500, false));
    std::ofstream(x.home() / "blocker") << "a file where a folder should be";
    write_editor_settings(x, x.home() / "blocker" / "shots");
    testsupport::Process* app = nullptr;
    const auto win = capture_into_editor(x, app);
    ASSERT_TRUE(win) << (app ? app->stderr_text() : "");
    // Read at once: like the home's notice, it leaves after six seconds.
    // OCR reads the "l" of "blocker" as an "i" at times.
    const std::regex told("not saved.*cannot save.*b.ocker/shots");
    std::string text;
    wait_until([&] { return std::regex_search(text = editor_header_text(x, *win), told); }, 20.0);
    EXPECT_TRUE(std::regex_search(text, told)) << text;
}
