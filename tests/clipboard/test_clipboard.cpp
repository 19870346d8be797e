// The clipboard worker against real peers: a private Xvfb with xclip reading
// and offering pictures, tiny xcb clients that misbehave on purpose, and
// weston's X11 back-end for the wl-copy fallback.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard.h"
#include "output/image_codec.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::XSession;

// ---- Pictures

Image pattern(std::uint32_t w, std::uint32_t h, bool noisy, bool varied_alpha) {
    Image im(w, h);
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = im.row(y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            // A little noise keeps a large picture's PNG some megabytes long.
            std::uint32_t r = noisy ? rng() & 0x030303u : 0;
            p[0] = std::uint8_t(x * 7 + r);
            p[1] = std::uint8_t(y * 3 + (r >> 8));
            p[2] = std::uint8_t((x ^ y) + (r >> 16));
            p[3] = varied_alpha ? std::uint8_t((x + y) % 3 == 0 ? 0 : 40 + (x * 13) % 216) : 255;
        }
    }
    return im;
}

Image with_alpha(Image im, std::uint8_t a) {
    for (std::size_t i = 3; i < im.pixels.size(); i += 4) im.pixels[i] = a;
    return im;
}

std::string encode(const Image& im, OutputFormat f) {
    auto r = output::encode_image(im, f);
    EXPECT_TRUE(r.ok());
    return r ? std::string(r->begin(), r->end()) : std::string();
}

// RGBA bytes of an image file as PIL reads it (an independent decoder).
std::string pil_rgba(const fs::path& file, const fs::path& raw) {
    auto r = testsupport::run_command(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nassert im.format=='PNG', im.format\n"
         "open(sys.argv[2],'wb').write(im.convert('RGBA').tobytes())",
         file.string(), raw.string()},
        testsupport::current_env(), 60);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_bytes(raw);
}

std::string bytes_of(const Image& im) { return std::string(im.pixels.begin(), im.pixels.end()); }

// ---- The worker under test

struct RunningWorker {
    clipboard::ClipboardLink link;
    Receiver<std::string> failures;

    explicit RunningWorker(clipboard::Options options) {
        auto [tx, rx] = make_channel<std::string>();
        failures = std::move(rx);
        auto failed = [tx](std::string text) { tx.send(std::move(text)); };
        EXPECT_TRUE(clipboard::start_worker(link, failed, std::move(options)).ok());
    }
    ~RunningWorker() { link.close_and_join(); }
    void copy(const Image& im) { clipboard::submit_copy(link, render::RenderDoc{share(im), std::nullopt, {}}); }
    // The failure text the worker gave within `wait`, if any.
    std::optional<std::string> failure(std::chrono::milliseconds wait) { return failures.recv_for(wait); }
};

std::string text_of(const clipboard::PasteReply& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("<picture>");
}

clipboard::Options options_for(const XSession& x) {
    clipboard::Options o;
    o.x11_display = x.display();
    return o;
}

