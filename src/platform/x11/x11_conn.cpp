// The X11 connections: the capture thread's own (X11Conn, with atoms and the
// first shared-memory segment), the process-wide shared one, error texts, and
// the wait for the main window to vanish.

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <xcb/shm.h>

#include "platform/x11/x11.h"
#include "core/slots.h"

namespace x11 {

namespace {

// Walks the set-up's screen list; `rem` reaches 0 when the list runs out, so a number past the
// last screen gives nullptr. The result points into memory the connection owns and dies with it.
const xcb_screen_t* nth_screen(const xcb_setup_t* setup, int n) {
    if (n < 0) return nullptr;
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// Owns the connection and forwards to the free functions. The x11:: prefix is needed: inside the
// class the plain names would find the members themselves.
class X11Backend final : public capture::CaptureBackend {
public:
    explicit X11Backend(std::unique_ptr<X11Conn> x) : m_x(std::move(x)) {}
    std::vector<geom::MonitorInfo> list_monitors() override { return x11::list_monitors(*m_x); }
    Result<std::vector<MonitorImage>> grab_monitors(const std::vector<geom::MonitorInfo>& monitors) override {
        return x11::grab_monitors(*m_x, monitors);
    }
    capture::TopWindows list_top_windows() override { return x11::list_top_windows(*m_x); }
    std::optional<PointerPicture> pointer_picture() override { return x11::pointer_picture(*m_x); }
    void release_spare_memory() override { x11::release_spare_memory(*m_x); }
    void warm_up() override { x11::warm_up(*m_x); }

private:
    std::unique_ptr<X11Conn> m_x;
};

}  // namespace

// Takes over `c`, which the destructor disconnects; nobody else may close it.
X11Conn::X11Conn(xcb_connection_t* c, int screen, xcb_window_t root)
    : m_conn(c), m_screen(nth_screen(xcb_get_setup(c), screen)), m_root(root) {}

X11Conn::~X11Conn() {
    // The segment goes first because the detach request needs the connection still open.
    if (shm) {
        detach_shm_segment(m_conn, shm->shmseg);
        if (shm->fd >= 0) ::close(shm->fd);
        shm.reset();
    }
    xcb_disconnect(m_conn);
}

std::string connection_error_text(int code) {
    switch (code) {
    case XCB_CONN_ERROR: return "socket, pipe or stream error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request longer than the server accepts";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen on the server";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "descriptor passing failed";
    default: return "connection error " + std::to_string(code);
    }
}

// Only reads `e`; the caller still owns it and frees it afterwards. A null `e` is what xcb leaves
// when the connection broke before an answer came.
Error x11_error(xcb_connection_t* c, const xcb_generic_error_t* e) {
    if (!e) {
        int code = xcb_connection_has_error(c);
        return make_error("", code ? connection_error_text(code) : "X11 request failed");
    }
    return make_error("", "X11 error " + std::to_string(e->error_code) + " (sequence " + std::to_string(e->sequence) +
                              ", value " + std::to_string(e->resource_id) + ", request " +
                              std::to_string(e->major_code) + "." + std::to_string(e->minor_code) + ")");
}

Result<xcb_atom_t> intern_atom_checked(xcb_connection_t* c, const char* name) {
    xcb_generic_error_t* err = nullptr;
    auto* r = xcb_intern_atom_reply(c, intern_atom(c, name), &err);
    // `err` may still be null here, which both x11_error and free accept. The text is built before
    // the error is freed.
    if (!r) {
        Error e = x11_error(c, err);
        std::free(err);
        return e;
    }
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

// Sends the request without waiting, so several can be under way before the first reply is read.
// The 0 asks the server to create the atom if it does not exist yet.
xcb_intern_atom_cookie_t intern_atom(xcb_connection_t* c, const char* name) {
    return xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name);
}

// `length` counts 32-bit units, not bytes: 1 fetches up to 4 bytes and 1024 up to 4096. The zeros
// mean that the property is not deleted and is read from its start.
xcb_get_property_cookie_t get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                       std::uint32_t length) {
    return xcb_get_property(c, 0, w, prop, type, 0, length);
}

xcb_get_property_cookie_t get_property_1024(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    return get_property(c, w, prop, type, 1024);
}

// Asks the server for the present size; the screen record in the connection set-up keeps the
// values from connect time.
Result<RootGeometry> root_geometry(xcb_connection_t* c, xcb_window_t root) {
    xcb_generic_error_t* err = nullptr;
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), &err);
    if (!g) {
        Error e = x11_error(c, err);
        std::free(err);
        return e;
    }
    RootGeometry out{g->width, g->height, g->depth};
    std::free(g);
    return out;
}

