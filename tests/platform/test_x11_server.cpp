// The X11 back-end against a real Xvfb (openbox where windows matter): the
// grab equals what ImageMagick's import reads, windows come topmost first,
// RANDR monitors split the picture, monitors at any place are cut out right,
// and the grab survives a size change, a segment that cannot be read and a
// server without MIT-SHM.

#include <fcntl.h>
#include <sys/mman.h>

#include "platform/x_server.h"

#include <optional>

#include "platform/x11/x11.h"

namespace {

using testx::XServer;

std::unique_ptr<x11::X11Conn> open_conn() {
    auto x = x11::connect_x11();
    EXPECT_TRUE(x.ok()) << (x.ok() ? "" : x.error().key + " " + x.error().detail);
    return x.ok() ? std::move(x.value()) : nullptr;
}

// A private server with one solid window of its own client on it.
struct OneWindow {
    XServer server;
    std::optional<testx::Client> client;
    OneWindow(const std::string& title, int x, int y, int w, int h, std::uint32_t pixel,
              const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {})
        : server(screen, std::move(extra)) {
        if (!server.ok()) return;
        client.emplace();
        client->window(title, x, y, w, h, pixel);
        client->sync();
    }
};

// Grabs the one monitor covering the root and compares it with import.
void expect_grab_equals_import(x11::X11Conn& x, std::uint32_t w, std::uint32_t h) {
    auto monitors = x11::list_monitors(x);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ((geom::Rect32{monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height}),
              (geom::Rect32{0, 0, std::int32_t(w), std::int32_t(h)}));
    // The window manager may still be drawing: compare only a grab taken
    // between two equal reads of import.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Image before = testx::import_root(w, h);
        auto pics = x11::grab_monitors(x, monitors);
        Image after = testx::import_root(w, h);
        ASSERT_TRUE(pics.ok()) << pics.error().detail;
        ASSERT_EQ(pics->size(), 1u);
        ASSERT_EQ(before.pixels.size(), std::size_t(w) * h * 4) << "import failed";
        if (before.pixels != after.pixels) continue;
        const Image& got = *pics.value()[0];
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        EXPECT_TRUE(got.pixels == before.pixels);
        return;
    }
    ADD_FAILURE() << "the screen never settled";
}

TEST(X11Server, GrabMatchesImportAndWindowsComeTopmostFirst) {
    XServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.start_wm());
    testx::Client client;
    client.window("Alpha", 100, 100, 400, 300, 0xc03020);
    xcb_window_t beta = client.window("Beta \xE2\x9C\x93", 300, 200, 500, 250, 0x20a040);
    xcb_window_t gamma = client.window("placeholder", 1200, 600, 300, 200, 0x2040ff);
    client.set_latin1_title_only(gamma, "Caf\xe9");
    ASSERT_TRUE(client.wait_managed(3));
    ASSERT_EQ(testx::run("xdotool mousemove 700 400"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let openbox draw its frames

    auto x = open_conn();
    ASSERT_TRUE(x);
    ASSERT_TRUE(x->shm);
    expect_grab_equals_import(*x, 1920, 1080);

    auto top = x11::list_top_windows(*x);
    ASSERT_EQ(top.windows.size(), 3u);
    EXPECT_EQ(top.windows[0].title, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(top.windows[1].title, "Beta \xE2\x9C\x93");
    EXPECT_EQ(top.windows[2].title, "Alpha");
    // Outer rectangle: the client area grown by openbox's frame.
    const geom::WindowInfo& b = top.windows[1];
    EXPECT_EQ(b.id, beta);  // the client, not openbox's frame
    EXPECT_GT(b.width, 500);
    EXPECT_GT(b.height, 250);

    auto pointer = x11::pointer_position();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(*pointer, (std::pair<std::int32_t, std::int32_t>(700, 400)));
    auto cursor = x11::pointer_picture(*x);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->x, 700);
    EXPECT_EQ(cursor->y, 400);
    EXPECT_GT(cursor->picture.width, 0u);
}

TEST(X11Server, SetMonitorSplitGivesTwoPictures) {
    OneWindow desk("Left", 800, 100, 300, 200, 0xff8000);
    ASSERT_TRUE(desk.server.ok());
    ASSERT_EQ(testx::run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen && "
                         "xrandr --setmonitor RIGHT 960/254x1080/286+960+0 none"), 0);
    auto x = open_conn();
    ASSERT_TRUE(x);
    auto monitors = x11::list_monitors(*x);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ((geom::Rect32{monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height}), (geom::Rect32{0, 0, 960, 1080}));
    EXPECT_EQ((geom::Rect32{monitors[1].x, monitors[1].y, monitors[1].width, monitors[1].height}), (geom::Rect32{960, 0, 960, 1080}));
    auto pics = x11::grab_monitors(*x, monitors);
    ASSERT_TRUE(pics.ok());
    Image root = testx::import_root(1920, 1080);
    ASSERT_FALSE(root.pixels.empty());
    for (int i = 0; i < 2; ++i) {
        const Image& p = *pics.value()[std::size_t(i)];
        ASSERT_EQ(p.width, 960u);
        ASSERT_EQ(p.height, 1080u);
        for (std::uint32_t y = 0; y < 1080; y += 7)
            ASSERT_EQ(0, std::memcmp(p.row(y), root.row(y) + std::size_t(i) * 960 * 4, 960 * 4)) << "monitor " << i;
    }
}

