// 200 mixed annotations (shapes, arrows, text, two blurs) burnt into a
// 3840 x 2160 picture, then the same with the texts in Chinese, Japanese and
// Korean, which the text fonts lack (every glyph from a fallback face). Run
// pinned to one core for the single-core figure:
//   taskset -c 0 build/bench/bench_render

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <variant>
#include <vector>

#include "core/threads.h"
#include "render/font.h"
#include "render/render.h"
#include "resources/resources.h"
#include "bench_pictures.h"
#include "bench_timing.h"

namespace {

using bench::desktop;

// Builds a reproducible list of 200 elements over a synthetic desktop picture and times
// render::flatten on it, then on a copy of the list whose texts are swapped for other scripts, and
// last a plain picture copy as the lower bound. Both documents share one picture, one geometry and
// one set of fonts, so they differ in their texts alone.
std::vector<Element> annotations(std::mt19937& rng) {
    std::uniform_real_distribution<float> X(0, 3840), Y(0, 2160), S(40, 400);
    std::vector<Element> list;
    auto style = [&](bool shadow, bool fill) {
        Style s;
        s.line = {200, 30, 30, 255};
        s.fill = fill ? Rgba{0, 0, 100, 128} : Rgba{0, 0, 0, 0};
        s.thickness = 4;
        s.shadow = shadow;
        s.font_pt = 18;
        return s;
    };
    for (int i = 0; i < 198; ++i) {
        // Braced initialisers run left to right, so the random numbers are drawn in a fixed order;
        // reordering them changes the whole layout. Boxes are 40 to 400 wide and 20 to 200 high
        // and may reach past the right and bottom edges.
        const geom::PointF a{X(rng), Y(rng)};
        const geom::PointF b{a.x + S(rng), a.y + S(rng) * 0.5f};
        // 198 is 22 rounds of 9, so each kind occurs 22 times; in case 0, i is a multiple of 9
        // whose parity alternates, which fills every second rectangle.
        switch (i % 9) {
        case 0: list.push_back({shape::Rect{}, a, b, style(true, i % 2)}); break;
        case 1: list.push_back({shape::Ellipse{}, a, b, style(true, false)}); break;
        case 2: list.push_back({shape::Arrow{}, a, b, style(true, false)}); break;
        case 3: list.push_back({shape::Line{}, a, b, style(false, false)}); break;
        case 4: {
            // 60 points 4 apart give a wave 236 wide; the geometry is in the points, so a and b
            // keep their defaults.
            std::vector<geom::PointF> pts;
            for (int k = 0; k < 60; ++k) pts.push_back({a.x + k * 4.0f, a.y + 30 * std::sin(k * 0.2f)});
            list.push_back({shape::Freehand{pts}, {}, {}, style(false, false)});
            break;
        }
        case 5: list.push_back({shape::Text{"Annotated text that wraps over lines"}, a, b, style(true, false)}); break;
        case 6: list.push_back({shape::Bubble{"Look here", {b.x + 60, b.y + 60}}, a, b, style(true, true)}); break;
        case 7: list.push_back({shape::Counter{}, a, {a.x + 40, a.y + 40}, style(false, true)}); break;
        case 8: list.push_back({shape::Text{"Short label"}, a, b, style(false, true)}); break;
        }
    }
    Style blur;
    blur.obfuscation = Obfuscation::Blur;
    blur.blur_radius = 20;
    // The two blurs bring the list to 200. The second insert counts from the new begin(), so they
    // end up at indexes 0 and 50.
    list.insert(list.begin(), {shape::Obfuscate{}, {200, 200}, {800, 600}, blur});
    list.insert(list.begin() + 50, {shape::Obfuscate{}, {2000, 1200}, {2600, 1600}, blur});
    return list;
}

// The texts of `list` in the scripts Inter lacks, of about the same width.
std::vector<Element> in_other_scripts(std::vector<Element> list) {
    for (Element& e : list) {
        // The label is recognised by its exact words in annotations(); any other Text gets the
        // long sentence, so the two literals must change together.
        if (auto* t = std::get_if<shape::Text>(&e.shape))
            t->text = t->text == "Short label" ? "短标签 라벨" : "截图的注释 テキストは 折り返す 한국어 문장";
        else if (auto* b = std::get_if<shape::Bubble>(&e.shape))
            b->text = "看这里 ここ";
    }
    return list;
}

struct Figures {
    double median, best, cpu_median, cpu_best;
};

Figures time_flatten(const render::RenderDoc& doc) {
    std::vector<double> ms, cpu;
    for (int run = 0; run < 7; ++run) {
        // The CPU clock is read outside the wall clock's two readings. The result is freed at the
        // end of the loop body, after both, so releasing it is not timed.
        const double c0 = bench::thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        const SharedImage out = render::flatten(doc);
        const auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(bench::thread_cpu_ms() - c0);
        if (out->width != 3840) std::exit(1);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // With 7 runs, index 3 is the median and index 0 the fastest.
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    return {ms[ms.size() / 2], ms[0], cpu[cpu.size() / 2], cpu[0]};
}

}  // namespace

int main() {
    const char* names[4] = {"Inter-Regular.otf", "Inter-Bold.otf", "Inter-Italic.otf", "Inter-BoldItalic.otf"};
    std::array<std::shared_ptr<const render::OutlineFont>, 4> fonts;
    for (int i = 0; i < 4; ++i)
        if (auto f = render::OutlineFont::from_bytes(resources::find(names[i]))) fonts[std::size_t(i)] = *f;
    // The fixed seed gives the same layout on each start, so figures can be compared between
    // builds.
    std::mt19937 rng(42);
    const render::RenderDoc doc{share(desktop(3840, 2160)), annotations(rng), fonts};
    const Figures latin = time_flatten(doc);
    const render::RenderDoc scripts{doc.image, in_other_scripts(*doc.elements), fonts};
    (void)render::flatten(scripts);  // the fallback faces found once, as in a running program
    const Figures other = time_flatten(scripts);

    // The floor set by memory: one copy of the picture into fresh pages, which
    // flatten cannot avoid since it returns a new picture.
    std::vector<double> copy_ms;
    for (int run = 0; run < 7; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        // About 33 MB per copy (3840 x 2160 x 4 bytes), freed outside the timed span.
        const Image copy = *doc.image;
        const auto t1 = std::chrono::steady_clock::now();
        if (copy.width != 3840) return 1;
        copy_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(copy_ms.begin(), copy_ms.end());
    std::printf("flatten 200 annotations 3840x2160 (workers %u): median %.1f ms, best %.1f ms\n",
                core::worker_count(), latin.median, latin.best);
    std::printf("  thread CPU time: median %.1f ms, best %.1f ms\n", latin.cpu_median, latin.cpu_best);
    std::printf("the same, texts in Chinese, Japanese and Korean: median %.1f ms, best %.1f ms\n", other.median,
                other.best);
    std::printf("  thread CPU time: median %.1f ms, best %.1f ms\n", other.cpu_median, other.cpu_best);
    std::printf("copy of the picture alone: median %.1f ms\n", copy_ms[copy_ms.size() / 2]);
    return 0;
}