Result<std::unique_ptr<X11Conn>> connect_x11() {
    int screen_num = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_num);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // failed connection still has to be disconnected.
    if (int code = xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return make_error("capture.x11.connect", connection_error_text(code));
    }
    const xcb_screen_t* scr = nth_screen(xcb_get_setup(c), screen_num);
    if (!scr) {
        xcb_disconnect(c);
        return make_error("capture.x11.no_screen");
    }
    // From here on `x` owns the connection, so the early return in the atom loop closes it through
    // the destructor and must not disconnect it itself.
    auto x = std::make_unique<X11Conn>(c, screen_num, scr->root);
    // Slots and names are paired by position: a new atom needs an entry at the same place in both
    // lists.
    xcb_atom_t* slots[] = {&x->atoms.client_list_stacking, &x->atoms.wm_name, &x->atoms.wm_pid,
                           &x->atoms.utf8_string, &x->atoms.active_window, &x->atoms.frame_extents};
    const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "_NET_WM_PID",
                           "UTF8_STRING", "_NET_ACTIVE_WINDOW", "_NET_FRAME_EXTENTS"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        auto a = intern_atom_checked(c, names[i]);
        if (!a) return a.error();
        *slots[i] = *a;
    }
    auto geo = root_geometry(c, x->root());
    // One segment holds the whole root at 4 bytes a pixel: 1920 x 1080 needs 8,294,400 bytes. That
    // size is also the fallback when the geometry query fails. The product is widened to 64 bits
    // before it is multiplied.
    const std::uint64_t size = geo ? std::uint64_t(geo->width) * geo->height * 4 : 1920ull * 1080 * 4;
    // A missing segment is not an error: `shm` stays empty and grabs go through GetImage.
    if (auto seg = create_shm_segment(c, size)) x->shm = std::move(seg.value());
    x->pid = std::uint32_t(::getpid());
    return x;
}

Result<std::unique_ptr<capture::CaptureBackend>> connect() {
    if (platform::detect_wayland()) return make_error("capture.portal.unreachable", "no portal back-end");
    auto x = connect_x11();
    if (!x) return x.error();
    return std::unique_ptr<capture::CaptureBackend>(new X11Backend(std::move(x.value())));
}

// The static's initialiser runs once even when several threads arrive together, and its failure is
// kept too: after a nullptr, later calls return nullptr without another attempt.
SharedConnection* shared_connection() {
    // Opened once and kept for the whole process (also by the selection cover).
    static SharedConnection* shared = []() -> SharedConnection* {
        int screen_num = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen_num);
        const xcb_screen_t* scr = xcb_connection_has_error(c) ? nullptr : nth_screen(xcb_get_setup(c), screen_num);
        if (!scr) {
            xcb_disconnect(c);
            return nullptr;
        }
        // Never deleted, so the connection and its mutex stay valid for threads that still run
        // while the process ends.
        auto* s = new SharedConnection;
        s->conn = c;
        s->root = scr->root;
        return s;
    }();
    return shared;
}

bool is_own_window(xcb_connection_t* c, xcb_atom_t wm_pid, xcb_window_t window) {
    auto* r = xcb_get_property_reply(c, get_property(c, window, wm_pid, XCB_ATOM_CARDINAL, 1), nullptr);
    if (!r) return false;
    // A window without the property answers with format 0 and gives an empty list, hence false.
    // The values are copied out before the reply that holds them is freed.
    auto v = r->format == 32 ? u32_list(static_cast<const std::uint8_t*>(xcb_get_property_value(r)),
                                        std::size_t(xcb_get_property_value_length(r)))
                             : std::vector<std::uint32_t>{};
    std::free(r);
    return !v.empty() && v[0] == std::uint32_t(::getpid());
}

