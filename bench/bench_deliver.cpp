// A 3840 x 2160 capture written to disk through the delivery worker's job
// (render, encode, temporary file, rename), as PNG and JPEG, beside `maim`
// grabbing and writing a screen of the same size and content when it is
// installed (a private Xvfb shows the picture on its root window).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "deliver/deliver.h"
#include "output/image_codec.h"
#include "output/test_support.h"
#include "support/x_server.h"

using namespace testing_output;
using bench::median_ms;

int main() {
    TempDir dir;
    Image screen = screen_picture(3840, 2160);
    // A few photographic windows make it less flat than an empty desktop.
    Image photo = photo_picture(1200, 800);
    for (std::uint32_t y = 0; y < photo.height; ++y)
        std::copy(photo.row(y), photo.row(y) + photo.width * 4, screen.row(y + 600) + 1800 * 4);
    render::RenderDoc doc;
    doc.image = share(screen);
    const int runs = 7;
    std::uintmax_t png_size = 0, jpg_size = 0;
    double png = median_ms(runs, [&] {
        auto e = deliver::write_job({std::nullopt, dir.path / "ours.png", doc, false, OutputFormat::Png, 80, 0});
        png_size = std::get<SavedPayload>(e.payload).size;
    });
    double jpg = median_ms(runs, [&] {
        auto e = deliver::write_job({std::nullopt, dir.path / "ours.jpg", doc, false, OutputFormat::Jpg, 80, 0});
        jpg_size = std::get<SavedPayload>(e.payload).size;
    });
    std::printf("orvanta PNG  3840x2160: %7.1f ms  %8.0f KiB\n", png, double(png_size) / 1024);
    std::printf("orvanta JPEG 3840x2160: %7.1f ms  %8.0f KiB (q80)\n", jpg, double(jpg_size) / 1024);

    if (system("command -v maim >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1") != 0) {
        std::printf("maim: not installed, no comparison\n");
        return 0;
    }
    write_file(dir.path / "root.png", *output::encode_image(screen, OutputFormat::Png));
    testsupport::XServer server("3840x2160x24");
    if (!server.ok()) {
        std::printf("maim: Xvfb did not start\n");
        return 0;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    run("display -window root " + quote(dir.path / "root.png") + " 2>&1");
    std::string out = (dir.path / "maim.png").string();
    double maim = median_ms(runs, [&] { run("maim " + quote(out) + " 2>&1"); });
    std::error_code ec;
    auto maim_size = fs::file_size(out, ec);
    std::printf("maim PNG     3840x2160: %7.1f ms  %8.0f KiB\n", maim, double(maim_size) / 1024);
    std::printf("PNG time / maim: %.2f (target <= 1.3)\n", png / maim);
    return 0;
}
