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

// Shown through a pointer grab of our own with that cursor, which the server
// shows wherever the pointer is. Read from a window under the pointer it was
// sometimes another client's cursor: a program still working through a
// click holds the pointer (its toolkit's drag capture) and the server shows
// that program's cursor instead.
std::vector<std::uint32_t> font_cursor_image(const std::string& display, unsigned shape, int x, int y) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window probe = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &a);
    const Cursor cursor = XCreateFontCursor(d, shape);
    XMapRaised(d, probe);
    XSync(d, False);
    std::vector<std::uint32_t> px;
    // Another client's grab ends once its drag does.
    if (wait_until([&] {
            return XGrabPointer(d, probe, False, 0, GrabModeAsync, GrabModeAsync, None, cursor, CurrentTime) ==
                   GrabSuccess;
        }, 10.0)) {
        XSync(d, False);
        px = image_of(XGetXCBConnection(d));
        XUngrabPointer(d, CurrentTime);
    }
    XDestroyWindow(d, probe);
    XFreeCursor(d, cursor);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
    return px;
}

}  // namespace testsupport