// Sets variables of this process for one test and puts them back after.
class EnvGuard {
public:
    void set(const char* k, const std::optional<std::string>& v) {
        if (!m_saved.count(k)) {
            const char* old = std::getenv(k);
            m_saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (v) setenv(k, v->c_str(), 1); else unsetenv(k);
    }
    ~EnvGuard() {
        for (auto& [k, v] : m_saved) {
            if (v) setenv(k.c_str(), v->c_str(), 1); else unsetenv(k.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// ---- Tiny xcb peers

struct XPeer {
    xcb_connection_t* c = nullptr;
    xcb_window_t w = 0;
    xcb_atom_t clipboard = 0, png = 0, incr = 0, prop = 0;

    explicit XPeer(const std::string& display) {
        c = xcb_connect(display.c_str(), nullptr);
        clipboard = atom("CLIPBOARD");
        png = atom("image/png");
        incr = atom("INCR");
        prop = atom("PEER_DATA");
        w = xcb_generate_id(c);
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }
    ~XPeer() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* n) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(n), n), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    // Waits for an event accepted by `want` (others dropped).
    template <typename F>
    bool wait_for(F want, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                bool hit = want(e);
                std::free(e);
                if (hit) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
    }
    bool new_value_arrives(std::chrono::milliseconds timeout) {
        return wait_for([&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return pn->atom == prop && pn->state == XCB_PROPERTY_NEW_VALUE;
        }, timeout);
    }
    xcb_atom_t property_type() {
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        xcb_atom_t t = r ? r->type : 0;
        std::free(r);
        return t;
    }
    void delete_property() {
        xcb_delete_property(c, w, prop);
        xcb_flush(c);
    }
};

// Waits until xclip sees `target` offered on the clipboard.
bool offered(const XSession& x, const std::string& target) {
    return testsupport::wait_until([&] {
        auto r = x.run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, 5);
        return r.status == 0 && r.out.find(target) != std::string::npos;
    }, 10);
}

}  // namespace

// After a copy, xclip sees image/png among the targets and reads back a PNG
// that PIL decodes to the very pixels copied; large pictures go in pieces
// (INCR), and two readers at once both get the whole picture.
TEST(ClipboardX11, CopyIsReadBackPixelIdentical) {
    struct Case {
        const char* name;
        Image picture;
        int readers;
    };
    const Case cases[] = {
        {"small with alpha", pattern(97, 61, false, true), 1},
        {"3840x2160 in pieces", pattern(3840, 2160, true, false), 2},
    };
    XSession x(XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    // Also a Wayland session by its variables: the X11 owner succeeds, so
    // the wl-copy first on PATH (a stub leaving a mark) is never started.
    const fs::path stub_dir = x.home() / "stub-bin";
    write_bytes(stub_dir / "wl-copy", "#!/bin/sh\ntouch \"$0.started\"\ncat >/dev/null\n");
    fs::permissions(stub_dir / "wl-copy", fs::perms::owner_all);
    EnvGuard env;
    env.set("WAYLAND_DISPLAY", "orvanta-nowhere");
    env.set("XDG_SESSION_TYPE", "wayland");
    env.set("PATH", stub_dir.string() + ":" + std::getenv("PATH"));
    clipboard::Options o = options_for(x);
    RunningWorker worker(o);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker.copy(c.picture);
        // Jobs run in order: the paste's answer means the copy is done, and
        // our own paste sees the copied picture. (A long wait: encoding a 4K
        // picture on a loaded machine can take longer than the UI's.)
        auto back = clipboard::request_paste(worker.link, 60s);
        ASSERT_TRUE(std::holds_alternative<SharedImage>(back)) << text_of(back);
        EXPECT_TRUE(std::get<SharedImage>(back)->pixels == c.picture.pixels);
        ASSERT_TRUE(offered(x, "image/png"));
        auto targets = x.output({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
        EXPECT_NE(targets.find("TARGETS"), std::string::npos);

        std::vector<testsupport::Process*> readers;
        for (int i = 0; i < c.readers; ++i)
            readers.push_back(&x.start({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}));
        std::string first;
        for (int i = 0; i < c.readers; ++i) {
            ASSERT_EQ(readers[i]->wait(60), 0);
            std::string png = readers[i]->stdout_text();
            if (c.readers > 1) {
                EXPECT_GT(png.size(), o.piece_bytes) << "not sent in pieces";
            }
            if (i > 0) {
                EXPECT_TRUE(png == first) << "reader " << i << " got other bytes";
                continue;
            }
            first = png;
            write_bytes(x.home() / "read.png", png);
            EXPECT_TRUE(pil_rgba(x.home() / "read.png", x.home() / "read.rgba") == bytes_of(c.picture));
        }
    }
    EXPECT_EQ(worker.failure(0ms), std::nullopt);
    EXPECT_FALSE(fs::exists(stub_dir / "wl-copy.started"));
}

// Pictures offered by another owner: PNG first, other image types the
// decoders read, pictures without alpha made opaque, and no picture for text
// or a broken PNG.
TEST(ClipboardX11, PasteFromAnotherOwner) {
    const Image src = pattern(80, 50, false, true);
    const Image opaque = with_alpha(src, 255);
    const std::string broken = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x');
    struct Case {
        const char* name;
        const char* target;  // nullptr: plain text
        std::string bytes;
        std::optional<Image> expect;  // none: no image
    };
    const Case cases[] = {
        {"png", "image/png", encode(src, OutputFormat::Png), src},
        {"png without alpha", "image/png", encode(with_alpha(src, 0), OutputFormat::Png), opaque},
        {"bmp only", "image/bmp", encode(opaque, OutputFormat::Bmp), opaque},
        {"text", nullptr, "hello", std::nullopt},
        {"broken png", "image/png", broken, std::nullopt},
    };
    XSession x(XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    RunningWorker worker(options_for(x));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = x.home() / "offer.bin";
        write_bytes(file, c.bytes);
        std::vector<std::string> argv = {"xclip", "-quiet", "-selection", "clipboard", "-i"};
        if (c.target) argv.insert(argv.end(), {"-t", c.target});
        argv.push_back(file.string());
        auto& owner = x.start(argv);
        ASSERT_TRUE(offered(x, c.target ? c.target : "STRING"));
        auto reply = clipboard::request_paste(worker.link);
        if (c.expect) {
            ASSERT_TRUE(std::holds_alternative<SharedImage>(reply)) << text_of(reply);
            EXPECT_EQ(std::get<SharedImage>(reply)->width, c.expect->width);
            EXPECT_TRUE(std::get<SharedImage>(reply)->pixels == c.expect->pixels);
        } else {
            EXPECT_EQ(text_of(reply), "The clipboard holds no image.");
        }
        owner.kill();
        // The next case must not meet this owner's offer.
        ASSERT_TRUE(testsupport::wait_until([&] {
            return x.run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, 5).status != 0;
        }, 10));
    }
}

// Peers that misbehave never hold the worker: a reader that stops fetching a
// large picture is dropped after the transfer time-out while xclip is served
// meanwhile; an owner that never answers gives "no image" well within the
// UI's five seconds; then copy and paste work again.
TEST(ClipboardX11, MisbehavingPeers) {
    XSession x(XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    clipboard::Options o = options_for(x);
    o.transfer_timeout = 600ms;
    RunningWorker worker(o);
    const Image big = pattern(3840, 2160, true, false);
    worker.copy(big);
    ASSERT_TRUE(offered(x, "image/png"));

    // The stalled reader takes the first piece, then stops.
    XPeer stalled(x.display());
    xcb_convert_selection(stalled.c, stalled.w, stalled.clipboard, stalled.png, stalled.prop, XCB_CURRENT_TIME);
    xcb_flush(stalled.c);
    ASSERT_TRUE(stalled.wait_for([](xcb_generic_event_t* e) { return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY; }, 3s));
    ASSERT_EQ(stalled.property_type(), stalled.incr);
    stalled.delete_property();
    ASSERT_TRUE(stalled.new_value_arrives(2s));

    // The PNG our encoder makes; CopyIsReadBackPixelIdentical checks its pixels.
    auto r = x.run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, 30);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == encode(big, OutputFormat::Png));

    // Past the time-out the owner sends the stalled reader nothing more.
    std::this_thread::sleep_for(o.transfer_timeout + 300ms);
    stalled.delete_property();
    EXPECT_FALSE(stalled.new_value_arrives(400ms));

    // An owner that takes the clipboard and never answers.
    {
        XPeer silent(x.display());
        xcb_set_selection_owner(silent.c, silent.w, silent.clipboard, XCB_CURRENT_TIME);
        // The round trip makes sure the server took it before we paste.
        auto* owner = xcb_get_selection_owner_reply(silent.c, xcb_get_selection_owner(silent.c, silent.clipboard), nullptr);
        ASSERT_TRUE(owner && owner->owner == silent.w);
        std::free(owner);
        auto t0 = std::chrono::steady_clock::now();
        auto reply = clipboard::request_paste(worker.link);
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(text_of(reply), "The clipboard holds no image.");
        EXPECT_LT(took, 4500ms);
    }

    const Image next = pattern(40, 30, false, true);
    worker.copy(next);
    auto back = clipboard::request_paste(worker.link);
    ASSERT_TRUE(std::holds_alternative<SharedImage>(back)) << text_of(back);
    EXPECT_TRUE(std::get<SharedImage>(back)->pixels == next.pixels);
    auto png = x.run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    ASSERT_EQ(png.status, 0);
    write_bytes(x.home() / "next.png", png.out);
    EXPECT_TRUE(pil_rgba(x.home() / "next.png", x.home() / "n.rgba") == bytes_of(next));
    EXPECT_EQ(worker.failure(0ms), std::nullopt);
}

// Without an X server: the copy's failure text, with the wl-copy fallback's
// own failure appended under a Wayland session; a paste answers at once.
TEST(ClipboardNoServer, FailureTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> wayland_display;
        std::string expect;
    };
    const Case cases[] = {
        {"x11 session", std::nullopt, "clipboard unavailable"},
        {"wayland, no wl-copy", "orvanta-nowhere", "clipboard unavailable; wl-copy not found: No such file or directory (os error 2)"},
    };
    TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        env.set("DISPLAY", std::nullopt);
        env.set("XDG_SESSION_TYPE", c.wayland_display ? std::optional<std::string>("wayland") : std::nullopt);
        env.set("WAYLAND_DISPLAY", c.wayland_display);
        env.set("PATH", home.root.string());  // holds no programs
        RunningWorker worker({});
        worker.copy(pattern(8, 8, false, false));
        EXPECT_EQ(worker.failure(5s), c.expect);
        EXPECT_EQ(text_of(clipboard::request_paste(worker.link)), "clipboard unavailable");
    }
}

