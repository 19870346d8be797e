/*
 * Connects to an X display as a client of its own and grabs Print on the root window for one set
 * of modifiers. The grab lasts as long as the connection, and the first failure is kept as text
 * for the caller.
 */
#include "support/held_key.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <cstdlib>

namespace testsupport {

HeldKey::HeldKey(const std::string& display, unsigned modifiers) {
    m_conn = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_conn)) {
        m_error = "no connection to " + display;
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(m_conn);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_Print);
    if (!codes || *codes == XCB_NO_SYMBOL) m_error = "no key code for Print";
    // Print may sit on several key codes; each is grabbed, up to the first failure.
    for (xcb_keycode_t* c = codes; m_error.empty() && *c != XCB_NO_SYMBOL; ++c) {
        // The checked request waits for the server's answer, so a combination already held by
        // another client shows up here as an error.
        xcb_generic_error_t* e = xcb_request_check(
            m_conn, xcb_grab_key_checked(m_conn, 1, root, std::uint16_t(modifiers), *c, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
        if (e) m_error = "the grab failed with X error " + std::to_string(e->error_code);
        std::free(e);
    }
    std::free(codes);
    xcb_key_symbols_free(syms);
}

void HeldKey::let_go() {
    if (m_conn) xcb_disconnect(m_conn);
    // Lets the destructor call this again after an early release.
    m_conn = nullptr;
}

}  // namespace testsupport
