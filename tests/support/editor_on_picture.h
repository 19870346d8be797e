#pragma once
// The program opened on a picture of the test's own, its editor showing, in
// a private X session: where the end-to-end tests of the editor's file
// commands start.
//
//   testsupport::EditorOnPicture e;
//   ASSERT_TRUE(e.x.ok()) << e.x.error();
//   ASSERT_NO_FATAL_FAILURE(e.open(kPicture, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
//   e.x.key(e.window, "ctrl+shift+s");

#include <filesystem>
#include <string>

#include "support/x_session.h"

namespace testsupport {

struct EditorOnPicture {
    XSession x;
    std::filesystem::path picture;  // home()/"pic.png", written by open()
    Process* app = nullptr;         // set by open()
    std::string window;             // the main window's id, set by open()

    // Runs `pil_script` (PIL) to save the picture to sys.argv[1], starts the
    // program on it with `extra` and waits until its main window is
    // editor-sized. Fails the test (fatally) at the first step that fails.
    void open(const std::string& pil_script, const Env& extra = {});
};

}  // namespace testsupport