TEST(X11Server, GrabFollowsASizeChange) {
    OneWindow desk("Wide", 1100, 650, 600, 300, 0x3060c0);
    ASSERT_TRUE(desk.server.ok());
    testx::run("xrandr --fb 1280x720 >/dev/null 2>&1");  // xrandr complains about the output, the root shrinks
    auto x = open_conn();
    ASSERT_TRUE(x);
    ASSERT_TRUE(x->shm);
    EXPECT_EQ(x->shm->size, 1280u * 720 * 4);
    expect_grab_equals_import(*x, 1280, 720);

    ASSERT_EQ(testx::run("xrandr --fb 1920x1080"), 0);
    expect_grab_equals_import(*x, 1920, 1080);
    ASSERT_TRUE(x->shm);  // the segment grew rather than being lost
    EXPECT_EQ(x->shm->size, 1920u * 1080 * 4);
}

// The store holds no picture and the band buffer exists: the next grab
// makes its picture, reads through the kept buffer, and is exact.
void expect_next_grab_makes_only_its_picture(x11::X11Conn& x) {
    EXPECT_TRUE(x.pictures->take(1).empty());
    ASSERT_TRUE(x.shm);
    ASSERT_FALSE(x.shm->buffer.empty());
    const std::uint8_t* buffer = x.shm->buffer.data();
    {
        auto pics = x11::grab_monitors(x, x11::list_monitors(x));
        ASSERT_TRUE(pics.ok());
    }
    EXPECT_EQ(x.shm->buffer.data(), buffer);
    expect_grab_equals_import(x, 1920, 1080);
}

// Giving back frees what grabs left in the store, also a larger screen's,
// and keeps the band buffer.
TEST(X11Server, GivingBackFreesThePicturesAndKeepsTheBandBuffer) {
    OneWindow desk("Kept", 300, 200, 500, 400, 0xc06030);
    ASSERT_TRUE(desk.server.ok());
    auto x = open_conn();
    ASSERT_TRUE(x);
    expect_grab_equals_import(*x, 1920, 1080);  // its picture goes back to the store
    x->pictures->set_limit(4u * 1920 * 1080 * 4);
    x->pictures->give(std::vector<std::uint8_t>(2u * 1920 * 1080 * 4));  // what a larger screen's grab left
    x11::release_spare_memory(*x);
    expect_next_grab_makes_only_its_picture(*x);
}

// The warm-up has the server write the segment and makes the band buffer,
// which the first grab then uses.
TEST(X11Server, WarmUpFillsTheSegmentAndReadiesTheFirstGrab) {
    OneWindow desk("Warm", 300, 200, 500, 400, 0xc06030);
    ASSERT_TRUE(desk.server.ok());
    auto x = open_conn();
    ASSERT_TRUE(x);
    ASSERT_TRUE(x->shm);
    x11::warm_up(*x);
    const std::uint64_t stride = 1920 * 4;
    std::uint8_t px[4] = {};
    ASSERT_EQ(pread(x->shm->fd, px, 4, 300 * stride + 400 * 4), 4);  // inside the window
    EXPECT_EQ(px[0] | px[1] << 8 | px[2] << 16, 0xc06030);
    expect_next_grab_makes_only_its_picture(*x);
}

