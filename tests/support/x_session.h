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
// Every XSession starts `Xvfb -displayfd` (the server picks a free display,
// so ctest -j is safe) with -noreset, optionally openbox with
// tests/testenv/openbox-rc.xml, and makes a temporary HOME holding
// XDG_CONFIG_HOME (with a user-dirs.dirs naming ~/Pictures and friends),
// XDG_CACHE_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (0700). Programs started
// through it see only that environment (DISPLAY set, WAYLAND_DISPLAY and the
// session bus removed). Each started process leads its own process group; the
// destructor ends every group (TERM, then KILL) and removes the home.
//
// Waiting is polling with short intervals and a deadline; nothing sleeps for
// a fixed long time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

using Env = std::map<std::string, std::string>;

struct CommandResult {
    int status = -1;        // exit status, 128 + signal when killed
    bool timed_out = false; // killed at the deadline
    std::string out, err;
};

// Runs argv (looked up on PATH) with `env` as its whole environment, input
// from /dev/null, and waits at most `timeout_s`.
CommandResult run_command(const std::vector<std::string>& argv, const Env& env, double timeout_s = 10.0);
// The current process's environment as a map.
Env current_env();

// A started program; ended by its XSession (or by kill()).
class Process {
public:
    Process(pid_t pid, std::filesystem::path out, std::filesystem::path err)
        : m_pid(pid), m_out(std::move(out)), m_err(std::move(err)) {}
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    // Exit status once it ended within `timeout_s`; none while it still runs.
    std::optional<int> wait(double timeout_s);
    bool running();
    // TERM to its process group, KILL after `grace_s`; returns the status.
    int kill(double grace_s = 2.0);
    std::string stdout_text() const;
    std::string stderr_text() const;

private:
    pid_t m_pid;
    std::optional<int> m_status;
    std::filesystem::path m_out, m_err;
};

// Starts argv in its own process group with `env`, output into the two files.
std::unique_ptr<Process> start_process(const std::vector<std::string>& argv, const Env& env,
                                       const std::filesystem::path& out, const std::filesystem::path& err);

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
    const std::string& display() const { return m_display; }       // ":N"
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

private:
    std::string m_error;
    std::string m_display;
    std::filesystem::path m_root, m_home, m_config;
    Env m_env;
    std::unique_ptr<Process> m_server, m_wm;
    std::vector<std::unique_ptr<Process>> m_children;
    int m_serial = 0;
};

// Frames the program ran since its latest cover opened: its "root_pass"
// timing lines after the last "cover_first_pass" one (ORVANTA_TIMING set).
std::size_t cover_frames(const Process& p);
// A drag on the program's open cover: after the cover's first frames, in
// which it ignores clicks, and with a frame of its own for every step.
bool drag_on_cover(const XSession& x, const Process& app, int x0, int y0, int x1, int y1);

// The files in `dir` whose extension is `ext` (".png"); none when it is missing.
std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& dir, const std::string& ext);

// Polls `done` every few milliseconds until it is true or `timeout_s` passed.
template <typename F>
bool wait_until(F done, double timeout_s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (int i = 0;; ++i) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        const auto pause = std::chrono::milliseconds(i < 20 ? 5 : 20);
        struct timespec ts{0, long(pause.count()) * 1'000'000};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace testsupport
