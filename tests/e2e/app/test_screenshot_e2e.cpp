// End to end: --screenshot under a private X server writes the home screen's
// picture and nothing else, and the cover preview's picture shows the
// made-up desktop through the cover.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app/preview_screens.h"
#include "render/png_io.h"
#include "support/x_session.h"

namespace {

using testsupport::XSession;

// Size, then the mean grey level of the picture, read by PIL.
std::string describe(XSession& x, const std::filesystem::path& png) {
    return x.output({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image, ImageStat; im = Image.open(sys.argv[1]).convert('L'); "
                     "print(im.size[0], im.size[1], int(ImageStat.Stat(im).mean[0]))",
                     png.string()});
}

TEST(AppScreenshot, WritesTheHomeScreenAndNothingElse) {
    struct Case {
        const char* theme;
        bool light;
    } cases[] = {{nullptr, false}, {" LIGHT ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme ? c.theme : "unset");
        XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        const auto out = x.home() / "shots" / "new" / "home.png";
        testsupport::Env env;
        if (c.theme) env["ORVANTA_THEME"] = c.theme;
        auto& p = x.start_orvanta({"--screenshot", out.string()}, env);
        ASSERT_EQ(p.wait(60.0), 0) << p.stderr_text();
        ASSERT_TRUE(std::filesystem::exists(out));
        int w = 0, h = 0, grey = 0;
        std::istringstream(describe(x, out)) >> w >> h >> grey;
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 520);
        if (c.light) EXPECT_GT(grey, 180);
        else EXPECT_LT(grey, 60);
        EXPECT_FALSE(std::filesystem::exists(x.config_home() / "Orvanta" / "settings.json"));
        EXPECT_FALSE(std::filesystem::exists(x.config_home() / "Orvanta" / "instance.port"));
        EXPECT_FALSE(std::filesystem::exists(x.config_home() / "Orvanta"));
    }
}

// The cover preview: the made-up desktop as it is inside the preset
// selection (380, 190, 520 x 300), veiled outside it, and sampled by the
// magnifier at the pointer (900, 490).
TEST(AppScreenshot, CoverPreviewShowsTheMadeUpDesktop) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const auto out = x.home() / "overlay.png";
    auto& p = x.start_orvanta({"--screenshot", out.string()}, {{"ORVANTA_VIEW", "overlay"}});
    ASSERT_EQ(p.wait(90.0), 0) << p.stderr_text();
    const auto shot = render_test::read_png(out.string());
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 1280u);
    ASSERT_EQ(shot->height, 720u);
    const Image desk = app::demo_desktop();
    const auto at = [](const Image& img, int px, int py) { return img.row(std::uint32_t(py)) + std::size_t(px) * 4; };
    // Pixels of the box (half open) off by more than `slack` in a channel
    // from the desktop made `veiled` or not.
    const auto off = [&](int x0, int y0, int x1, int y1, bool veiled, int slack) {
        int n = 0;
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) {
                const std::uint8_t *s = at(*shot, px, py), *d = at(desk, px, py);
                for (int c = 0; c < 3; ++c) {
                    // The veil: premultiplied (5, 5, 7) at alpha 148 over the picture.
                    const int want = veiled ? int(std::lround(d[c] * (255 - 148) / 255.0 + (c == 2 ? 7 : 5))) : d[c];
                    if (std::abs(int(s[c]) - want) > slack) {
                        ++n;
                        break;
                    }
                }
            }
        return n;
    };
    // Inside, clear of the outline and the corner handles: the desktop as it is.
    EXPECT_EQ(off(386, 196, 895, 485, false, 0), 0);
    // Outside: left of the selection, below the mode bar, above and below
    // the crosshair's line at the pointer's height.
    EXPECT_EQ(off(0, 60, 370, 488, true, 2), 0);
    EXPECT_EQ(off(0, 493, 370, 720, true, 2), 0);
    // The lens (144 pixels across, below right of the pointer) shows 25
    // cells of the desktop around the pointer: cell (7, 7) is (895, 485), on
    // the dark window, and cell (7, 20) is (895, 498), on one of its text
    // marks. Cell centres, away from the grid's lines.
    const float lens_x = 920 + 72, lens_y = 510 + 72, cell = 144.f / 25.f;
    for (const auto& [cx, cy] : {std::pair{7, 7}, std::pair{7, 20}, std::pair{3, 15}}) {
        SCOPED_TRACE(testing::Message() << "cell " << cx << ", " << cy);
        const int sx = int(lens_x + (float(cx) - 12.f) * cell), sy = int(lens_y + (float(cy) - 12.f) * cell);
        const std::uint8_t *s = at(*shot, sx, sy), *d = at(desk, 900 - 12 + cx, 490 - 12 + cy);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(s[c]), int(d[c]), 2) << "channel " << c;
    }
}

}  // namespace
