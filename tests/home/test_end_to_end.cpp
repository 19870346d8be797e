// End to end with the real program: the Print key, grabbed by the running
// program, leads to a capture file in the save folder.
// FIXME: once the App hands captures to the selection cover, drag a region
// and press Enter here, and check the other four shortcuts' modes.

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

    std::vector<fs::path> files;
    int presses = 0;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            // The window manager may still hold the keyboard right after
            // mapping the window; a press it takes is not ours, so press again.
            if (files.empty() && presses++ % 25 == 0) x.run({"xdotool", "key", "Print"});
            files.clear();
            std::error_code ec;
            for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".png") files.push_back(it->path());
            return !files.empty();
        },
        10.0))
        << app.stderr_text();
    ASSERT_FALSE(files.empty());
    const std::string size = x.output({"identify", "-format", "%wx%h", files[0].string()});
    EXPECT_EQ(size, "1920x1080");
}

}  // namespace
