#include "support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/settings_env.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Openbox names its check window before it manages what is mapped: a window
// mapped in between can stay unmapped for good, with no frame and no
// WM_STATE (the shortcut journey's xmessage did, one run in twenty). A probe
// mapped now, and mapped again while nothing takes it, is reparented into a
// frame once the window manager handles map requests.
//
// The probe is then withdrawn and waited out before it is destroyed: the next
// client gets the same id range, and openbox, still busy with a probe that
// vanished under it, took that client's window for the probe and left it at
// the probe's 1x1. It also must not count among the test's own windows.
bool window_listed(Display* d, Window root, Atom list, Window w) {
    Atom type;
    int format;
    unsigned long n = 0, rest;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, root, list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &rest, &data) == Success &&
        data && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < n && !found; ++i) found = ids[i] == w;
    }
    if (data) XFree(data);
    return found;
}

bool wm_manages_new_windows(const std::string& display, double timeout_s) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Window root = DefaultRootWindow(d);
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, probe, StructureNotifyMask);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout_s));
    // Reads the probe's events until `done` holds for one of them.
    const auto wait_event = [&](auto done, std::chrono::steady_clock::time_point until) {
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (done(e)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < end) {
        XMapWindow(d, probe);
        XSync(d, False);
        managed = wait_event([&](const XEvent& e) { return e.type == ReparentNotify && e.xreparent.parent != root; },
                             std::min(std::chrono::steady_clock::now() + std::chrono::seconds(1), end));
    }
    bool released = false;
    if (managed && wait_event([](const XEvent& e) { return e.type == MapNotify; }, end)) {
        XUnmapWindow(d, probe);
        XSync(d, False);
        const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
        released = wait_event([&](const XEvent& e) { return e.type == ReparentNotify && e.xreparent.parent == root; }, end);
        const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        released = released && wait_until([&] { return !window_listed(d, root, list, probe); }, left);
    }
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    return managed && released;
}

}  // namespace

XServer::XServer(const std::string& screen, const std::vector<std::string>& extra) {
    char tmpl[] = "/tmp/orvanta-xvfb-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m_error = "mkdtemp failed";
        return;
    }
    m_dir = tmpl;
    // The server writes its display number to a pipe once it accepts clients.
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = "pipe failed";
        return;
    }
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-noreset",
                                  "-nolisten", "tcp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_server = start_process(argv, current_env(), m_dir / "xvfb.out", m_dir / "xvfb.err", {fds[1], true});
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, std::size_t(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        m_error = "Xvfb did not start: " + read_bytes(m_dir / "xvfb.err");
        return;
    }
    m_display = ":" + number;
}

XServer::~XServer() {
    stop();
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
}

Env XServer::env() const {
    Env e = current_env();
    e["DISPLAY"] = m_display;
    return e;
}

bool XServer::start_wm() { return start_wm(env()); }

bool XServer::start_wm(const Env& base) {
    if (!ok()) return false;
    Env env = base;
    env["DISPLAY"] = m_display;
    m_wm = start_process({"openbox", "--config-file", ORVANTA_TESTENV_DIR "/openbox-rc.xml"}, env, m_dir / "wm.out",
                         m_dir / "wm.err", {-1, true});
    const bool up = wait_until(
        [&] {
            return run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env, 2.0).out.find("window id") !=
                   std::string::npos;
        },
        15.0);
    if (!up) m_error = "openbox did not start: " + read_bytes(m_dir / "wm.err");
    else if (!wm_manages_new_windows(m_display, 15.0)) m_error = "openbox manages no window: " + read_bytes(m_dir / "wm.err");
    return ok() && up;
}

void XServer::stop() {
    if (m_wm) m_wm->kill(0.5);
    if (m_server) m_server->kill(1.0);
    m_wm.reset();
    m_server.reset();
}

}  // namespace testsupport
