// End to end: --screenshot under a private X server writes the home screen's
// picture and nothing else.

#include <gtest/gtest.h>

#include "support/x_session.h"

namespace {

using testsupport::XSession;

// Size, then the mean grey level of the picture, read by PIL.
std::string describe(XSession& x, const std::filesystem::path& png) {
    // Converting to grey first leaves a single channel, so one mean from 0 (black) to 255 (white)
    // tells a dark theme from a light one.
    return x.output({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image, ImageStat; im = Image.open(sys.argv[1]).convert('L'); "
                     "print(im.size[0], im.size[1], int(ImageStat.Stat(im).mean[0]))",
                     png.string()});
}

TEST(AppScreenshot, WritesTheHomeScreenAndNothingElse) {
    // A null theme leaves the variable unset and expects the dark look; the padded capitals check
    // that spaces and case are ignored.
    struct Case {
        const char* theme;
        bool light;
    } cases[] = {{nullptr, false}, {" LIGHT ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme ? c.theme : "unset");
        // A new session for each case keeps files from the first run out of the second.
        XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        // The test creates neither "shots" nor "new", so the program has to make the missing
        // directories itself.
        const auto out = x.home() / "shots" / "new" / "home.png";
        testsupport::Env env;
        if (c.theme) env["ORVANTA_THEME"] = c.theme;
        auto& p = x.start_orvanta({"--screenshot", out.string()}, env);
        ASSERT_EQ(p.wait(60.0), 0) << p.stderr_text();
        ASSERT_TRUE(std::filesystem::exists(out));
        // If the script prints nothing, these stay zero and the size checks fail.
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

}  // namespace