// The worker thread carries its short name; jobs sent before the close are
// finished, and once it is closed a paste says the clipboard is unavailable.
TEST(ClipboardWorker, NameAndClose) {
    EnvGuard env;
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    env.set("XDG_SESSION_TYPE", std::nullopt);
    auto worker = std::make_unique<RunningWorker>(clipboard::Options{});
    bool named = testsupport::wait_until([] {
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            if (read_bytes(task.path() / "comm") == "orv-clipboard\n") return true;
        return false;
    }, 5);
    EXPECT_TRUE(named);
    worker->copy(pattern(4, 4, false, false));
    worker->link.close_and_join();
    EXPECT_EQ(worker->failure(0ms), "clipboard unavailable");  // the copy ran before the end
    EXPECT_EQ(text_of(clipboard::request_paste(worker->link)), "clipboard unavailable");
}

// Under a Wayland session whose X11 side cannot serve (DISPLAY removed from
// this process, so the X11 owner cannot open), the copy goes through wl-copy
// into weston, and wl-paste reads the same PNG back.
TEST(ClipboardWayland, CopyFallsBackToWlCopy) {
    XSession x(XSession::WindowManager::None, "1024x768x24");
    ASSERT_TRUE(x.ok()) << x.error();
    const std::string socket = "orvanta-clip-wl";
    x.start({"weston", "--backend=x11-backend.so", "--socket=" + socket, "--idle-time=0"});
    testsupport::Env wl = x.env();
    wl["WAYLAND_DISPLAY"] = socket;
    wl.erase("DISPLAY");
    const fs::path runtime = wl["XDG_RUNTIME_DIR"];
    ASSERT_TRUE(testsupport::wait_until([&] {
        if (!fs::exists(runtime / socket)) return false;
        auto r = testsupport::run_command({"wl-paste", "--list-types"}, wl, 5);
        return r.err.find("connect") == std::string::npos && !r.timed_out;
    }, 20)) << "weston did not come up";

    EnvGuard env;
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", socket);
    env.set("XDG_SESSION_TYPE", "wayland");
    env.set("XDG_RUNTIME_DIR", runtime.string());
    RunningWorker worker({});
    const Image picture = pattern(300, 200, false, true);
    worker.copy(picture);

    testsupport::CommandResult got;
    ASSERT_TRUE(testsupport::wait_until([&] {
        got = testsupport::run_command({"wl-paste", "--type", "image/png"}, wl, 10);
        return got.status == 0 && !got.out.empty();
    }, 20)) << got.err;
    write_bytes(x.home() / "wl.png", got.out);
    EXPECT_TRUE(pil_rgba(x.home() / "wl.png", x.home() / "wl.rgba") == bytes_of(picture));
    EXPECT_EQ(worker.failure(0ms), std::nullopt);
}
