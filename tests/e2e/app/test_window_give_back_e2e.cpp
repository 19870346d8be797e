// End to end: once the window is closed to the tray, what only a shown window
// needs (its GL context, the driver's pages) is given back, and everything
// works as before. The real program started hidden beside a real tray
// (trayer) on a private Xvfb with openbox; its home window shown by a second
// start, closed through the window manager, shown again after the give-back
// and compared pixel for pixel (root screenshots cut to the window); then a
// region capture taken after the next give-back, saved exactly.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "support/tray_menu.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

const std::string kTitle = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";

std::size_t count_marks(const testsupport::Process& app, const std::string& label) {
    std::istringstream in(app.stderr_text());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ORVANTA_TIMING " + label + " ", 0) == 0) ++n;
    return n;
}

// The shown main window's pixels, cut from a screenshot of the root into
// `png`; the window's id.
std::optional<std::string> shown_window_picture(XSession& x, testsupport::Process& app, const fs::path& png) {
    const auto win = x.wait_window(kTitle, 30.0);
    if (!win || !testsupport::main_window_rests(app)) return std::nullopt;
    const auto g = x.geometry(*win);
    const fs::path root = x.home() / "root.png";
    if (!g || !x.screenshot_root(root)) return std::nullopt;
    const auto r = x.run({"/usr/bin/python3", "-c",
                          "import sys; from PIL import Image\n"
                          "l, t, w, h = map(int, sys.argv[3:7])\n"
                          "Image.open(sys.argv[1]).convert('RGB').crop((l, t, l + w, t + h)).save(sys.argv[2])",
                          root.string(), png.string(), std::to_string(g->x), std::to_string(g->y),
                          std::to_string(g->width), std::to_string(g->height)},
                         60.0);
    if (r.status != 0) return std::nullopt;
    return win;
}

// "W H DIFFERENT BOX" of two pictures; DIFFERENT is -1 when their sizes differ.
std::string difference(XSession& x, const fs::path& a, const fs::path& b) {
    return x.output({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image, ImageChops\n"
                     "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
                     "if a.size != b.size: print(a.size, b.size, -1); sys.exit()\n"
                     "d = ImageChops.difference(a, b).convert('L').point(lambda v: 255 if v else 0)\n"
                     "print(a.size[0], a.size[1], d.histogram()[255], d.getbbox())",
                     a.string(), b.string()},
                    60.0);
}

// The program started hidden beside a tray on a painted root, captures
// going to home()/shots; null when it did not settle in the tray.
testsupport::Process* start_in_tray(XSession& x) {
    if (!x.ok() || !testsupport::paint_root(x, "import sys; from PIL import Image\n"
                                                "im = Image.new('RGB', (1920, 1080))\n"
                                                "im.putdata([(c % 256, r % 256, (c // 256) * 32 + (r // 256) * 8) "
                                                "for r in range(1080) for c in range(1920)])\n"
                                                "im.save(sys.argv[1])"))
        return nullptr;
    return testsupport::start_in_tray(
        x, "{\"version\": 2, \"start_hidden\": true, \"open_viewer_after\": false, "
           "\"copy_to_clipboard\": false, \"capture_mouse\": false, \"output_dir\": \"" +
               (x.home() / "shots").string() + "\"}");
}

// A second start with `args` (none: show the window), answered.
void second_start(XSession& x, const std::vector<std::string>& args = {}) {
    auto& second = x.start_orvanta(args);
    EXPECT_EQ(second.wait(60.0), 0) << second.stderr_text();
}

// Closed to the tray, given back, and the close's notice run out.
void close_and_give_back(XSession& x, testsupport::Process& app, const std::string& win) {
    const std::size_t given = count_marks(app, "window_memory_released");
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::request_close(x.display(), win));
    ASSERT_TRUE(wait_until([&] { return x.find_windows(kTitle).empty(); }, 20.0)) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return count_marks(app, "window_memory_released") > given; }, 30.0))
        << app.stderr_text();
    std::this_thread::sleep_until(closed + std::chrono::seconds(7));
}

