// End to end with the real program on an 8K picture of noise: a Save as…
// (as TIFF, one of the slowest image formats) and an Export as PDF… are each
// asked through the fake file-chooser portal, and SIGTERM comes as soon as
// the portal has answered. The exit waits for the write: the file is whole
// under its name, no temporary is left, and the exit is the normal one.

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

#include "support/editor_on_picture.h"
#include "platform/portal_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;

bool has_part_file(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part") return true;
    return false;
}

struct Case {
    const char* file;
    std::function<bool(testsupport::EditorOnPicture&)> ask;
    std::vector<std::string> check;  // run on the written file, appended
};

// One case a test of its own: each takes minutes on a loaded machine.
void signal_during(const Case& c) {
    testsupport::EditorOnPicture e;
    ASSERT_TRUE(e.x.ok()) << e.x.error();
    portaltest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const fs::path dir = e.x.home() / "out";
    fs::create_directories(dir);
    const fs::path written = dir / c.file;
    portaltest::FakePortal portal(bus, {"uri=file://" + written.string()});
    ASSERT_TRUE(portal.ok());
    ASSERT_NO_FATAL_FAILURE(e.open("import os, sys; from PIL import Image\n"
                                   "Image.frombytes('RGB', (7680, 4320), os.urandom(7680 * 4320 * 3)).save(sys.argv[1], compress_level=0)",
                                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    auto& app = *e.app;
    ASSERT_TRUE(c.ask(e)) << app.stderr_text();
    // The window is held while the portal is asked: the write starts
    // before the signal's quit is seen.
    ASSERT_TRUE(wait_until([&] { return !portal.record().empty(); }, 60.0)) << app.stderr_text();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.wait(240.0);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_EQ(*status, 0) << app.stderr_text();
    ASSERT_TRUE(fs::exists(written)) << app.stderr_text();
    EXPECT_FALSE(has_part_file(dir));
    auto check = c.check;
    check.push_back(written.string());
    const auto checked = e.x.run(check, 120.0);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST(ExitDuringWritesE2E, ATerminationSignalWaitsForAnAsked8KSave) {
    signal_during({"big.tiff", [](testsupport::EditorOnPicture& e) { return e.x.key(e.window, "ctrl+shift+s"); },
                   {"/usr/bin/python3", "-c",
                    "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                    "sys.exit(0 if im.size == (7680, 4320) else 1)"}});
}

TEST(ExitDuringWritesE2E, ATerminationSignalWaitsForAnAsked8KExportAsPdf) {
    signal_during({"big.pdf",
                   [](testsupport::EditorOnPicture& e) {
                       return testsupport::choose_menu_entry(e.x, *e.app, e.window, testsupport::kEditorMenuX[0],
                                                             testsupport::editor_menu_entry_y(2));
                   },
                   {"qpdf", "--check"}});
}

}  // namespace
