// A 3840 x 2160 capture written to disk through the delivery worker's job
// (render, encode, temporary file, rename), as PNG and JPEG, beside `maim`
// grabbing and writing a screen of the same size and content when it is
// installed (a private Xvfb shows the picture on its root window). Before
// that, the PNG encoder alone: one band on the calling thread, the banded
// default, and libpng's writer at the same filter and level for the size.
//
//   bench_deliver [runs]   (7)

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "bench_timing.h"
#include "core/threads.h"
#include "deliver/deliver.h"
#include "output/image_codec.h"
#include "output/test_support.h"
#include "support/x_server.h"

using namespace testing_output;
using bench::median_ms;

// libpng's writer, every row Sub-filtered at deflate level 1: what the
// program's files were before the banded writer.
std::vector<std::uint8_t> libpng_reference(const Image& im) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, im.width, im.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < im.height; ++y) png_write_row(png, const_cast<png_bytep>(im.row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

int main(int argc, char** argv) {
    TempDir dir;
    const Image screen = bench::capture_like(3840, 2160);
    render::RenderDoc doc;
    doc.image = share(screen);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::size_t one_size = 0, banded_size = 0, libpng_size = 0;
    const double one = median_ms(runs, [&] { one_size = output::encode_png(screen, 1)->size(); });
    const double banded = median_ms(runs, [&] { banded_size = output::encode_png(screen)->size(); });
    const double libpng = median_ms(runs, [&] { libpng_size = libpng_reference(screen).size(); });
    std::printf("PNG encoding 3840x2160, one band:   %7.1f ms  %8.0f KiB\n", one, double(one_size) / 1024);
    std::printf("PNG encoding 3840x2160, banded:     %7.1f ms  %8.0f KiB (%u processors)\n", banded,
                double(banded_size) / 1024, core::worker_count());
    std::printf("PNG encoding 3840x2160, libpng:     %7.1f ms  %8.0f KiB (size ratio banded / libpng %.3f)\n",
                libpng, double(libpng_size) / 1024, double(banded_size) / double(libpng_size));
    std::uintmax_t png_size = 0, jpg_size = 0;
    double png = median_ms(runs, [&] {
        auto e = deliver::write_job({std::nullopt, dir.path / "ours.png", doc, deliver::Naming::Exact, OutputFormat::Png, 80, 0});
        png_size = std::get<deliver::Saved>(e).size;
    });
    double jpg = median_ms(runs, [&] {
        auto e = deliver::write_job({std::nullopt, dir.path / "ours.jpg", doc, deliver::Naming::Exact, OutputFormat::Jpg, 80, 0});
        jpg_size = std::get<deliver::Saved>(e).size;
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
