// The memory of a closed big picture is given back while the main window
// stays shown: the real program on a private X server, an 8000 × 8000
// picture handed to it by a second start, its editor closed from the File
// menu, and the resident size read from /proc against the one before.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;

// Resident memory of `pid` in MiB; -1 when it cannot be read.
long resident_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

TEST(MemoryE2E, AClosedBigPictureIsGivenBackWhileTheWindowStays) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path picture = x.home() / "big.png";
    ASSERT_EQ(x.run({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image\n"
                     "Image.new('RGB', (8000, 8000), (40, 90, 160)).save(sys.argv[1])",
                     picture.string()},
                    120.0)
                  .status,
              0);
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 30.0);
    ASSERT_TRUE(win) << app.stderr_text();
    ASSERT_TRUE(testsupport::main_window_rests(app)) << app.stderr_text();
    const long before = resident_mib(app.pid());
    ASSERT_GT(before, 0);

    ASSERT_EQ(x.run({ORVANTA_BINARY, picture.string()}, 60.0).status, 0);
    ASSERT_TRUE(wait_until([&] { auto g = x.geometry(*win); return g && g->width >= 900; }, 60.0)) << app.stderr_text();
    ASSERT_TRUE(testsupport::main_window_rests(app)) << app.stderr_text();
    const long open = resident_mib(app.pid());
    // 8000 × 8000 × 4 bytes: 244 MiB for the picture, as much for its texture.
    ASSERT_GT(open, before + 200) << "the picture never came into memory";

    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, testsupport::kEditorMenuX[0],
                                               testsupport::editor_menu_entry_y(6, 1)))
        << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { auto g = x.geometry(*win); return g && g->width < 900; }, 60.0)) << app.stderr_text();
    long after = open;
    EXPECT_TRUE(wait_until([&] { return (after = resident_mib(app.pid())) < before + 100; }, 30.0))
        << "before " << before << " MiB, open " << open << " MiB, closed " << after << " MiB";
    EXPECT_FALSE(x.find_windows("Orvanta v" ORVANTA_VERSION " \u2014 screenshots").empty()) << "the window was hidden";
    app.kill();
}

}  // namespace
