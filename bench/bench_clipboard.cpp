// Clipboard timings under a private Xvfb: a 3840x2160 desktop-like picture
// copied by the worker (flatten + PNG + taking the selection), read back by
// xclip through INCR, and pasted from an xclip owner (read + decode).
//
//   build/bench/bench_clipboard [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <variant>

#include "bench_timing.h"
#include "clipboard/clipboard.h"
#include "output/image_codec.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

using Clock = bench::clk;
using bench::ms_since;

// Flat areas, gradients and some text-like noise, as a desktop has.
Image desktop(std::uint32_t w, std::uint32_t h) {
    Image im(w, h);
    // The seed is fixed, so the picture and the size of its PNG stay the same from run to run and
    // timings can be compared.
    std::mt19937 rng(3);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = im.row(y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            // Cells are 64 x 32 pixels, and one in five along a row or column is noisy: the cell
            // at x 64, y 128 gives 1 + 4 = 5 and is busy, its right-hand neighbour gives 6 and is
            // flat.
            bool busy = (x / 64 + y / 32) % 5 == 0;
            // Noise stays within 127, so at 3840 x 2160 no sum wraps in its byte: p[0] reaches at
            // most 30 + 95 + 127 = 252 and p[1] 40 + 71 + 127 = 238.
            std::uint8_t n = busy ? std::uint8_t(rng() & 0x7f) : 0;
            p[0] = std::uint8_t(30 + x / 40 + n);
            p[1] = std::uint8_t(40 + y / 30 + n);
            p[2] = std::uint8_t(busy ? n : 90);
            p[3] = 255;
        }
    }
    return im;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    testsupport::XSession x(testsupport::XSession::WindowManager::None, "3840x2160x24");
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return 1;
    }
    clipboard::Options options;
    options.x11_display = x.display();
    clipboard::ClipboardLink link;
    if (!clipboard::start_worker(link, nullptr, options)) return 1;

    const Image picture = desktop(3840, 2160);
    // Encoded once, outside the timed rounds: it gives the size to print and the file that xclip
    // offers for the paste.
    const auto png = output::encode_image(picture, OutputFormat::Png);
    std::printf("picture 3840x2160, PNG %zu bytes\n", png ? png->size() : 0);
    const std::filesystem::path file = x.home() / "offer.png";
    if (png) write_bytes(file, std::string(png->begin(), png->end()));

    double copy = 0, read = 0, paste = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        clipboard::submit_copy(link, render::RenderDoc{share(picture), std::nullopt, {}});
        (void)clipboard::request_paste(link, std::chrono::seconds(60));  // answers once the copy is done
        copy += ms_since(t);

        t = Clock::now();
        auto r = x.run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, 30);
        read += ms_since(t);
        // Checked after the clock is read; a failed read ends the program before any averages are
        // printed.
        if (r.status != 0) return 1;

        // -quiet keeps xclip in the foreground instead of forking away, so the process started
        // here is itself the selection's owner and owner.kill() below ends it.
        auto& owner = x.start({"xclip", "-quiet", "-selection", "clipboard", "-i", "-t", "image/png", file.string()});
        testsupport::wait_until([&] {
            auto tr = x.run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, 5);
            return tr.out.find("image/png") != std::string::npos;
        }, 10);
        t = Clock::now();
        auto got = clipboard::request_paste(link);
        paste += ms_since(t);
        if (!std::holds_alternative<SharedImage>(got)) return 1;
        owner.kill();
    }
    std::printf("copy (flatten, PNG, own the selection): %.1f ms\n", copy / rounds);
    std::printf("xclip reads it (INCR, process start included): %.1f ms\n", read / rounds);
    std::printf("paste from another owner (read, decode): %.1f ms\n", paste / rounds);
    link.close_and_join();
    return 0;
}