TEST(WindowGiveBack, NextShowDrawsTheSameWindowAndCapturesStillSave) {
    XSession x;
    auto* started = start_in_tray(x);
    ASSERT_TRUE(started) << x.error();
    auto& app = *started;
    auto show = [&] { second_start(x); };

    show();
    const auto first = shown_window_picture(x, app, x.home() / "first.png");
    ASSERT_TRUE(first) << app.stderr_text();
    ASSERT_NO_FATAL_FAILURE(close_and_give_back(x, app, *first));

    show();
    const auto again = shown_window_picture(x, app, x.home() / "again.png");
    ASSERT_TRUE(again) << app.stderr_text();
    EXPECT_EQ(difference(x, x.home() / "first.png", x.home() / "again.png"), "720 520 0 None");
    ASSERT_NO_FATAL_FAILURE(close_and_give_back(x, app, *again));

    // A region capture from the tray after the give-back: covers up, the
    // selection saved as the screen shows it.
    ASSERT_TRUE(x.screenshot_root(x.home() / "reference.png"));
    second_start(x, {"--capture", "region"});
    const auto cover = x.wait_window("Orvanta zone 0", 30.0);
    ASSERT_TRUE(cover) << app.stderr_text();
    ASSERT_TRUE(testsupport::drag_on_cover(x, app, 100, 100, 399, 299)) << app.stderr_text();
    ASSERT_TRUE(x.key(*cover, "Return"));
    std::vector<fs::path> files;
    ASSERT_TRUE(wait_until([&] { return !(files = testsupport::files_with_extension(x.home() / "shots", ".png")).empty(); },
                           30.0))
        << app.stderr_text();
    const auto got = x.output({"/usr/bin/python3", "-c",
                               "import sys; from PIL import Image, ImageChops\n"
                               "a = Image.open(sys.argv[1]).convert('RGB')\n"
                               "b = Image.open(sys.argv[2]).convert('RGB').crop((100, 100, 400, 300))\n"
                               "print(a.size, ImageChops.difference(a, b).getbbox())",
                               files.front().string(), (x.home() / "reference.png").string()},
                              60.0);
    EXPECT_EQ(got, "(300, 200) None");
    EXPECT_TRUE(x.find_windows(kTitle).empty()) << "the capture showed the window";
    EXPECT_TRUE(app.running());
}

// The editor closed to the tray comes back, from the tray menu, with its
// picture: its texture went with the GL context.
TEST(WindowGiveBack, EditorComesBackWithItsPicture) {
    XSession x;
    auto* started = start_in_tray(x);
    ASSERT_TRUE(started) << x.error();
    auto& app = *started;
    const fs::path picture = x.home() / "picture.png";
    ASSERT_EQ(x.run({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image\n"
                     "im = Image.new('RGB', (600, 400))\n"
                     "im.putdata([((c * 7) % 256, (r * 5) % 256, (c + r) % 256) for r in range(400) for c in range(600)])\n"
                     "im.save(sys.argv[1])",
                     picture.string()},
                    60.0)
                  .status,
              0);
    second_start(x, {picture.string()});
    ASSERT_TRUE(wait_until([&] {
        const auto w = x.find_windows(kTitle);
        const auto g = w.empty() ? std::nullopt : x.geometry(w.front());
        return g && g->width >= 900;
    }, 60.0)) << app.stderr_text();
    const auto before = shown_window_picture(x, app, x.home() / "before.png");
    ASSERT_TRUE(before) << app.stderr_text();
    ASSERT_NO_FATAL_FAILURE(close_and_give_back(x, app, *before));
    ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayEditorRow)) << "the tray menu did not open";
    const auto after = shown_window_picture(x, app, x.home() / "after.png");
    ASSERT_TRUE(after) << app.stderr_text();
    const std::string d = difference(x, x.home() / "before.png", x.home() / "after.png");
    int w = 0, h = 0, different = -1;
    ASSERT_EQ(std::sscanf(d.c_str(), "%d %d %d", &w, &h, &different), 3) << d;
    EXPECT_GE(w, 900) << d;
    EXPECT_EQ(different, 0) << d;
}

}  // namespace
