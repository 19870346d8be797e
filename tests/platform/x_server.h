#pragma once
// A private Xvfb (with openbox on request) for one test, and a few helpers to
// put windows on it and read it back with ImageMagick's import.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

#include "render/image.h"
#include "support/x_server.h"

namespace testx {

// Runs a shell command with DISPLAY set; its exit status.
inline int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Waits until the command succeeds (at most 15 s, also on a loaded machine).
inline bool wait_for(const std::string& cmd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (run(cmd + " >/dev/null 2>&1") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The shared private server, named in this process's DISPLAY for the X11
// code under test (openbox by start_wm()).
class XServer : public testsupport::XServer {
public:
    // `screen` e.g. "1920x1080x24"; extra arguments go to Xvfb.
    explicit XServer(const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {})
        : testsupport::XServer(screen, extra) {
        if (ok()) setenv("DISPLAY", display().c_str(), 1);
    }
};

// A client with solid-coloured windows of its own connection.
class Client {
public:
    Client() {
        m_c = xcb_connect(nullptr, nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    }
    ~Client() { xcb_disconnect(m_c); }

    xcb_window_t window(const std::string& title, int x, int y, int w, int h, std::uint32_t pixel) {
        xcb_window_t id = xcb_generate_id(m_c);
        std::uint32_t values[] = {pixel};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, id, m_screen->root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            std::uint32_t(title.size()), title.data());
        xcb_map_window(m_c, id);
        xcb_flush(m_c);
        m_windows.push_back(id);
        return id;
    }
    // Waits until the window manager lists `count` clients. A window mapped
    // while openbox is still starting can be missed: map such ones again.
    bool wait_managed(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto remap = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        const xcb_atom_t stacking = atom("_NET_CLIENT_LIST_STACKING");
        while (std::chrono::steady_clock::now() < end) {
            auto* r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, m_screen->root, stacking, XCB_ATOM_WINDOW, 0, 1024),
                                             nullptr);
            const std::size_t n = r ? std::size_t(xcb_get_property_value_length(r)) / 4 : 0;
            free(r);
            if (n >= count) return true;
            if (std::chrono::steady_clock::now() > remap) {
                for (auto id : m_windows) xcb_unmap_window(m_c, id);
                for (auto id : m_windows) xcb_map_window(m_c, id);
                xcb_flush(m_c);
                remap += std::chrono::seconds(2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void set_latin1_title_only(xcb_window_t id, const std::string& bytes) {
        xcb_delete_property(m_c, id, atom("_NET_WM_NAME"));
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(bytes.size()), bytes.data());
        xcb_flush(m_c);
    }
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    void sync() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

private:
    xcb_connection_t* m_c;
    xcb_screen_t* m_screen;
    std::vector<xcb_window_t> m_windows;
};

// The root as ImageMagick's import reads it, RGBA.
inline Image import_root(std::uint32_t w, std::uint32_t h) {
    char path[] = "/tmp/orvanta-import-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    Image img(w, h);
    std::string cmd = "import -window root -depth 8 rgba:" + std::string(path);
    if (run(cmd) == 0) {
        FILE* f = fopen(path, "rb");
        if (f) {
            if (fread(img.pixels.data(), 1, img.pixels.size(), f) != img.pixels.size()) img = Image();
            fclose(f);
        }
    } else {
        img = Image();
    }
    unlink(path);
    return img;
}
}  // namespace testx
