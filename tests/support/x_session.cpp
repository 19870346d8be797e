#include <algorithm>
#include "support/x_session.h"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A pattern for xdotool's regular expressions that matches the title; its
// non-ASCII runs become ".+" (xdotool does not match them reliably) and the
// candidates are then compared exactly.
std::string title_pattern(const std::string& title) {
    std::string p = "^";
    bool wild = false;
    for (char c : title) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (!wild) p += ".+";
            wild = true;
            continue;
        }
        wild = false;
        if (std::strchr(".^$*+?()[]{}|\\", c)) p += '\\';
        p += c;
    }
    return p + "$";
}

}  // namespace

XSession::XSession(WindowManager wm, const std::string& screen) : m_server(screen) {
    char tmpl[] = "/tmp/orvanta-x-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m_error = "mkdtemp failed";
        return;
    }
    m_root = tmpl;
    m_home = m_root / "home";
    m_config = m_home / ".config";
    const fs::path runtime = m_root / "runtime";
    for (const auto& d : {m_home, m_config, m_home / ".cache", m_home / ".local/share", runtime, m_home / "Pictures",
                          m_home / "Desktop", m_home / "Documents", m_home / "Downloads"})
        fs::create_directories(d);
    chmod(runtime.c_str(), 0700);
    std::ofstream(m_config / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    if (!m_server.ok()) {
        m_error = m_server.error();
        return;
    }

    m_env = current_env();
    for (const char* k : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SDL_VIDEODRIVER",
                          "XDG_SESSION_TYPE", "ORVANTA_TIMING", "ORVANTA_VIEW"})
        m_env.erase(k);
    m_env["DISPLAY"] = m_server.display();
    m_env["ORVANTA_UPDATE_BASE"] = NO_UPDATE_SERVICE;
    m_env["HOME"] = m_home.string();
    m_env["XDG_CONFIG_HOME"] = m_config.string();
    m_env["XDG_CACHE_HOME"] = (m_home / ".cache").string();
    m_env["XDG_DATA_HOME"] = (m_home / ".local/share").string();
    m_env["XDG_RUNTIME_DIR"] = runtime.string();
    // No session bus unless a test gives one: without an address GLib would
    // start one through the X server (dbus-launch), and GTK the
    // accessibility bus on it, both outliving the test.
    m_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_root / "no-bus").string();
    m_env["NO_AT_BRIDGE"] = "1";

    if (wm == WindowManager::Openbox && !m_server.start_wm(m_env)) m_error = m_server.error();
}

XSession::~XSession() {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) (*it)->kill(1.0);
    m_children.clear();
    m_server.stop();
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
}

Process& XSession::start(const std::vector<std::string>& argv, const Env& extra) {
    Env env = m_env;
    for (const auto& [k, v] : extra) env[k] = v;
    const int n = ++m_serial;
    m_children.push_back(start_process(argv, env, m_root / ("p" + std::to_string(n) + ".out"),
                                       m_root / ("p" + std::to_string(n) + ".err")));
    return *m_children.back();
}

Process& XSession::start_orvanta(const std::vector<std::string>& args, const Env& extra) {
    std::vector<std::string> argv{ORVANTA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv, extra);
}

CommandResult XSession::run(const std::vector<std::string>& argv, double timeout_s) const {
    return run_command(argv, m_env, timeout_s);
}

std::string XSession::output(const std::vector<std::string>& argv, double timeout_s) const {
    return chomp(run(argv, timeout_s).out);
}

std::vector<std::string> XSession::find_windows(const std::string& title, bool only_visible) const {
    std::vector<std::string> criteria;
    if (only_visible) criteria.push_back("--onlyvisible");
    criteria.insert(criteria.end(), {"--name", title_pattern(title)});
    std::istringstream lines(search_windows(criteria));
    std::vector<std::string> ids;
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && window_title(l) == title) ids.push_back(l);
    return ids;
}

std::string XSession::search_windows(const std::vector<std::string>& criteria) const {
    std::vector<std::string> args{"xdotool", "search"};
    args.insert(args.end(), criteria.begin(), criteria.end());
    // The search walks the window tree one window at a time, and a window
    // another client destroys meanwhile ends it with an X error and no ids:
    // such a search is made again.
    CommandResult r;
    for (int i = 0; i < 10; ++i) {
        r = run(args, 5.0);
        if (r.status == 0 || r.err.find("X Error") == std::string::npos) break;
    }
    return r.out;
}

