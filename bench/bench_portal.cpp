// The portal's answer to a picture in hand, for a 3840 x 2160 PNG: the file
// read, decoded and deleted (take_capture_file) — what the capture thread does
// between the Response and posting the Snapshot. Also the whole grab through
// the fake portal on a private bus (call, its 20 ms answer delay, the file).
// Usage: bench_portal [iterations]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_timing.h"
#include "output/image_codec.h"
#include "platform/wayland/portal.h"
#include "support/settings_env.h"
#include "platform/portal_env.h"

namespace {

using bench::clk;
using bench::median;
using bench::ms_since;

// Flat panels, a title bar and a noisy "photo" window: a desktop's mix.
Image desktop() {
    Image img(3840, 2160);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            if (x > 600 && x < 1800 && y > 300 && y < 1100) {
                seed = seed * 1103515245u + 12345u;
                p[0] = std::uint8_t(x / 5 + (seed >> 28)), p[1] = std::uint8_t(y / 4), p[2] = std::uint8_t(seed >> 24);
            } else if (y < 40) {
                p[0] = 40, p[1] = 44, p[2] = 52;
            } else {
                p[0] = std::uint8_t(200 + (x / 400)), p[1] = 210, p[2] = std::uint8_t(220 - (y / 300));
            }
            p[3] = 255;
        }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    const int iters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    TempHome home;
    const auto file = home.root / "Screenshot.png";
    const std::string uri = "file://" + file.string();
    auto png = output::encode_image(desktop(), OutputFormat::Png);
    if (!png) return std::fprintf(stderr, "encode failed\n"), 1;
    const std::string bytes(png->begin(), png->end());

    std::vector<double> take;
    for (int i = 0; i < iters; ++i) {
        write_bytes(file, bytes);
        const auto t = clk::now();
        auto pic = wayland::take_capture_file(uri);
        take.push_back(ms_since(t));
        if (!pic) return std::fprintf(stderr, "%s\n", pic.error().detail.c_str()), 1;
    }

    std::vector<double> grab;
    portaltest::PrivateBus bus;
    if (bus.ok()) {
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        portaltest::FakePortal portal(bus, {"uri=" + uri});
        auto backend = wayland::open_portal_backend();
        for (int i = 0; portal.ok() && i < iters; ++i) {
            write_bytes(file, bytes);
            const auto t = clk::now();
            auto r = backend->grab_monitors(backend->list_monitors());
            grab.push_back(ms_since(t));
            if (!r) return std::fprintf(stderr, "grab failed\n"), 1;
        }
    }
    std::printf("png %zu KiB, %d iterations (medians)\n", bytes.size() / 1024, iters);
    std::printf("answer -> picture (read + decode + delete): %.1f ms (target <= 150)\n", median(take));
    std::printf("whole grab through the fake portal (incl. its 20 ms delay): %.1f ms\n", median(grab));
    return 0;
}
