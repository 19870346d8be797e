// Frames of the home window and of the preferences' five tabs, in English and
// in Arabic, in one run: a toolkit context without a window at 1200 × 800,
// so what is timed is the frame's drawing on the CPU (the GPU draws as many
// glyphs either way). For each screen: the first Arabic frame (its texts
// shaped then) and the median and p95 of the frames after it, beside the
// English ones, in alternating blocks so both see the same machine.
// Run: build/bench/bench_arabic_frames [frames_per_language]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <imgui.h>

#include "bench_timing.h"
#include "i18n/i18n.h"
#include "support/toolkit_frame.h"
#include "ui/home_ui.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"

namespace {

using Clock = std::chrono::steady_clock;

double frame_ms(testsupport::ToolkitFrames& tk, const std::function<void()>& body) {
    const auto t0 = Clock::now();
    tk.frame({-100, -100}, false, body, ImVec2(1200, 800));
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(std::atoi(argv[1]), 20) : 600;
    const ui::FontDefinitions defs = ui::register_fonts();
    testsupport::ToolkitFrames tk(defs);
    if (!tk.fonts_baked) {
        std::fprintf(stderr, "the fonts could not be baked\n");
        return 1;
    }
    Settings settings = Settings::make_default();
    settings.output_dir = "/home/ada/Pictures/Orvanta";
    PrefsState prefs(settings, PrefsTab::Shortcuts, false);
    struct Screen {
        const char* name;
        std::function<void()> draw;
    };
    const auto tab = [&](PrefsTab t) {
        return [&prefs, t] {
            prefs.tab = t;
            (void)prefs::draw_screen(prefs);
        };
    };
    const Screen screens[] = {
        {"home", [&] {
             ui::HomeInputs in;
             in.settings = &settings;
             (void)ui::home_window(in);
         }},
        {"Shortcuts", tab(PrefsTab::Shortcuts)}, {"Saving", tab(PrefsTab::Saving)},
        {"Appearance", tab(PrefsTab::Appearance)}, {"AI", tab(PrefsTab::Ai)}, {"About", tab(PrefsTab::About)},
    };
    const std::size_t en = i18n::language_index("en"), ar = i18n::language_index("ar");
    std::printf("%-10s %12s %12s %12s %14s %12s %16s\n", "screen", "en median", "en p95", "ar median", "ar first", "ar p95",
                "vertices en/ar");
    for (const Screen& s : screens) {
        i18n::set_current_language(en);
        for (int i = 0; i < 5; ++i) frame_ms(tk, s.draw);  // the screen's first frames (layout settles)
        i18n::set_current_language(ar);
        const double first = frame_ms(tk, s.draw);
        // What the frames draw: a screen that drew nothing would time nothing.
        int vertices[2] = {0, 0};
        std::vector<double> ms[2];
        constexpr int kBlock = 20;
        for (int done = 0; done < frames; done += kBlock)
            for (int lang = 0; lang < 2; ++lang) {
                i18n::set_current_language(lang == 0 ? en : ar);
                frame_ms(tk, s.draw);  // the first after the switch lays out anew
                for (int i = 0; i < kBlock; ++i) ms[lang].push_back(frame_ms(tk, s.draw));
                vertices[lang] = ImGui::GetDrawData()->TotalVtxCount;
            }
        const bench::Spread e = bench::spread(ms[0]), a = bench::spread(ms[1]);
        std::printf("%-10s %9.3f ms %9.3f ms %9.3f ms %11.3f ms %9.3f ms %9d/%d\n", s.name, e.median, e.p95, a.median, first,
                    a.p95, vertices[0], vertices[1]);
    }
    return 0;
}
