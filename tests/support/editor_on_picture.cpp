#include "support/editor_on_picture.h"

#include <gtest/gtest.h>

namespace testsupport {

void EditorOnPicture::open(const std::string& pil_script, const Env& extra) {
    ASSERT_TRUE(x.ok()) << x.error();
    picture = x.home() / "pic.png";
    // A large picture of noise takes a while to write on a busy machine.
    ASSERT_EQ(x.run({"/usr/bin/python3", "-c", pil_script, picture.string()}, 120.0).status, 0);
    app = &x.start_orvanta({picture.string()}, extra);
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app->stderr_text();
    window = *win;
    // The editor's window is at least 900 wide (the home window 720).
    ASSERT_TRUE(wait_until([&] { auto g = x.geometry(window); return g && g->width >= 900; }, 120.0)) << app->stderr_text();
}

}  // namespace testsupport