// On a large screen one picture of the root's size stays in the store after
// the warm-up and after a give-back (a fresh one costs the first cover most
// of its time), and the next grab takes it.
TEST(X11Server, LargeScreensKeepOnePictureForTheNextGrab) {
    XServer server("3840x2160x24");
    ASSERT_TRUE(server.ok());
    testx::Client client;
    client.window("Big", 100, 100, 800, 600, 0x3060c0);
    client.sync();
    auto x = open_conn();
    ASSERT_TRUE(x);
    const std::size_t bytes = std::size_t(3840) * 2160 * 4;
    for (const bool after_grab : {false, true}) {
        SCOPED_TRACE(after_grab ? "give-back after a grab" : "warm-up");
        if (after_grab) {
            x->pictures->set_limit(0);  // the grab's own picture must not be what is found
            ASSERT_TRUE(x11::grab_monitors(*x, x11::list_monitors(*x)).ok());
            x11::release_spare_memory(*x);
        } else {
            x11::warm_up(*x);
        }
        auto kept = x->pictures->take(bytes);
        ASSERT_EQ(kept.size(), bytes);
        const std::uint8_t* storage = kept.data();
        EXPECT_TRUE(x->pictures->take(1).empty()) << "more than one picture kept";
        x->pictures->give(std::move(kept));
        auto pics = x11::grab_monitors(*x, x11::list_monitors(*x));
        ASSERT_TRUE(pics.ok());
        ASSERT_EQ(pics.value().size(), 1u);
        EXPECT_EQ(pics.value()[0]->pixels.data(), storage) << "the grab made a fresh picture";
        const std::uint8_t* px = pics.value()[0]->row(300) + 400 * 4;
        EXPECT_EQ(px[0] << 16 | px[1] << 8 | px[2], 0x3060c0);
    }
}

// The part of `root` (W x H) a monitor shows, opaque black outside the root.
Image expected_cut(const Image& root, const geom::MonitorInfo& m) {
    Image want(std::uint32_t(m.width), std::uint32_t(m.height));
    for (std::int32_t y = 0; y < m.height; ++y) {
        for (std::int32_t xx = 0; xx < m.width; ++xx) {
            const std::int32_t rx = m.x + xx, ry = m.y + y;
            std::uint8_t* d = want.row(std::uint32_t(y)) + xx * 4;
            if (rx < 0 || ry < 0 || rx >= std::int32_t(root.width) || ry >= std::int32_t(root.height)) {
                d[3] = 255;
                continue;
            }
            std::memcpy(d, root.row(std::uint32_t(ry)) + rx * 4, 4);
        }
    }
    return want;
}

TEST(X11Server, MonitorsAnywhereAreCutFromTheRoot) {
    // Large enough for several reader threads, with monitors whose edges fall
    // between the bands the segment is read in.
    const std::int32_t W = 2560, H = 1600;
    XServer server("2560x1600x24");
    ASSERT_TRUE(server.ok());
    testx::Client client;
    client.window("One", 90, 20, 900, 700, 0xc03020);
    client.window("Two", 700, 500, 1700, 1050, 0x20a040);
    client.window("Three", 2400, 1500, 300, 300, 0x2040ff);
    client.sync();
    auto x = open_conn();
    ASSERT_TRUE(x);
    ASSERT_TRUE(x->shm);
    // The second grab, after the screen has changed, gets the first one's
    // storage back from the store, old pixels and all, for a whole monitor
    // and for one partly outside.
    const std::vector<std::vector<geom::MonitorInfo>> grabs = {
        {{0, 0, W, H, 1.0f, true},
         {-100, 37, 700, 501, 1.0f, false},
         {1900, 1333, 800, 300, 1.0f, false},
         {333, 515, 1, 1, 1.0f, false},
         {0, H - 1, W, 1, 1.0f, false},
         {W + 5, 0, 10, 10, 1.0f, false}},
        {{0, 0, W, H, 1.0f, true}, {-50, -20, 700, 501, 1.0f, false}},
    };
    std::vector<const std::uint8_t*> first_storage;
    for (const auto& monitors : grabs) {
        if (!first_storage.empty()) {
            client.window("Four", 0, 0, 1200, 900, 0xe0e0e0);
            client.sync();
        }
        Image root = testx::import_root(W, H);
        ASSERT_FALSE(root.pixels.empty());
        auto pics = x11::grab_monitors(*x, monitors);
        ASSERT_TRUE(pics.ok()) << pics.error().detail;
        ASSERT_EQ(pics->size(), monitors.size());
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const Image& got = *pics.value()[i];
            ASSERT_EQ(got.width, std::uint32_t(monitors[i].width));
            ASSERT_EQ(got.height, std::uint32_t(monitors[i].height));
            EXPECT_TRUE(got.pixels == expected_cut(root, monitors[i]).pixels) << "monitor " << i;
        }
        if (first_storage.empty()) {
            for (const auto& p : pics.value()) first_storage.push_back(p->pixels.data());
        } else {
            EXPECT_EQ(pics.value()[0]->pixels.data(), first_storage[0]);
            EXPECT_EQ(pics.value()[1]->pixels.data(), first_storage[1]);
        }
    }
}

