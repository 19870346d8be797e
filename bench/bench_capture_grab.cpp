// Grab + conversion of a 3840 x 2160 root on a private Xvfb: the whole
// x11::grab_monitors (MIT-SHM request and read, then conversion), the
// conversion alone on the same bytes, and the GetImage path for comparison.
// Usage: bench_capture_grab [iterations]

#include <algorithm>
#include <cstdio>

#include "bench_timing.h"
#include "platform/x11/x11.h"
#include "platform/x_server.h"

namespace {

using bench::clk;
using bench::median;
using bench::ms_since;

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

    std::vector<double> total, convert;
    for (int i = 0; i < iters; ++i) {
        auto t = clk::now();
        auto pics = x11::grab_monitors(x, monitors);
        total.push_back(ms_since(t));
        if (!pics || !x.shm) return std::fprintf(stderr, "shared-memory grab failed\n"), 1;
        t = clk::now();
        auto again = x11::cut_monitors(x.shm->buffer.data(), x.shm->buffer.size(), geo->width, geo->height, fmt, monitors);
        convert.push_back(ms_since(t));
    }
    x.shm.reset();  // the next grabs take GetImage (segment kept by the server until disconnect)
    std::vector<double> plain;
    for (int i = 0; i < std::min(iters, 10); ++i) {
        auto t = clk::now();
        auto pics = x11::grab_monitors(x, monitors);
        plain.push_back(ms_since(t));
    }
    const double tm = median(total), cm = median(convert);
    std::printf("root %ux%u, %d iterations (medians)\n", geo->width, geo->height, iters);
    std::printf("MIT-SHM grab + conversion: %.2f ms (grab %.2f ms, conversion %.2f ms)\n", tm, tm - cm, cm);
    std::printf("GetImage grab + conversion: %.2f ms\n", median(plain));
    return 0;
}
