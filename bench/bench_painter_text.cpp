// The painter's text on the CPU, in a toolkit context without a window:
// 40 short Latin texts (those of bench_canvas's Texts and Bubbles) painted
// in six passes, as the canvas paints a shadowed Text; then one long text
// of 10, 30 and 100 KB, with and without one Hebrew word on its first line,
// painted in six passes at 1920 × 1080 (a frame over a finished Text), its
// first frame and the median of the frames after it, both kinds in
// alternating blocks so both see the same machine; and 100 KB of Arabic.
// Run: build/bench/bench_painter_text [frames]

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "gui/painter.h"
#include "support/toolkit_frame.h"
#include "ui/fonts.h"
#include "ui/look.h"

namespace {

// Six passes of `text`, wrapped to `wrap`, as a shadowed Text is painted.
void six_passes(ImDrawList* dl, const ImFont* f, geom::Vec2 centre, float wrap, const std::string& text) {
    for (int k = 1; k <= 5; ++k)
        (void)gui::add_text_centred(dl, f, 16, {centre.x + float(k), centre.y + float(k)}, wrap, IM_COL32(20, 20, 20, 60), text);
    (void)gui::add_text_centred(dl, f, 16, centre, wrap, IM_COL32(255, 255, 255, 255), text);
}

struct Timed {
    double ms;
    int vertices;
};

// One frame's painting into a draw list of its own, clipped to `size`: the
// vertices of a long text would overflow the window's 16-bit indices. The
// list keeps its buffers from frame to frame, as the toolkit's do.
Timed timed(testsupport::ToolkitFrames& tk, ImVec2 size, const std::function<void(ImDrawList*)>& paint) {
    double ms = 0;
    int vertices = 0;
    tk.frame({-100, -100}, false, [&] {
        static ImDrawList dl(ImGui::GetDrawListSharedData());
        dl._ResetForNewFrame();
        dl.PushClipRect(ImVec2(0, 0), size);
        dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
        const double t0 = bench::thread_cpu_ms();
        paint(&dl);
        ms = bench::thread_cpu_ms() - t0;
        vertices = dl.VtxBuffer.Size;
    }, size);
    return {ms, vertices};
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(std::atoi(argv[1]), 20) : 200;
    const ui::FontDefinitions defs = ui::register_fonts();
    testsupport::ToolkitFrames tk(defs);
    if (!tk.fonts_baked) {
        std::fprintf(stderr, "the fonts could not be baked\n");
        return 1;
    }
    const ImFont* f = ui::font(ui::FontFamily::Inter, 16);
    std::vector<std::string> latin;
    for (int i = 0; i < 20; ++i) {
        latin.push_back("Text number " + std::to_string(i) + " with a few words");
        latin.push_back("Bubble " + std::to_string(i));
    }
    const auto forty = [&](ImDrawList* dl) {
        for (std::size_t i = 0; i < latin.size(); ++i)
            six_passes(dl, f, {100.f + float(i % 10) * 170.f, 100.f + float(i / 10) * 200.f}, 160, latin[i]);
    };
    for (int i = 0; i < 20; ++i) timed(tk, {1920, 1080}, forty);
    std::vector<double> ms;
    int vertices = 0;
    for (int i = 0; i < frames; ++i) {
        const Timed t = timed(tk, {1920, 1080}, forty);
        ms.push_back(t.ms);
        vertices = t.vertices;
    }
    const bench::Spread l = bench::spread(ms);
    std::printf("40 Latin texts x 6 passes: median %.3f ms, p95 %.3f ms CPU, %d vertices\n", l.median, l.p95, vertices);

    std::printf("%-8s %14s %14s %14s %14s %10s\n", "text", "plain median", "RTL first", "RTL median", "RTL p95", "RTL/plain");
    for (const std::size_t kb : {10, 30, 100}) {
        std::string plain;
        while (plain.size() < kb * 1000) plain += "The capture shows a spreadsheet of quarterly figures with totals. ";
        const std::string rtl = "\u05E9\u05DC\u05D5\u05DD " + plain.substr(5);
        const auto painter = [&](const std::string& text) {
            return [&f, &text](ImDrawList* dl) { six_passes(dl, f, {960, 540}, 900, text); };
        };
        for (int i = 0; i < 3; ++i) timed(tk, {1920, 1080}, painter(plain));
        const double first = timed(tk, {1920, 1080}, painter(rtl)).ms;
        std::vector<double> t[2];
        constexpr int kBlock = 10;
        const int long_frames = std::max(frames / 4, 20);
        for (int done = 0; done < long_frames; done += kBlock)
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < kBlock; ++i) t[k].push_back(timed(tk, {1920, 1080}, painter(k ? rtl : plain)).ms);
        const bench::Spread p = bench::spread(t[0]), r = bench::spread(t[1]);
        std::printf("%4zu KB %11.3f ms %11.3f ms %11.3f ms %11.3f ms %9.2fx\n", kb, p.median, first, r.median, r.p95,
                    r.median / p.median);
    }
    // All of it Arabic, joined: each row reordered and shaped.
    std::string arabic;
    while (arabic.size() < 100000) arabic += "\u0627\u062d\u0641\u0638 \u0627\u0644\u0635\u0648\u0631\u0629 (PNG) \u0627\u0644\u0622\u0646 ";
    const auto paint = [&](ImDrawList* dl) { six_passes(dl, f, {960, 540}, 900, arabic); };
    const double first = timed(tk, {1920, 1080}, paint).ms;
    std::vector<double> ar;
    for (int i = 0; i < std::max(frames / 4, 20); ++i) ar.push_back(timed(tk, {1920, 1080}, paint).ms);
    std::printf("100 KB of Arabic: first %.3f ms, median %.3f ms\n", first, bench::median(ar));
    return 0;
}
