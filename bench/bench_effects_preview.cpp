// The effects preview's headless figures on a 3840 x 2160 picture: a
// synchronous patch of 150 000 pixels (a 100 x 100 pixelation moved on a
// blur's edge), the worker's patch of a 1500 x 900 blur (radius 15) moved
// 8 pixels, and the whole renders that the full path makes: three effects,
// and an Area spotlight (dimmed and blurred outside its box).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "render/effects_preview.h"
#include "render/render.h"
#include "bench_pictures.h"

namespace {

template <typename Fn>
double median_ms(int runs, Fn&& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn(i);
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    const SharedImage picture = share(bench::desktop(3840, 2160));
    // 375 x 400 = 150 000 pixels, one pixelation inside.
    const double sync = median_ms(51, [&](int i) {
        const float x = 1000.0f + float(i % 8);
        const std::vector<Element> list{bench::obfuscation(false, {x, 1000}, {x + 360, 1400}, 10)};
        // On one thread, as the view makes it.
        auto p = render::effects_preview(picture, list, {1000, 1000, 375, 400}, 1);
        if (!p || std::int64_t(p->region.width) * p->region.height > 150000) std::puts("unexpected region");
    });
    const double big = median_ms(21, [&](int i) {
        const float x = 800.0f + float(i * 8);
        const std::vector<Element> list{bench::obfuscation(true, {x, 600}, {x + 1500, 1500}, 15)};
        auto p = render::effects_preview(picture, list, {int(x) - 8, 600, 1508, 900});
        (void)render::premultiplied(std::move(p->straight), true);
    });
    const double full = median_ms(11, [&](int) {
        const std::vector<Element> list{bench::obfuscation(true, {100, 100}, {1600, 1000}, 15),
                                        bench::obfuscation(false, {2000, 200}, {2600, 800}, 12),
                                        bench::obfuscation(true, {500, 1300}, {3500, 2000}, 8)};
        (void)render::apply_effects(picture, list);
    });
    const double spot = median_ms(11, [&](int i) {
        Element h;
        h.shape.emplace<shape::Highlight>();
        h.style.highlighting = Highlighting::Area;
        h.a = {1000.0f + float(i * 8), 600}, h.b = {2000.0f + float(i * 8), 1400};
        (void)render::apply_effects(picture, {h});
    });
    std::printf("synchronous patch, 150 000 px pixelation: median %.2f ms\n", sync);
    std::printf("worker patch, 1500 x 900 blur r15 moved 8 px: median %.2f ms\n", big);
    std::printf("whole render of three effects on 3840 x 2160: median %.2f ms\n", full);
    std::printf("whole render of an Area spotlight on 3840 x 2160: median %.2f ms\n", spot);
    return 0;
}
