// End to end with the real program: a picture opened from the command line,
// Save as… asked in the editor with Ctrl+Shift+S, the fake file-chooser portal answering a name
// without extension; the program writes that name with ".png" added, the
// same pixels as the picture, and asked the portal for its own main window;
// with "jpg" chosen in the dialog's format list the same name becomes a JPEG.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/settings_env.h"
#include "support/editor_on_picture.h"
#include "platform/portal_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;

TEST(SaveAsE2E, ThePortalsNameGetsThePictureAsPng) {
    testsupport::EditorOnPicture e;
    ASSERT_TRUE(e.x.ok()) << e.x.error();
    portaltest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const auto& x = e.x;
    const fs::path chosen = x.home() / "out" / "report";
    fs::create_directories(chosen.parent_path());
    portaltest::FakePortal portal(bus, {"uri=file://" + chosen.string()});
    ASSERT_TRUE(portal.ok());

    ASSERT_NO_FATAL_FAILURE(e.open("import sys; from PIL import Image\n"
                                   "im = Image.new('RGBA', (300, 200))\n"
                                   "im.putdata([(x % 256, y, (x * y) % 256, 255) for y in range(200) for x in range(300)])\n"
                                   "im.save(sys.argv[1])",
                                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    auto& app = *e.app;
    const fs::path written = chosen.string() + ".png";
    ASSERT_TRUE(x.key(e.window, "ctrl+shift+s")) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !portal.record().empty(); }, 20.0)) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return fs::exists(written); }, 20.0)) << app.stderr_text();
    // Written through a temporary file and a rename: complete once it exists.
    const auto same = x.run({"/usr/bin/python3", "-c",
                             "import sys; from PIL import Image\n"
                             "a, b = (Image.open(p).convert('RGBA') for p in sys.argv[1:])\n"
                             "sys.exit(0 if a.size == b.size and a.tobytes() == b.tobytes() else 1)",
                             written.string(), e.picture.string()});
    EXPECT_EQ(same.status, 0) << same.err;

    const auto calls = portal.record();
    ASSERT_EQ(calls.size(), 1u);
    char parent[32];
    std::snprintf(parent, sizeof parent, "parent='x11:%lx'", std::stoul(e.window));
    EXPECT_NE(calls[0].find(parent), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("method=SaveFile title='Save the capture'"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("'current_name': <'"), std::string::npos) << calls[0];
    app.kill();
}

TEST(SaveAsE2E, TheFormatChosenInTheDialogNamesAndEncodesTheFile) {
    testsupport::EditorOnPicture e;
    ASSERT_TRUE(e.x.ok()) << e.x.error();
    portaltest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const auto& x = e.x;
    const fs::path chosen = x.home() / "out" / "photo";
    fs::create_directories(chosen.parent_path());
    portaltest::FakePortal portal(bus, {"--filter", "jpg", "uri=file://" + chosen.string()});
    ASSERT_TRUE(portal.ok());
    ASSERT_NO_FATAL_FAILURE(e.open("import sys; from PIL import Image\n"
                                   "Image.new('RGB', (64, 48), (200, 30, 40)).save(sys.argv[1])",
                                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    auto& app = *e.app;
    const fs::path written = chosen.string() + ".jpg";
    ASSERT_TRUE(x.key(e.window, "ctrl+shift+s")) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return fs::exists(written); }, 20.0)) << app.stderr_text();
    const auto format = x.run({"/usr/bin/python3", "-c",
                               "import sys; from PIL import Image\n"
                               "print(Image.open(sys.argv[1]).format)",
                               written.string()});
    EXPECT_EQ(format.out, "JPEG\n") << format.err;
    EXPECT_FALSE(fs::exists(chosen.string() + ".png"));
    app.kill();
}

}  // namespace
