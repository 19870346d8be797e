// Long text with and without a right-to-left letter, on the CPU: the AI
// panel's layout of one answer paragraph (wrapped at 300 points, each row
// put in display order), and the saved picture's drawing of a Text of that
// length with its five shadow passes into a 1920 × 1080 buffer; 10, 30 and
// 100 KB, each text with one Hebrew word at its start and without it.
// Run: build/bench/bench_long_text [runs]

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "render/font.h"
#include "render/render.h"
#include "resources/resources.h"
#include "support/toolkit_frame.h"
#include "ui/fonts.h"
#include "ui/long_text.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(std::atoi(argv[1]), 3) : 9;
    const ui::FontDefinitions defs = ui::register_fonts();
    testsupport::ToolkitFrames tk(defs);
    if (!tk.fonts_baked) {
        std::fprintf(stderr, "the fonts could not be baked\n");
        return 1;
    }
    const ImFont* f = ui::font(ui::FontFamily::Inter, 13.5f);
    const char* names[4] = {"Inter-Regular.otf", "Inter-Bold.otf", "Inter-Italic.otf", "Inter-BoldItalic.otf"};
    std::array<std::shared_ptr<const render::OutlineFont>, 4> fonts;
    for (int i = 0; i < 4; ++i)
        if (auto font = render::OutlineFont::from_bytes(resources::find(names[i]))) fonts[std::size_t(i)] = *font;
    std::vector<std::uint8_t> px(std::size_t(1920) * 1080 * 4);
    const render::PremulCanvas canvas{px.data(), 1920, 1080, std::size_t(1920) * 4};
    Style style;
    style.thickness = 0;

    std::printf("%-7s %16s %16s %8s %18s %18s %8s\n", "text", "layout plain", "layout RTL", "ratio", "picture plain",
                "picture RTL", "ratio");
    for (const std::size_t kb : {10, 30, 100}) {
        std::string plain;
        while (plain.size() < kb * 1000) plain += "The capture shows a spreadsheet of quarterly figures with totals. ";
        const std::string rtl = "\u05E9\u05DC\u05D5\u05DD " + plain.substr(5);
        double layout[2], picture[2];
        for (int k = 0; k < 2; ++k) {
            const std::string& text = k ? rtl : plain;
            ui::LongTextLayout l;
            layout[k] = bench::median_ms(runs, [&] { ui::lay_out_long_text(text, *f, 13.5f, 300, l); });
            picture[k] = bench::median_ms(std::max(runs / 3, 3), [&] {
                render::draw_text(canvas, fonts, 0, 0, 1920, 1080, text, style, 16, {255, 255, 255, 255}, true);
            });
        }
        std::printf("%4zu KB %13.2f ms %13.2f ms %7.2fx %15.1f ms %15.1f ms %7.2fx\n", kb, layout[0], layout[1],
                    layout[1] / layout[0], picture[0], picture[1], picture[1] / picture[0]);
    }
    return 0;
}
