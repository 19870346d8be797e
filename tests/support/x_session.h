#pragma once
// End-to-end test helpers: a private X server, a fresh home, the program run
// as a user would run it, and real input through xdotool.
//
//   testsupport::XSession x;                 // Xvfb (own display) + openbox
//   ASSERT_TRUE(x.ok()) << x.error();
//   auto& app = x.start_orvanta({"--capture", "region"});
//   auto win = x.wait_window("Orvanta v0.4.0 — screenshots");   // window id
//   x.key(*win, "ctrl+q");
//   auto status = app.wait(5.0);             // exit status, none on timeout
//   EXPECT_EQ(app.stderr_text(), "");
//
// Every XSession starts its own XServer (Xvfb -displayfd), optionally with
// openbox on it, and makes a temporary HOME holding
// XDG_CONFIG_HOME (with a user-dirs.dirs naming ~/Pictures and friends),
// XDG_CACHE_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (0700). Programs started
// through it see only that environment (DISPLAY set, WAYLAND_DISPLAY removed,
// a session bus address where no bus listens unless a test gives its own,
// and GTK's accessibility bridge off, so that no bus is started for them).
// Each started process leads its own process group; the destructor ends
// every group (TERM, then KILL), then the window manager and the server, and
// removes the home.
//
// Waiting is polling with short intervals and a deadline; nothing sleeps for
// a fixed long time.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/x_server.h"

namespace testsupport {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XSession {
public:
    enum class WindowManager : bool { None = false, Openbox = true };
    explicit XSession(WindowManager wm = WindowManager::Openbox, const std::string& screen = "1920x1080x24");
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& display() const { return m_server.display(); }  // ":N"
    const std::filesystem::path& home() const { return m_home; }
    const std::filesystem::path& config_home() const { return m_config; }  // XDG_CONFIG_HOME
    Env env() const { return m_env; }                               // what programs get

    // Starts the orvanta binary; extra variables override the session's.
    Process& start_orvanta(const std::vector<std::string>& args, const Env& extra = {});
    Process& start(const std::vector<std::string>& argv, const Env& extra = {});
    // Runs a command inside the session and waits.
    CommandResult run(const std::vector<std::string>& argv, double timeout_s = 10.0) const;
    // Standard output of a command inside the session, trailing line feed cut.
    std::string output(const std::vector<std::string>& argv, double timeout_s = 10.0) const;

    // Windows whose title is exactly `title`, waiting up to `timeout_s` for one.
    std::optional<std::string> wait_window(const std::string& title, double timeout_s = 10.0,
                                           bool only_visible = true) const;
    std::vector<std::string> find_windows(const std::string& title, bool only_visible = true) const;
    // What `xdotool search` prints for these criteria: window ids, one a line.
    std::string search_windows(const std::vector<std::string>& criteria) const;
    std::optional<Geometry> geometry(const std::string& window) const;  // inner size, root position
    std::string window_title(const std::string& window) const;

    // Input (xdotool): focus first, then keys ("ctrl+s", "Escape"), typing,
    // clicks and drags in root coordinates.
    bool focus(const std::string& window) const;
    bool key(const std::string& window, const std::string& keys) const;
    bool type(const std::string& window, const std::string& text) const;
    bool click(int x, int y, int button = 1) const;
    // A drag is press, two moves and release; `settle`, when given, runs after
    // each of them (say, until the program ran a frame for it) and a false
    // answer ends the drag as failed.
    bool drag(int x0, int y0, int x1, int y1, const std::function<bool()>& settle = {}, int button = 1) const;