std::optional<std::string> XSession::wait_window(const std::string& title, double timeout_s,
                                                 bool only_visible) const {
    std::optional<std::string> found;
    wait_until(
        [&] {
            auto ids = find_windows(title, only_visible);
            if (!ids.empty()) found = ids.front();
            return found.has_value();
        },
        timeout_s);
    return found;
}

std::optional<Geometry> XSession::geometry(const std::string& window) const {
    const std::string s = run({"xwininfo", "-id", window}, 5.0).out;
    auto field = [&](const char* name) -> std::optional<int> {
        const auto p = s.find(name);
        if (p == std::string::npos) return std::nullopt;
        return std::atoi(s.c_str() + p + std::strlen(name));
    };
    auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:"), w = field("Width:"),
         h = field("Height:");
    if (!x || !y || !w || !h) return std::nullopt;
    return Geometry{*x, *y, *w, *h};
}

std::string XSession::window_title(const std::string& window) const {
    return output({"xdotool", "getwindowname", window});
}

bool XSession::focus(const std::string& window) const {
    return run({"xdotool", "windowactivate", "--sync", window}, 5.0).status == 0 ||
           run({"xdotool", "windowfocus", "--sync", window}, 5.0).status == 0;
}

bool XSession::key(const std::string& window, const std::string& keys) const {
    return focus(window) && run({"xdotool", "key", "--clearmodifiers", keys}, 5.0).status == 0;
}

bool XSession::type(const std::string& window, const std::string& text) const {
    return focus(window) && run({"xdotool", "type", "--delay", "20", text}, 20.0).status == 0;
}

bool XSession::click(int x, int y, int button) const {
    return run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                std::to_string(button)},
               5.0)
               .status == 0;
}

bool XSession::drag(int x0, int y0, int x1, int y1, const std::function<bool()>& settle, int button) const {
    const std::string b = std::to_string(button);
    const std::vector<std::vector<std::string>> steps = {
        {"mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mousedown", b},
        {"mousemove", "--sync", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2)},
        {"mousemove", "--sync", std::to_string(x1), std::to_string(y1)},
        {"mouseup", b}};
    if (!settle) {
        std::vector<std::string> all{"xdotool"};
        for (const auto& s : steps) all.insert(all.end(), s.begin(), s.end());
        return run(all, 10.0).status == 0;
    }
    for (auto step : steps) {
        step.insert(step.begin(), "xdotool");
        if (run(step, 10.0).status != 0 || !settle()) return false;
    }
    return true;
}

namespace {
// "root_pass" timing lines of `text` from `from` on.
std::size_t root_passes(const std::string& text, std::size_t from) {
    const std::string frame = "ORVANTA_TIMING root_pass ";
    std::size_t n = 0;
    for (std::size_t at = text.find(frame, from); at != std::string::npos; at = text.find(frame, at + 1))
        if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
}
}  // namespace

std::size_t cover_frames(const Process& p) {
    const std::string text = p.stderr_text();
    const std::size_t from = text.rfind("ORVANTA_TIMING cover_first_pass ");
    return from == std::string::npos ? 0 : root_passes(text, from);
}

std::size_t main_window_frames(const Process& p) { return root_passes(p.stderr_text(), 0); }

bool cover_takes_clicks(const Process& app) { return wait_until([&] { return cover_frames(app) >= 6; }, 30.0); }

bool click_on_cover(const XSession& x, const Process& app, int px, int py) {
    return cover_takes_clicks(app) && x.click(px, py);
}

bool drag_on_cover(const XSession& x, const Process& app, int x0, int y0, int x1, int y1) {
    if (!cover_takes_clicks(app)) return false;
    return x.drag(x0, y0, x1, y1, [&] {
        const std::size_t from = cover_frames(app);
        return wait_until([&] { return cover_frames(app) >= from + 2; }, 30.0);
    });
}

