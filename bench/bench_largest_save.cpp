// The slowest saves of the largest picture the editor opens (128 Mpx, here
// 11584 x 11584 of noise, which no encoder can shrink): each image format
// through the delivery worker's job, and the PDF export's write. The exit's
// hard limit after a termination signal is set from the slowest of these on
// two cores: run as `taskset -c 0,1 build/bench/bench_largest_save`.

#include <cstdio>
#include <random>

#include "bench_timing.h"
#include "deliver/deliver.h"
#include "deliver/file_write.h"
#include "output/output.h"
#include "output/test_support.h"

using namespace testing_output;

int main() {
    TempDir dir;
    const std::uint32_t side = 11584;
    Image noise;
    noise.width = noise.height = side;
    noise.pixels.resize(std::size_t(side) * side * 4);
    std::mt19937_64 rng(7);
    auto* words = reinterpret_cast<std::uint64_t*>(noise.pixels.data());
    for (std::size_t i = 0; i < noise.pixels.size() / 8; ++i) words[i] = rng() | 0xFF000000FF000000ull;
    render::RenderDoc doc;
    doc.image = share(std::move(noise));
    double slowest = 0;
    for (auto [format, name] : {std::pair{OutputFormat::Png, "PNG"}, {OutputFormat::Jpg, "JPEG"},
                                {OutputFormat::Bmp, "BMP"}, {OutputFormat::Gif, "GIF"}, {OutputFormat::Tiff, "TIFF"}}) {
        std::uint64_t size = 0;
        const double ms = bench::median_ms(1, [&] {
            auto e = deliver::write_job({std::nullopt, dir.path / (std::string("big.") + output::extension_of(format)),
                                         doc, deliver::Naming::Exact, format, 80, 0});
            if (auto* saved = std::get_if<deliver::Saved>(&e)) size = saved->size;
        });
        slowest = std::max(slowest, ms);
        std::printf("%-5s %ux%u: %8.0f ms  %6.0f MiB\n", name, side, side, ms, double(size) / (1 << 20));
        std::error_code ec;
        fs::remove(dir.path / (std::string("big.") + output::extension_of(format)), ec);
    }
    const double pdf = bench::median_ms(1, [&] {
        (void)deliver::replace_file(dir.path / "big.pdf", output::encode_pdf(render::flatten(doc)));
    });
    slowest = std::max(slowest, pdf);
    std::printf("PDF   %ux%u: %8.0f ms\n", side, side, pdf);
    std::printf("slowest: %.0f ms\n", slowest);
    return 0;
}