    // The whole screen as a PNG file.
    bool screenshot_root(const std::filesystem::path& png) const;
    // Ends the X server (and the window manager) under the running programs.
    void stop_server() { m_server.stop(); }

private:
    std::string m_error;
    XServer m_server;
    std::filesystem::path m_root, m_home, m_config;
    Env m_env;
    std::vector<std::unique_ptr<Process>> m_children;
    int m_serial = 0;
};

// Frames the program ran since its latest cover opened: its "root_pass"
// timing lines after the last "cover_first_pass" one (ORVANTA_TIMING set).
std::size_t cover_frames(const Process& p);
// Waits until the cover has drawn the first frames, in which it ignores clicks.
bool cover_takes_clicks(const Process& app);
// Frames of the main window the program ran so far (ORVANTA_TIMING set).
std::size_t main_window_frames(const Process& p);
// Waits until the program ran no frame for a second; true at once while it
// has written no frame line (no ORVANTA_TIMING, or before its first frame).
bool main_window_rests(const Process& p, double timeout_s = 120.0);

// Who asks for the close: the request the window manager sends the client
// (WM_DELETE_WINDOW, what its close button does), or a request to the
// window manager itself (_NET_CLOSE_WINDOW, what pagers and wmctrl send),
// which then asks the client. Neither destroys the window, as
// `xdotool windowclose` does.
enum class CloseBy : bool { Client = false, WindowManager = true };
// Asks for a close of `window` on `display`. True once the server has
// handled it: a request still unread when its client hangs up is dropped by
// the server.
bool request_close(const std::string& display, const std::string& window, CloseBy by = CloseBy::Client);
// Starts a private session bus without services (private_bus_command) in
// the session; its address, none when it did not come up. `bus`, when
// given, gets its process.
std::optional<std::string> start_session_bus(XSession& x, Process** bus = nullptr);
// A click or drag on the program's open cover: after the cover's first
// frames, in which it ignores clicks (a click given again at the same place
// cannot stand in: moving the pointer where it already is waits for a move
// that never comes), and for a drag with a frame of its own for every step.
bool click_on_cover(const XSession& x, const Process& app, int px, int py);
bool drag_on_cover(const XSession& x, const Process& app, int x0, int y0, int x1, int y1);

// The editor's menu bar at scale 1: the six titles' x positions in the
// window, and the y of an entry given its place and the separators above it.
inline constexpr int kEditorMenuX[6] = {32, 70, 116, 164, 201, 238};
inline int editor_menu_entry_y(int index, int separators_above = 0) { return 40 + 21 * index + 8 * separators_above; }
// Opens the menu whose title lies at `title_x` (window coordinates) and
// chooses the entry at `entry_y`, waiting on the window's pixels until the
// drop-down showed, then until it closed. A program started with
// ORVANTA_TIMING is also waited on frame by frame, so that a slow frame is
// never taken for a lost click (clicking the title again would close it).
bool choose_menu_entry(const XSession& x, Process& app, const std::string& window, int title_x, int entry_y);
// The first half of it: opens the menu and waits until its drop-down shows
// at `entry_y`; `closed_strip`, when given, gets what the window showed
// there before.
bool open_menu(const XSession& x, Process& app, const std::string& window, int title_x, int entry_y,
               std::string* closed_strip = nullptr);
// Waits until the window shows at `entry_y` again what `open_menu` saw there
// before the drop-down, with the program at rest.
bool menu_closed_again(const XSession& x, const Process& app, const std::string& window, int title_x, int entry_y,
                       const std::string& closed_strip);

// Runs `pil_script` with the Debian python (PIL), the path home()/"root.png"
// as sys.argv[1] and `args` after it, and shows the picture it saves there
// on the root window.
bool paint_root(const XSession& x, const std::string& pil_script, const std::vector<std::string>& args = {});

// The files in `dir` whose extension is `ext` (".png"); none when it is missing.
std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& dir, const std::string& ext);

// Waits until the program ran its first frame, which comes once its start-up
// is done: fonts baked, workers, update check and instance server started,
// the command line's request handed on (ORVANTA_TIMING set). Start-up takes
// tens of seconds on a loaded machine; the waits for what a test checks
// count from here. False when the program ended first.
bool wait_started(Process& app, double timeout_s = 120.0);

}  // namespace testsupport
