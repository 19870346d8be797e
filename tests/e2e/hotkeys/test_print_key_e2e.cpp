// End to end with the real program: the Print key, grabbed by the running
// program, opens the region cover; a dragged region confirmed with Enter
// leads to a capture file in the save folder.
// The other four shortcuts: tests/e2e/hotkeys.

#include <gtest/gtest.h>

#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, PrintKeyLeadsToACaptureFile) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path out = x.home() / "shots";
    write_bytes(x.config_home() / "Orvanta" / "settings.json",
                "{\"version\": 2, \"open_viewer_after\": false, \"copy_to_clipboard\": false, \"output_dir\": \"" +
                    out.string() + "\"}");
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0)) << app.stderr_text();

    std::optional<std::string> cover;
    int presses = 0;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            // The window manager may still hold the keyboard right after
            // mapping the window; a press it takes is not ours, so press again.
            if (presses++ % 25 == 0) x.run({"xdotool", "key", "Print"});
            cover = x.wait_window("Orvanta zone 0", 0.0);
            return cover.has_value();
        },
        20.0))
        << app.stderr_text();
    ASSERT_TRUE(cover);
    ASSERT_TRUE(testsupport::drag_on_cover(x, app, 100, 100, 399, 299)) << app.stderr_text();
    ASSERT_TRUE(x.key(*cover, "Return"));
    std::vector<fs::path> files;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            files.clear();
            std::error_code ec;
            for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".png") files.push_back(it->path());
            return !files.empty();
        },
        20.0))
        << app.stderr_text();
    ASSERT_FALSE(files.empty());
    const std::string size = x.output({"identify", "-format", "%wx%h", files[0].string()});
    EXPECT_EQ(size, "300x200");
}

}  // namespace