namespace {
// The colours of a strip of the window 80 x 5 pixels from (wx, wy - 2), as
// ImageMagick writes them: wide enough to cross an entry's label.
std::string window_strip(const XSession& x, const std::string& window, int wx, int wy) {
    const fs::path shot = x.home() / "menu-probe.png";
    if (x.run({"import", "-window", window, shot.string()}, 10.0).status != 0) return {};
    return x.output({"convert", shot.string(), "-crop", "80x5+" + std::to_string(wx) + "+" + std::to_string(wy - 2),
                     "-depth", "8", "txt:-"});
}

// After input: true once the window's strip differs from `before`. A
// program that writes its frames (ORVANTA_TIMING) is waited on frame by
// frame: the input counts as lost only when it ran frames after it and
// then stayed idle with the strip unchanged; a slow frame under load is
// waited out however long it takes, so the input is never given twice.
// Without frame lines the wait is `quick` seconds.
bool changed_after_input(const XSession& x, const Process& app, const std::string& window, int wx, int wy,
                         const std::string& before, std::size_t frames_before, double quick) {
    if (main_window_frames(app) == 0)
        return wait_until([&] { return window_strip(x, window, wx, wy) != before; }, quick);
    std::size_t seen = frames_before;
    auto last_frame = std::chrono::steady_clock::now();
    bool changed = false;
    wait_until([&] {
        if ((changed = window_strip(x, window, wx, wy) != before)) return true;
        if (const std::size_t n = main_window_frames(app); n != seen) seen = n, last_frame = std::chrono::steady_clock::now();
        return seen >= frames_before + 2 && std::chrono::steady_clock::now() - last_frame > std::chrono::seconds(3);
    }, 120.0);
    return changed;
}

// Whether a strip holds a light pixel, such as a menu title's letters.
bool shows_text(const std::string& strip) {
    for (std::size_t at = strip.find('#'); at != std::string::npos && at + 7 <= strip.size(); at = strip.find('#', at + 1)) {
        const unsigned long rgb = std::strtoul(strip.substr(at + 1, 6).c_str(), nullptr, 16);
        if ((rgb >> 16 & 0xff) > 0x90 && (rgb >> 8 & 0xff) > 0x90 && (rgb & 0xff) > 0x90) return true;
    }
    return false;
}

}  // namespace

bool request_close(const std::string& display, const std::string& window, CloseBy by) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [&](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(std::stoul(window));
    xcb_window_t to = ev.window;
    std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    if (by == CloseBy::WindowManager) {
        ev.type = atom("_NET_CLOSE_WINDOW");
        ev.data.data32[0] = XCB_CURRENT_TIME;
        ev.data.data32[1] = 2;  // from a pager: the user's own request
        to = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    } else {
        ev.type = atom("WM_PROTOCOLS");
        ev.data.data32[0] = atom("WM_DELETE_WINDOW");
        ev.data.data32[1] = XCB_CURRENT_TIME;
    }
    xcb_generic_error_t* e = xcb_request_check(
        c, xcb_send_event_checked(c, 0, to, mask, reinterpret_cast<const char*>(&ev)));
    const bool sent =
        !e && ev.type != XCB_ATOM_NONE && (by == CloseBy::WindowManager || ev.data.data32[0] != XCB_ATOM_NONE);
    free(e);
    xcb_disconnect(c);
    return sent;
}

std::optional<std::string> start_session_bus(XSession& x, Process** bus) {
    Process& daemon = x.start(private_bus_command(x.home() / "session-bus"));
    if (bus) *bus = &daemon;
    std::string address;
    if (!wait_until([&] { return (address = daemon.stdout_text()).find('\n') != std::string::npos; }, 10.0))
        return std::nullopt;
    return chomp(address.substr(0, address.find('\n')));
}

bool main_window_rests(const Process& app, double timeout_s) {
    if (main_window_frames(app) == 0) return true;
    std::size_t seen = main_window_frames(app);
    auto since = std::chrono::steady_clock::now();
    return wait_until([&] {
        if (const std::size_t n = main_window_frames(app); n != seen) seen = n, since = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - since > std::chrono::seconds(1);
    }, timeout_s);
}

