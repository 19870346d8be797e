// The editor document's costs: recording undo with 200 elements (10 of them
// Freehand strokes of 1 000 points), the whole-picture operations on a
// 3840 x 2160 picture, resident memory over 200 inverts (the undo budget),
// and the canonical text of 50 effect elements.
//   build/bench/bench_editor

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_timing.h"
#include "editor/editor.h"
#include "bench_pictures.h"

namespace {

using bench::desktop;

// S has to be one of the alternatives of the element's shape variant. The same entry of the
// default styles is used whatever the shape.
template <typename S>
Element make(S shape, geom::PointF a, geom::PointF b) {
    Element e;
    e.shape.template emplace<S>(std::move(shape));
    e.a = a;
    e.b = b;
    e.style = editor::default_styles()[1];
    return e;
}

// The first two numbers of statm are the total and the resident size, both in pages: 25600
// resident pages of 4096 bytes give 100 MiB. If the file can't be read, the result is 0.
double resident_mib() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGE_SIZE)) / (1024.0 * 1024.0);
}

}  // namespace

// Each part has its own braces, so its editor and pictures go out of scope before the next part
// starts. Targets are only printed; missing one does not change the exit status.
int main() {
    {
        auto ed = Editor::make(share(desktop(64, 64)), "b", LocalDateTime::now(), std::nullopt);
        for (int i = 0; i < 200; ++i) {
            if (i < 10) {
                std::vector<geom::PointF> pts(1000);
                for (int k = 0; k < 1000; ++k) pts[std::size_t(k)] = {float(k), float(i)};
                ed->elements.push_back(make(shape::Freehand{std::move(pts)}, {0, 0}, {999, 1}));
            } else {
                ed->elements.push_back(make(shape::Text{"annotation " + std::to_string(i)}, {1, 2}, {30, 40}));
            }
        }
        // Within the cap: the stack's oldest entry goes once it is full.
        const double ms = bench::median_ms(1000, [&] { ed->push_undo(); });
        std::printf("push_undo, 200 elements (10 x 1000-point Freehand): %.1f us (target <= 100 us)\n", ms * 1000);
    }
    {
        const Image big = desktop(3840, 2160);
        auto ed = Editor::make(share(big), "b", LocalDateTime::now(), std::nullopt);
        const auto time = [&](const char* name, double target, auto&& f) {
            const double ms = bench::median_ms(7, f);
            std::printf("%s on 3840 x 2160: %.1f ms (target <= %.0f ms)\n", name, ms, target);
        };
        // Clearing the undo list keeps entries from piling up over the runs; its cost is part of
        // the figure.
        time("rotate", 40, [&] { ed->rotate(Turn::Left); ed->undo.clear(); });
        // The crop box is set anew for each run, and the undo step takes the crop back so that the
        // next run doesn't start from the cropped picture. Both are timed along with the crop
        // itself.
        time("crop", 15, [&] {
            ed->crop = CropRect{10, 10, 3000, 2000};
            (void)ed->apply_crop();
            ed->undo_step();
            ed->undo.clear();
            ed->redo.clear();
        });
        time("drop shadow", 150, [&] { (void)render::drop_shadow(big); });
        time("greyscale", 30, [&] { (void)render::grayscale(big); });
        time("invert", 30, [&] { (void)render::invert(big); });
    }
    {
        // Taken before the editor and its picture exist, so the growth counts the current picture
        // as well as the undo entries.
        const double before = resident_mib();
        auto ed = Editor::make(share(desktop(3840, 2160)), "b", LocalDateTime::now(), std::nullopt);
        // About 31.6 MiB at four bytes a pixel, so the printed limit is the budget plus some 63
        // MiB.
        const double picture = 3840.0 * 2160 * 4 / (1024 * 1024);
        double peak = 0;
        for (int i = 0; i < 200; ++i) {
            ed->apply_picture_operation(PictureOperation::Invert);
            peak = std::max(peak, resident_mib() - before);
        }
        const double budget = double(ed->undo_budget) / (1024 * 1024);
        std::printf("200 inverts of 3840 x 2160: peak resident growth %.0f MiB; budget %.0f MiB + two pictures = %.0f MiB; "
                    "%zu undo entries kept\n",
                    peak, budget, budget + 2 * picture, ed->undo.size());
    }
    {
        std::vector<Element> list;
        for (int i = 0; i < 50; ++i)
            list.push_back(i % 2 ? make(shape::Highlight{}, {float(i) * 10.25f, 3.5f}, {float(i) * 20.75f, 90.125f})
                                 : make(shape::Obfuscate{}, {float(i), 1}, {float(i) + 100, 200}));
        // Summing the lengths and printing a digit of the sum keeps the results in use, so the
        // compiler can't drop the timed calls.
        std::size_t sink = 0;
        const double ms = bench::median_ms(2000, [&] { sink += change_key(list).size(); });
        std::printf("canonical text of 50 effect elements: %.1f us (target <= 20 us) [%zu]\n", ms * 1000, sink % 10);
    }
    return 0;
}