namespace {

// An id the server no longer knows brings an error instead of a reply, which reads as null; so
// does a broken connection.
bool window_exists(xcb_connection_t* c, xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    std::free(a);
    return a != nullptr;
}

// `ok` tells a failed query from a window without children, as both return an empty list. The
// child array lies inside the reply, so it is copied before the free.
std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t w, bool& ok) {
    auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    ok = t != nullptr;
    if (!t) return {};
    auto* ch = xcb_query_tree_children(t);
    std::vector<xcb_window_t> out(ch, ch + xcb_query_tree_children_length(t));
    std::free(t);
    return out;
}

// The main window from the slot, else the first own top-level window (one
// level below the root's children too, where a window manager reparents).
std::optional<xcb_window_t> window_to_watch(SharedConnection& s) {
    // The id in the slot may belong to a window already destroyed, so it is used only if the
    // server still knows it; otherwise the search by process id takes over.
    if (auto id = core::x11_window_slot(); id && window_exists(s.conn, *id)) return *id;
    auto pid_atom = intern_atom_checked(s.conn, "_NET_WM_PID");
    if (!pid_atom) return std::nullopt;
    bool ok = false;
    for (xcb_window_t child : children_of(s.conn, s.root, ok)) {
        if (is_own_window(s.conn, *pid_atom, child)) return child;
        bool sub_ok = false;
        for (xcb_window_t sub : children_of(s.conn, child, sub_ok))
            if (is_own_window(s.conn, *pid_atom, sub)) return sub;
    }
    return std::nullopt;
}

}  // namespace

void wait_main_window_gone() {
    using namespace std::chrono;
    SharedConnection* s = shared_connection();
    // Without a shared connection there is nothing to poll, but the caller still gets the closing
    // pause.
    if (!s) {
        std::this_thread::sleep_for(32ms);
        return;
    }
    // Held through the polling and the last sleep, so other users of the shared connection can
    // wait here for somewhat more than 332 ms.
    std::lock_guard lock(s->mutex);
    auto watched = window_to_watch(*s);
    if (watched) {
        const auto start = steady_clock::now();
        while (steady_clock::now() - start < 300ms) {
            auto* a = xcb_get_window_attributes_reply(s->conn, xcb_get_window_attributes(s->conn, *watched), nullptr);
            // A destroyed window gives no reply and counts as gone. One that is mapped under an
            // unmapped parent is "unviewable", not unmapped, and keeps the loop going.
            const bool gone = !a || a->map_state == XCB_MAP_STATE_UNMAPPED;
            std::free(a);
            if (gone) break;
            std::this_thread::sleep_for(4ms);
        }
    }
    // Reached in each case: window gone, time limit passed, or no window found.
    std::this_thread::sleep_for(32ms);
}

std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() {
    if (platform::detect_wayland()) return std::nullopt;
    SharedConnection* s = shared_connection();
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    auto* q = xcb_query_pointer_reply(s->conn, xcb_query_pointer(s->conn, s->root), nullptr);
    if (!q) return std::nullopt;
    std::optional<std::pair<std::int32_t, std::int32_t>> out;
    // When the pointer is on another screen of the display, its coordinates do not belong to this
    // root, so no position is returned.
    if (q->same_screen) out = std::pair<std::int32_t, std::int32_t>(q->root_x, q->root_y);
    std::free(q);
    return out;
}

bool warp_pointer(std::int32_t x, std::int32_t y) {
    if (platform::detect_wayland()) return false;
    // The request carries signed 16-bit coordinates. Without this check an x of 40000 would wrap
    // to -25536 and send the pointer elsewhere.
    if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) return false;
    SharedConnection* s = shared_connection();
    if (!s) return false;
    std::lock_guard lock(s->mutex);
    // Checked, so a refused warp is not reported as a moved pointer.
    auto cookie = xcb_warp_pointer_checked(s->conn, XCB_NONE, s->root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    // Waits for the server's verdict, so on return the warp has been processed. A non-null error
    // belongs to this function and is freed here.
    if (auto* e = xcb_request_check(s->conn, cookie)) {
        std::free(e);
        return false;
    }
    return true;
}

}  // namespace x11
