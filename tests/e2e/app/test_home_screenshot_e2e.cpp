// The program's own --screenshot of its home window in both looks, against
// goldens a person has looked at.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "output/image_codec.h"
#include "support/golden.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;

TEST(HomeScreenshot, MatchesGoldensInBothLooks) {
    // A failed ASSERT leaves the whole test, so trouble with the dark look means the light one is
    // not tried.
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        testsupport::XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        const auto out = x.home() / "home.png";
        auto& p = x.start_orvanta({"--screenshot", out.string()}, {{"ORVANTA_THEME", theme}});
        // The picture is read only after the program has ended; a wait that runs out yields no
        // status, which also differs from 0.
        ASSERT_EQ(p.wait(60.0), 0) << p.stderr_text();
        std::ifstream in(out, std::ios::binary);
        // A missing file gives no bytes here and shows up as a decoding error below.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto picture = output::decode_image(bytes);
        ASSERT_TRUE(picture.ok()) << picture.error().detail;
        // For "dark" this gives screenshot_dark.png, and actual_screenshot_dark.png in the working
        // directory.
        const std::string name = std::string("screenshot_") + theme + ".png";
        testsupport::expect_matches_golden(*picture, fs::path(ORVANTA_SOURCE_DIR) / "tests/e2e/app/golden" / name,
                                           fs::current_path() / ("actual_" + name));
    }
}

}  // namespace
