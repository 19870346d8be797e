/*
 * Looks at and changes other clients' windows over a short-lived X connection of its own.
 * embedding_clients walks the whole window tree from the root and picks the windows that have the
 * _XEMBED_INFO property, whatever its value. Either function gives up early when the display
 * cannot be opened.
 */
#include "support/x_embed.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <utility>

namespace testsupport {

std::vector<EmbeddingClient> embedding_clients(const std::string& display) {
    std::vector<EmbeddingClient> out;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return out;
    const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    const Window root = DefaultRootWindow(d);
    std::vector<std::pair<Window, Window>> todo{{root, root}};  // window, parent
    while (!todo.empty()) {
        // Copied out before the pop, as the pushes below may reuse or move the stack's storage.
        auto [w, parent] = todo.back();
        todo.pop_back();
        int count = 0;
        if (Atom* props = XListProperties(d, w, &count)) {
            // An icon docked in a tray panel has the panel as parent and gets true; one directly
            // below the root gets false.
            if (std::find(props, props + count, info) != props + count)
                out.push_back({static_cast<std::uint32_t>(w), parent != root});
            XFree(props);
        }
        Window r = 0, p = 0, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, w, &r, &p, &kids, &n)) {
            for (unsigned i = 0; i < n; ++i) todo.emplace_back(kids[i], w);
            if (kids) XFree(kids);
        }
    }
    XCloseDisplay(d);
    return out;
}

bool destroy_window(const std::string& display, std::uint32_t window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XDestroyWindow(d, window);
    // Waits until the server has handled the request, so the window is gone when this returns.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

}  // namespace testsupport