TEST(X11Server, UnreadableSegmentFallsBackToGetImage) {
    OneWindow desk("Shown", 200, 150, 900, 600, 0x3366cc);
    ASSERT_TRUE(desk.server.ok());
    auto x = open_conn();
    ASSERT_TRUE(x);
    ASSERT_TRUE(x->shm);
    // The server's segment stays attached, so its request succeeds; the
    // descriptor read behind it is what fails.
    struct Case {
        const char* name;
        int fd;
    };
    const int short_file = memfd_create("short-segment", 0);  // 1 MB of a colour the screen lacks, then the end
    ASSERT_GE(short_file, 0);
    std::vector<std::uint8_t> grey(1 << 20, 0xab);
    ASSERT_EQ(write(short_file, grey.data(), grey.size()), ssize_t(grey.size()));
    const int directory = open("/", O_RDONLY | O_DIRECTORY);  // pread fails with EISDIR
    ASSERT_GE(directory, 0);
    const int own_fd = x->shm->fd;
    for (const Case& c : {Case{"short read", short_file}, Case{"read error", directory}}) {
        SCOPED_TRACE(c.name);
        x->shm->fd = c.fd;
        expect_grab_equals_import(*x, 1920, 1080);
        ASSERT_TRUE(x->shm);  // kept: a failed read is not a reason to give the segment up
    }
    x->shm->fd = own_fd;
    expect_grab_equals_import(*x, 1920, 1080);
    close(short_file);
    close(directory);
}

TEST(X11Server, WithoutSharedMemoryTheGrabUsesGetImage) {
    OneWindow desk("Plain", 50, 60, 700, 500, 0x808000, "1920x1080x24", {"-extension", "MIT-SHM"});
    ASSERT_TRUE(desk.server.ok());
    auto x = open_conn();
    ASSERT_TRUE(x);
    EXPECT_FALSE(x->shm);
    expect_grab_equals_import(*x, 1920, 1080);
}

TEST(X11Server, DepthSixteenConverts) {
    XServer server("640x480x16");
    ASSERT_TRUE(server.ok());
    testx::Client client;
    // 565 pixels: pure red, green, blue and a mid grey.
    client.window("Red", 10, 10, 100, 100, 0xf800);
    client.window("Green", 120, 10, 100, 100, 0x07e0);
    client.window("Blue", 230, 10, 100, 100, 0x001f);
    client.window("Grey", 340, 10, 100, 100, 0x8410);
    client.sync();
    auto x = open_conn();
    ASSERT_TRUE(x);
    auto pics = x11::grab_monitors(*x, x11::list_monitors(*x));
    ASSERT_TRUE(pics.ok()) << pics.error().key;
    const Image& img = *pics.value()[0];
    ASSERT_EQ(img.width, 640u);
    auto px = [&](std::uint32_t px, std::uint32_t py) {
        const std::uint8_t* p = img.row(py) + px * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(50, 50), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(150, 50), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(px(250, 50), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(px(390, 50), (std::array<std::uint8_t, 4>{0x84, 0x82, 0x84, 255}));
    Image want = testx::import_root(640, 480);
    ASSERT_FALSE(want.pixels.empty());
    for (std::uint32_t y = 0; y < 480; y += 5) {
        for (std::uint32_t xx = 0; xx < 640; xx += 5) {
            const std::uint8_t* a = img.row(y) + xx * 4;
            const std::uint8_t* b = want.row(y) + xx * 4;
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(a[k], b[k], 1) << xx << "," << y;
        }
    }
}

}  // namespace
