// The editor at its smallest window and on a 4K screen, end to end: the real
// program on a private X server with openbox, a full-screen picture (one
// colour found nowhere else on screen) opened, the window resized with
// xdotool. Every tool button is read off the window's pixels and chosen by
// a click, whose properties heading OCR reads back; the picture is found
// whole in the view.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/ocr.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using testsupport::main_window_frames;
using testsupport::wait_until;

namespace {

// Python, on the window picture argv[1] of width argv[2] (points = pixels):
// first line, the box of the picture's colour (x y w h, "none" when absent);
// then one line per tool button, "top bottom": the runs of rows of the tool
// column's middle (x 18 … 40, below the 82-point menu bar and header, clear
// of the key letters at the buttons' right) that hold anything but the
// column's fill: each icon, and the chosen button's wash.
constexpr const char* kReadWindow = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB'); w, h = im.size; px = im.load()
xs = []; ys = []
for y in range(0, h):
    for x in range(64, w - 240):
        if px[x, y] == (255, 0, 255): xs.append(x); ys.append(y)
print('%d %d %d %d' % (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if xs else 'none')
fill = px[2, h - 2]
def ink(p): return max(abs(p[i] - fill[i]) for i in range(3)) > 24
rows = [y for y in range(82, h) if any(ink(px[x, y]) for x in range(18, 41))]
runs = []
for y in rows:
    if runs and y - runs[-1][1] < 6: runs[-1][1] = y
    else: runs.append([y, y])
for a, b in runs: print(a, b)
)";

struct Reading {
    int px = 0, py = 0, pw = 0, ph = 0;  // the picture, window pixels
    bool picture = false;
    std::vector<std::pair<int, int>> buttons;  // top and bottom rows
    bool operator==(const Reading&) const = default;
};

class SmallWindowE2E : public ::testing::Test {
protected:
    void start(const std::string& screen) {
        session.emplace(testsupport::XSession::WindowManager::Openbox, screen);
        testsupport::XSession& x = *session;
        ASSERT_TRUE(x.ok()) << x.error();
        const fs::path picture = x.home() / "full.png";
        ASSERT_EQ(x.run({"/usr/bin/python3", "-c",
                         "import sys\nfrom PIL import Image\n"
                         "Image.new('RGB', (1920, 1080), (255, 0, 255)).save(sys.argv[1])",
                         picture.string()})
                      .status,
                  0);
        app = &x.start_orvanta({picture.string()}, {{"ORVANTA_TIMING", "1"}});
        win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
        ASSERT_TRUE(win) << app->stderr_text();
        ASSERT_TRUE(window_is(1200, 760)) << app->stderr_text();
    }
    bool window_is(int w, int h) {
        return wait_until([&] { auto g = session->geometry(*win); return g && g->width == w && g->height == h; }, 20.0);
    }
    // Frames run for a pointer move over the window (to another place each
    // time, so that the move is one).
    bool frames() {
        const std::size_t from = main_window_frames(*app);
        const std::string x = std::to_string(300 + 10 * int(++moves % 2));
        return session->run({"xdotool", "mousemove", "--sync", "--window", *win, x, "40"}).status == 0 &&
               wait_until([&] { return main_window_frames(*app) >= from + 2; }, 20.0);
    }
    // The window as two pictures in a row show it alike.
    std::optional<Reading> reading() {
        std::optional<Reading> last, rest;
        wait_until([&] {
            const fs::path shot = session->home() / "window.png";
            if (session->run({"import", "-window", *win, shot.string()}, 10.0).status != 0) return false;
            std::istringstream out(session->output({"/usr/bin/python3", "-c", kReadWindow, shot.string()}, 30.0));
            Reading r;
            std::string first;
            if (!std::getline(out, first)) return false;
            std::istringstream box(first);
            r.picture = bool(box >> r.px >> r.py >> r.pw >> r.ph);
            for (int a, b; out >> a >> b;) r.buttons.emplace_back(a, b);
            if (last && *last == r) rest = r;
            last = r;
            return rest.has_value();
        }, 20.0);
        return rest;
    }
    // Clicks the button of rows `b` and reads the properties heading.
    std::string choose(const std::pair<int, int>& b) {
        const std::string y = std::to_string((b.first + b.second) / 2);
        const std::size_t from = main_window_frames(*app);
        if (session->run({"xdotool", "mousemove", "--sync", "--window", *win, "32", y, "click", "1"}).status != 0 ||
            !wait_until([&] { return main_window_frames(*app) >= from + 2; }, 20.0))
            return "(no click)";
        std::string heading;
        for (const testsupport::Word& w : testsupport::read_words(*session, *win))
            if (w.x > 660 && w.y > 110 && w.y < 135) heading += w.text + " ";
        return heading;
    }
    // The twelve buttons inside the column's margins, `pitch` rows from one
    // to the next (measured over Rectangle … Crop, whose icons start alike
    // within 3 rows).
    void expect_every_button(const Reading& r, int window_height, int pitch) {
        ASSERT_EQ(r.buttons.size(), 12u);
        EXPECT_GE(r.buttons.front().first, 94);
        EXPECT_LE(r.buttons.back().second, window_height - 12);
        EXPECT_NEAR((r.buttons[11].first - r.buttons[1].first) / 10.0, pitch, 1);
    }

    std::optional<testsupport::XSession> session;
    testsupport::Process* app = nullptr;
    std::optional<std::string> win;
    unsigned moves = 0;
};

// At 900 × 600 every button shows whole and chooses its tool (the last two,
// Hide and Crop, were cut off by the window's bottom), and the fitted
// picture fits the smaller view.
TEST_F(SmallWindowE2E, EveryToolAndTheWholePictureAtTheSmallestWindow) {
    ASSERT_NO_FATAL_FAILURE(start("1920x1080x24"));
    ASSERT_TRUE(frames());
    ASSERT_EQ(session->run({"xdotool", "windowsize", "--sync", *win, "900", "600"}).status, 0);
    ASSERT_TRUE(window_is(900, 600));
    ASSERT_TRUE(frames());
    const std::optional<Reading> r = reading();
    ASSERT_TRUE(r);
    ASSERT_NO_FATAL_FAILURE(expect_every_button(*r, 600, 41));  // 38-point buttons 3 apart
    // Fitted to 900 − 64 − 240 − 24 points across: 572 × 322.
    ASSERT_TRUE(r->picture);
    EXPECT_NEAR(r->pw, 572, 2);
    EXPECT_NEAR(r->ph, 322, 2);
    EXPECT_GE(r->px, 64);
    EXPECT_LE(r->px + r->pw, 660);

    EXPECT_EQ(choose(r->buttons[10]), "hide ");
    EXPECT_EQ(choose(r->buttons[11]), "crop ");
    EXPECT_EQ(choose(r->buttons[1]), "rectangle ");
}

// On a 4K screen the editor takes its largest size and keeps the full-size
// buttons, 44 points 4 apart.
TEST_F(SmallWindowE2E, FullSizeButtonsOnA4KScreen) {
    ASSERT_NO_FATAL_FAILURE(start("3840x2160x24"));
    ASSERT_TRUE(frames());
    const std::optional<Reading> r = reading();
    ASSERT_TRUE(r);
    ASSERT_NO_FATAL_FAILURE(expect_every_button(*r, 760, 48));
    ASSERT_TRUE(r->picture);
    EXPECT_NEAR(r->pw, 872, 2);  // 1200 − 64 − 240 − 24
    EXPECT_EQ(choose(r->buttons[11]), "crop ");
}

}  // namespace
