// End to end: the orvanta binary under a private Xvfb with openbox puts its
// captures on the clipboard, read back with xclip, and takes an image from
// the clipboard through its tray menu (clicked in a real trayer).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/tray_menu.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

const std::string k_title = "Orvanta v0.4.0 \u2014 screenshots";

void write_settings(XSession& x) {
    const fs::path dir = x.config_home() / "Orvanta";
    fs::create_directories(dir);
    std::ofstream(dir / "settings.json") << "{\n  \"output_dir\": \"" << (x.home() / "shots").string()
                                         << "\",\n  \"capture_mouse\": false,\n  \"open_viewer_after\": false,\n"
                                            "  \"copy_to_clipboard\": true\n}\n";
}

std::vector<fs::path> saved_files(XSession& x) {
    return testsupport::files_with_extension(x.home() / "shots", ".png");
}

// A root picture without repeats, so a shifted or cropped copy differs.
bool paint_root(XSession& x, int w, int h) {
    return testsupport::paint_root(x,
                                   "import sys; from PIL import Image\n"
                                   "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
                                   "r = Image.linear_gradient('L').resize((w, h))\n"
                                   "g = r.rotate(90).resize((w, h))\n"
                                   "b = Image.effect_noise((w, h), 80)\n"
                                   "Image.merge('RGB', (r, g, b)).save(sys.argv[1])",
                                   {std::to_string(w), std::to_string(h)});
}

TEST(ClipboardE2E, CaptureOnTheClipboardIsThePngOfTheSavedFile) {
    XSession x(XSession::WindowManager::Openbox, "3840x2160x24");
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_TRUE(paint_root(x, 3840, 2160));
    write_settings(x);

    auto& app = x.start_orvanta({"--capture", "all"}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !saved_files(x).empty(); }, 30.0)) << app.stderr_text();
    const fs::path file = saved_files(x).front();

    // The clipboard is set after the file is written; wait until it offers PNG.
    std::string targets;
    EXPECT_TRUE(wait_until(
        [&] {
            targets = x.output({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, 10.0);
            return targets.find("image/png") != std::string::npos;
        },
        20.0))
        << targets << "\n" << app.stderr_text();

    const fs::path pasted = x.home() / "pasted.png";
    ASSERT_EQ(x.run({"sh", "-c", "xclip -selection clipboard -t image/png -o > '" + pasted.string() + "'"}, 30.0).status,
              0);
    const std::string got = x.output({"/usr/bin/python3", "-c",
                                      "import sys; from PIL import Image, ImageChops\n"
                                      "a = Image.open(sys.argv[1]); a.load()\n"
                                      "b = Image.open(sys.argv[2]).convert(a.mode)\n"
                                      "if a.size != b.size: print(a.format, b.size, 'size'); sys.exit()\n"
                                      "print(a.format, a.size[0], a.size[1], ImageChops.difference(a, b).getbbox())",
                                      pasted.string(), file.string()},
                                     60.0);
    EXPECT_EQ(got, "PNG 3840 2160 None");
    EXPECT_TRUE(app.running());
}

class ClipboardE2ETray : public ::testing::Test {
protected:
    XSession x;
};

// No command-line form reaches the running instance with this command, so
// the user's way is taken: the tray menu's row, chosen with the keyboard.
TEST_F(ClipboardE2ETray, ImageFromTheClipboardOpensTheEditor) {
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_TRUE(testsupport::start_tray(x));
    auto& app = x.start_orvanta({});
    const auto window = x.wait_window(k_title, 20.0);
    ASSERT_TRUE(window) << app.stderr_text();
    ASSERT_TRUE(testsupport::tray_icon(x)) << "tray icon never embedded";
    const auto before = x.geometry(*window);
    ASSERT_TRUE(before);
    EXPECT_LT(before->width, 900);

    const fs::path picture = x.home() / "picture.png";
    ASSERT_EQ(x.run({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image; Image.new('RGB', (320, 200), (255, 0, 255)).save(sys.argv[1])",
                     picture.string()})
                  .status,
              0);
    // xclip stays behind as the owner until the session ends.
    x.start({"xclip", "-selection", "clipboard", "-i", "-t", "image/png", picture.string()});
    ASSERT_TRUE(wait_until(
        [&] {
            return x.output({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}).find("image/png") !=
                   std::string::npos;
        },
        10.0));

    ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayPasteRow)) << "tray menu never opened";

    EXPECT_TRUE(wait_until([&] { auto g = x.geometry(*window); return g && g->width >= 900; }, 15.0))
        << "the clipboard's image was not opened\n" << app.stderr_text();
    EXPECT_TRUE(app.running());
}

}  // namespace
