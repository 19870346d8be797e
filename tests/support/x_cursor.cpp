#include "support/x_cursor.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xfixes.h>

#include <cstdlib>

#include "support/process.h"

namespace testsupport {
namespace {

std::vector<std::uint32_t> image_of(xcb_connection_t* c) {
    std::vector<std::uint32_t> px;
    auto* v = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
    if (!v) return px;
    free(v);
    auto* r = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (!r) return px;
    const std::uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r);
    px.assign(p, p + xcb_xfixes_get_cursor_image_cursor_image_length(r));
    px.push_back(std::uint32_t(r->xhot) << 16 | r->yhot);
    free(r);
    return px;
}

}  // namespace

std::vector<std::uint32_t> pointer_image(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    auto px = image_of(XGetXCBConnection(d));
    XCloseDisplay(d);
    return px;
}

std::vector<std::uint32_t> font_cursor_image(const std::string& display, unsigned shape, int x, int y) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window probe = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &a);
    const Cursor cursor = XCreateFontCursor(d, shape);
    XDefineCursor(d, probe, cursor);
    XMapRaised(d, probe);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 20, 20);
    XSync(d, False);
    const auto before = image_of(XGetXCBConnection(d));
    std::vector<std::uint32_t> px;
    // Shown once the server has mapped the window under the pointer.
    wait_until([&] {
        px = image_of(XGetXCBConnection(d));
        return !px.empty() && px != before;
    }, 3.0);
    XDestroyWindow(d, probe);
    XFreeCursor(d, cursor);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
    return px;
}

}  // namespace testsupport
