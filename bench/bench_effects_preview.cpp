// The effects preview's headless figures on a 3840 x 2160 picture: a
// synchronous patch of 150 000 pixels (a 100 x 100 pixelation moved on a
// blur's edge), the worker's patch of a 1500 x 900 blur (radius 15) moved
// 8 pixels, and the whole render of three effects that the full path makes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "render/effects_preview.h"
#include "render/render.h"
#include "support/picture.h"

namespace {

Image desktop(std::uint32_t w, std::uint32_t h) {
    return testsupport::picture(w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = std::uint8_t(x >> 4);
        p[1] = std::uint8_t(y >> 3);
        p[2] = ((x / 64 + y / 64) & 1) ? 230 : 40;
        p[3] = 255;
    });
}

Element effect(bool blur, PointF a, PointF b, std::uint32_t amount) {
    Element e;
    e.shape.emplace<shape::Obfuscate>();
    e.style.obfuscation = blur ? Obfuscation::Blur : Obfuscation::Pixelize;
    e.style.blur_radius = amount;
    e.style.pixel_size = amount;
    e.a = a;
    e.b = b;
    return e;
}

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
    const SharedImage picture = share(desktop(3840, 2160));
    // 375 x 400 = 150 000 pixels, one pixelation inside.
    const double sync = median_ms(51, [&](int i) {
        const float x = 1000.0f + float(i % 8);
        const std::vector<Element> list{effect(false, {x, 1000}, {x + 360, 1400}, 10)};
        auto p = render::effects_preview(picture, list, {1000, 1000, 375, 400});
        if (!p || std::int64_t(p->region.width) * p->region.height > 150000) std::puts("unexpected region");
    });
    const double big = median_ms(21, [&](int i) {
        const float x = 800.0f + float(i * 8);
        const std::vector<Element> list{effect(true, {x, 600}, {x + 1500, 1500}, 15)};
        auto p = render::effects_preview(picture, list, {int(x) - 8, 600, 1508, 900});
        (void)render::premultiplied(std::move(p->straight), true);
    });
    const double full = median_ms(11, [&](int) {
        const std::vector<Element> list{effect(true, {100, 100}, {1600, 1000}, 15),
                                        effect(false, {2000, 200}, {2600, 800}, 12),
                                        effect(true, {500, 1300}, {3500, 2000}, 8)};
        (void)render::apply_effects(picture, list);
    });
    std::printf("synchronous patch, 150 000 px pixelation: median %.2f ms\n", sync);
    std::printf("worker patch, 1500 x 900 blur r15 moved 8 px: median %.2f ms\n", big);
    std::printf("whole render of three effects on 3840 x 2160: median %.2f ms\n", full);
    return 0;
}