namespace {
// The pointer is placed at every step: while the program starts, the window
// manager may still move the window under it. (No --sync: it waits for ever
// when the pointer is there already.)
bool move_in_window(const XSession& x, Process& app, const std::string& window, int wx, int wy, bool click) {
    std::vector<std::string> cmd{"xdotool", "mousemove", "--window", window, std::to_string(wx), std::to_string(wy)};
    if (click) cmd.insert(cmd.end(), {"click", "1"});
    return app.running() && x.run(cmd, 5.0).status == 0;
}
}  // namespace

bool open_menu(const XSession& x, Process& app, const std::string& window, int title_x, int entry_y,
               std::string* closed_strip) {
    const auto move = [&](int wx, int wy, bool click) { return move_in_window(x, app, window, wx, wy, click); };
    const int sx = title_x - 12;
    // The entry's place before the drop-down covers it, once the window shows
    // the editor (its menu bar's title is painted), the program rests, two
    // pictures agree and the window kept its place and size meanwhile.
    // Start-up builds fonts, which takes long on a loaded machine.
    std::string closed;
    const bool settled = wait_until([&] {
        const auto g = x.geometry(window);
        if (!main_window_rests(app) || !move(title_x, 22, false) || !main_window_rests(app)) return false;
        const std::string title = window_strip(x, window, sx, 12);
        const std::string first = window_strip(x, window, sx, entry_y);
        if (first.empty() || !shows_text(title)) return false;
        closed = window_strip(x, window, sx, entry_y);
        const auto still = x.geometry(window);
        return closed == first && g && still && g->x == still->x && g->y == still->y && g->width == still->width &&
               g->height == still->height;
    }, 120.0);
    if (!settled) return false;
    // A click the window manager takes right after mapping is not ours, and
    // a click can be lost: click until the drop-down shows, but only again
    // once the program showed that it had the click and did not open it.
    bool opened = false;
    for (int attempt = 0; attempt < 12 && !opened; ++attempt) {
        const std::size_t frames = main_window_frames(app);
        if (!move(title_x, 22, true)) return false;
        opened = changed_after_input(x, app, window, sx, entry_y, closed, frames, 1.5);
    }
    if (opened && closed_strip) *closed_strip = closed;
    return opened;
}

bool menu_closed_again(const XSession& x, const Process& app, const std::string& window, int title_x, int entry_y,
                       const std::string& closed_strip) {
    return wait_until([&] { return main_window_rests(app) && window_strip(x, window, title_x - 12, entry_y) == closed_strip; },
                      20.0);
}

bool choose_menu_entry(const XSession& x, Process& app, const std::string& window, int title_x, int entry_y) {
    const auto move = [&](int wx, int wy, bool click) { return move_in_window(x, app, window, wx, wy, click); };
    const int sx = title_x - 12;
    if (!open_menu(x, app, window, title_x, entry_y)) return false;
    // Two moves: the toolkit takes the first as the pointer entering the
    // drop-down; the entry shows its hover once a frame ran for the second.
    if (!move(title_x + 20, entry_y - 2, false) || !main_window_rests(app) || !move(title_x + 20, entry_y, false) ||
        !main_window_rests(app))
        return false;
    const std::string open = window_strip(x, window, sx, entry_y);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::size_t frames = main_window_frames(app);
        if (!move(title_x + 20, entry_y, true)) return false;
        if (changed_after_input(x, app, window, sx, entry_y, open, frames, 10.0)) return true;
        if (main_window_frames(app) == 0) return false;
    }
    return false;
}

bool XSession::screenshot_root(const fs::path& png) const {
    return run({"import", "-window", "root", png.string()}, 20.0).status == 0 && fs::exists(png);
}

bool paint_root(const XSession& x, const std::string& pil_script, const std::vector<std::string>& args) {
    const fs::path png = x.home() / "root.png";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", pil_script, png.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // display answers 1 even when the root shows the picture: only a hang
    // counts as failing.
    return x.run(argv, 60.0).status == 0 && !x.run({"display", "-window", "root", png.string()}, 30.0).timed_out;
}

std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& dir, const std::string& ext) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ext) out.push_back(it->path());
    return out;
}

bool wait_started(Process& app, double timeout_s) {
    return wait_until([&] { return main_window_frames(app) > 0 || !app.running(); }, timeout_s) &&
           main_window_frames(app) > 0;
}

}  // namespace testsupport
