// Grab + conversion of a 3840 x 2160 root on a private Xvfb: the whole
// x11::grab_monitors (MIT-SHM request, then the banded read of the segment
// converted on the fly), its request round trip alone, the conversion alone
// on a full image in memory, the former one-copy path (request, one read of
// the whole segment, then the conversion) and the GetImage path. The
// variants take turns in every iteration so that a busy spell hits them alike.
// In that loop each grab's pictures are let go before the next, so their
// storage comes back through the connection's picture store; a second loop
// gives each grab an empty store and returns the freed memory to the system
// first (malloc_trim), so that its pictures are fresh memory, as for a
// capture taken while the last one is still held.
// Usage: bench_capture_grab [iterations]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

#include <xcb/shm.h>

#include "bench_timing.h"
#include "platform/x11/x11.h"
#include "platform/x_server.h"

namespace {

using bench::clk;
using bench::median;
using bench::ms_since;

bool shm_request(x11::X11Conn& x, std::uint16_t w, std::uint16_t h) {
    auto* reply = xcb_shm_get_image_reply(
        x.conn(), xcb_shm_get_image(x.conn(), x.root(), 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, x.shm->shmseg, 0),
        nullptr);
    std::free(reply);
    return reply != nullptr;
}

bool read_all(int fd, std::vector<std::uint8_t>& buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = pread(fd, buf.data() + done, buf.size() - done, off_t(done));
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int iters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    testx::XServer server("3840x2160x24");
    if (!server.ok()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
    testx::Client client;
    client.window("Bench", 300, 200, 2000, 1200, 0x336699);
    client.sync();
    auto conn = x11::connect_x11();
    if (!conn) return std::fprintf(stderr, "connect: %s\n", conn.error().detail.c_str()), 1;
    x11::X11Conn& x = *conn.value();
    const auto monitors = x11::list_monitors(x);
    const auto geo = x11::root_geometry(x.conn(), x.root());
    const auto fmt = x11::root_pixel_format(xcb_get_setup(x.conn()), x.screen(), geo->depth);
    const std::uint16_t W = geo->width, H = geo->height;
    if (!x.shm) return std::fprintf(stderr, "no shared-memory segment\n"), 1;
    std::vector<std::uint8_t> image(x11::row_stride(W, fmt) * H);

    std::vector<double> total, request, convert, one_copy, plain;
    for (int i = 0; i < iters; ++i) {
        auto t = clk::now();
        auto pics = x11::grab_monitors(x, monitors);
        total.push_back(ms_since(t));
        if (!pics || !x.shm) return std::fprintf(stderr, "shared-memory grab failed\n"), 1;

        t = clk::now();
        if (!shm_request(x, W, H)) return std::fprintf(stderr, "MIT-SHM request failed\n"), 1;
        request.push_back(ms_since(t));

        t = clk::now();
        shm_request(x, W, H);
        if (!read_all(x.shm->fd, image)) return std::fprintf(stderr, "segment read failed\n"), 1;
        auto copied = x11::cut_monitors(image.data(), image.size(), W, H, fmt, monitors);
        one_copy.push_back(ms_since(t));

        t = clk::now();
        auto again = x11::cut_monitors(image.data(), image.size(), W, H, fmt, monitors);
        convert.push_back(ms_since(t));
    }
    std::vector<double> fresh;
    for (int i = 0; i < std::min(iters, 10); ++i) {
        x.pictures = std::make_shared<x11::PictureStore>();
        malloc_trim(0);
        auto t = clk::now();
        auto pics = x11::grab_monitors(x, monitors);
        fresh.push_back(ms_since(t));
    }
    auto seg = std::move(x.shm);  // the next grabs take GetImage
    x.shm.reset();
    for (int i = 0; i < std::min(iters, 10); ++i) {
        auto t = clk::now();
        auto pics = x11::grab_monitors(x, monitors);
        plain.push_back(ms_since(t));
    }
    x.shm = std::move(seg);
    const double tm = median(total), rm = median(request);
    std::printf("root %ux%u, %d iterations (medians)\n", W, H, iters);
    std::printf("MIT-SHM grab + conversion: %.2f ms (request %.2f ms, banded read + conversion %.2f ms)\n", tm, rm, tm - rm);
    std::printf("MIT-SHM grab + conversion into fresh memory: %.2f ms\n", median(fresh));
    std::printf("conversion alone, full image in memory: %.2f ms\n", median(convert));
    std::printf("one-copy path (request, whole read, conversion): %.2f ms\n", median(one_copy));
    std::printf("GetImage grab + conversion: %.2f ms\n", median(plain));
    return 0;
}
