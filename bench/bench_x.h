#pragma once
// Helpers of the benchmarks that drive the real program under X: the trace's
// clock and marks, and keys sent through XTEST.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace bench {

// Points this process's windows at `x`'s display; false (said on stderr)
// when the server did not start.
inline bool use_display_of(const testsupport::XSession& x) {
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return false;
    }
    for (const char* k : {"DISPLAY", "XDG_RUNTIME_DIR", "HOME"}) setenv(k, x.env()[k].c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

inline long long now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Timestamps of the trace lines starting with `label`.
inline std::vector<long long> marks(const std::string& err, const std::string& label) {
    std::vector<long long> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ORVANTA_TIMING " + label, 0) != 0) continue;
        const auto sp = line.rfind(' ');
        out.push_back(std::atoll(line.c_str() + sp + 1));
    }
    return out;
}

// Watches one window's map events on a connection of its own; without a
// window, those of every top-level window (for a managed window, its
// window manager's frame, mapped with it).
class MapWatch {
public:
    MapWatch(const std::string& display, std::optional<std::uint32_t> window)
        : m_c(xcb_connect(display.c_str(), nullptr)), m_any(!window) {
        m_w = window ? *window : xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const std::uint32_t mask = window ? XCB_EVENT_MASK_STRUCTURE_NOTIFY : XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_w, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
    }
    ~MapWatch() { xcb_disconnect(m_c); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    // The time (trace clock, µs) of the next map event of the window, none after `limit`.
    std::optional<long long> next_map(std::chrono::milliseconds limit) {
        const auto until = clk::now() + limit;
        while (clk::now() < until) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                    (m_any ? map->event == m_w : map->window == m_w);
                std::free(e);
                if (mapped) return now_us();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }

private:
    xcb_connection_t* m_c;
    bool m_any;
    std::uint32_t m_w = 0;
};

class Keyboard {
public:
    explicit Keyboard(const std::string& display) : m_c(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(m_c)) return;
        xcb_key_symbols_t* syms = xcb_key_symbols_alloc(m_c);
        const auto code = [&](xcb_keysym_t sym) {
            xcb_keycode_t k = 0;
            if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, sym)) {
                k = codes[0];
                std::free(codes);
            }
            return k;
        };
        m_print = code(0xff61 /* Print */);
        m_control = code(0xffe3 /* Control_L */);
        m_shift = code(0xffe1 /* Shift_L */);
        xcb_key_symbols_free(syms);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~Keyboard() { xcb_disconnect(m_c); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    bool ok() const { return m_print != 0 && m_control != 0 && m_shift != 0; }
    // Presses and releases Print, with Ctrl and Shift held when `ctrl_shift`
    // (the all-screens shortcut); returns when the requests were sent.
    long long press_print(bool ctrl_shift = false) {
        std::vector<xcb_keycode_t> keys{m_print};
        if (ctrl_shift) keys = {m_control, m_shift, m_print};
        for (xcb_keycode_t k : keys) xcb_test_fake_input(m_c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        const long long t = now_us();
        xcb_flush(m_c);
        return t;
    }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_print = 0, m_control = 0, m_shift = 0;
};

// Settings that start the program hidden (no editor, no clipboard, captures
// under home/shots) and a tray (trayer) to live in: without one the program
// shows its window after a grace period, and every capture would then wait
// for it to hide. False when the tray's panel did not come up.
inline bool hidden_in_a_tray(testsupport::XSession& x) {
    write_bytes(x.config_home() / "Orvanta" / "settings.json",
                "{\"version\": 2, \"start_hidden\": true, \"open_viewer_after\": false, \"copy_to_clipboard\": false, "
                "\"output_dir\": \"" + (x.home() / "shots").string() + "\"}");
    x.start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    return testsupport::wait_until([&] { return !x.output({"xdotool", "search", "--classname", "^panel$"}).empty(); }, 10.0);
}

}  // namespace bench
