// The editor at the edges of what it shows, end to end: the real program on
// a private X server, a picture of an extreme shape opened (or none: the
// home window), zoomed to both ends and its window squeezed with xdotool.
// No window manager: one that ignores the window's least size lets it go
// down to a pixel. The toolkit's checks are live in the program: one that
// fails ends it, so each step must leave it running and painting.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/x_session.h"

using testsupport::main_window_frames;
using testsupport::wait_until;

namespace {

struct Shape {
    const char* name;
    int w, h;
};

class ExtremesE2E : public ::testing::TestWithParam<Shape> {
protected:
    testsupport::XSession x{testsupport::XSession::WindowManager::None};
    testsupport::Process* app = nullptr;
    std::string window;
    int width = 900, height = 600;

    // The pointer brought from off the window to inside it, and the frames
    // that brings: a move that reaches a window of a single pixel too.
    bool frames() {
        const std::size_t from = main_window_frames(*app);
        const std::string at = std::to_string(std::min(20, std::min(width, height) - 1));
        return x.run({"xdotool", "mousemove", "--sync", "1919", "1079"}).status == 0 &&
               x.run({"xdotool", "mousemove", "--sync", "--window", window, at, at}).status == 0 &&
               wait_until([&] { return main_window_frames(*app) >= from + 2; }, 20.0);
    }
    bool keys(const std::string& k, int times) {
        for (int i = 0; i < times; ++i)
            if (!x.key(window, k)) return false;
        return frames();
    }
    bool resize(int w, int h) {
        width = w, height = h;
        return x.run({"xdotool", "windowsize", "--sync", window, std::to_string(w), std::to_string(h)}).status == 0 &&
               frames();
    }
};

TEST_P(ExtremesE2E, ZoomedToBothEndsAndSqueezedItKeepsRunning) {
    const Shape s = GetParam();
    ASSERT_TRUE(x.ok()) << x.error();
    // No picture: the home window.
    std::vector<std::string> args;
    if (s.w > 0) {
        const std::string picture = (x.home() / "pic.png").string();
        ASSERT_EQ(x.run({"/usr/bin/python3", "-c",
                         "import sys\nfrom PIL import Image\nImage.new('RGB', (" + std::to_string(s.w) + ", " +
                             std::to_string(s.h) + "), (30, 160, 90)).save(sys.argv[1])",
                         picture},
                        60.0)
                      .status,
                  0);
        args.push_back(picture);
    }
    app = &x.start_orvanta(args, {{"ORVANTA_TIMING", "1"}});
    const auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app->stderr_text();
    window = *win;
    ASSERT_TRUE(frames()) << app->stderr_text();
    ASSERT_TRUE(resize(900, 600)) << app->stderr_text();
    ASSERT_TRUE(keys("ctrl+plus", 30)) << app->stderr_text();
    ASSERT_TRUE(keys("ctrl+minus", 60)) << app->stderr_text();
    ASSERT_TRUE(keys("ctrl+plus", 30)) << app->stderr_text();
    for (const auto& [w, h] : {std::pair{40, 30}, {1, 1}, {300, 900}, {900, 40}})
        ASSERT_TRUE(resize(w, h)) << w << "x" << h << "\n" << app->stderr_text();
    ASSERT_TRUE(keys("ctrl+0", 1)) << app->stderr_text();
    ASSERT_TRUE(resize(900, 600)) << app->stderr_text();
    EXPECT_TRUE(app->running()) << app->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Pictures, ExtremesE2E,
                         ::testing::Values(Shape{"OnePixel", 1, 1}, Shape{"VeryWide", 20000, 1000},
                                           Shape{"VeryTall", 1000, 20000}, Shape{"NoPicture", 0, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
