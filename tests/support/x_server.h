#pragma once
// A private X server for one test or benchmark: `Xvfb -displayfd` (the
// server picks a free display, so ctest -j is safe) with -noreset and no TCP,
// optionally openbox with tests/testenv/openbox-rc.xml on it.
//
//   testsupport::XServer server("640x480x16");              // WxHxDepth
//   testsupport::XServer plain("1920x1080x24", {"-extension", "MIT-SHM"});
//   ASSERT_TRUE(server.ok()) << server.error();
//   ASSERT_TRUE(server.start_wm());
//
// The server and the window manager each lead their own process group;
// stop() (also the destructor) ends both groups (TERM, then KILL) and reaps
// them. Both also end with the thread that made the XServer (a test child
// that leaves through _exit leaves no server behind): make it on the thread
// that outlives it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

class XServer {
public:
    // `extra` goes to Xvfb as it stands.
    explicit XServer(const std::string& screen = "1920x1080x24", const std::vector<std::string>& extra = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return !m_display.empty() && m_error.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& display() const { return m_display; }  // ":N"
    // This process's environment with DISPLAY naming the server.
    Env env() const;

    // Starts openbox with `env` (by default env(); DISPLAY is set either
    // way) and waits until it manages the screen.
    bool start_wm();
    bool start_wm(const Env& env);
    void stop();

private:
    std::string m_error;
    std::string m_display;
    std::filesystem::path m_dir;  // the server's and window manager's output
    std::unique_ptr<Process> m_server, m_wm;
};

}  // namespace testsupport
