// The preferences screen in the real gui loop (960 × 680 main window,
// llvmpipe) under a private Xvfb without window manager: the median and p95
// frame time per tab while frames are asked for back to back, then the
// frames an untouched screen runs by itself over an idle spell.
// Run: build/bench/bench_prefs_frame [frames_per_tab] [idle_seconds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <imgui.h>

#include "bench_timing.h"
#include "gui/gui.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr PrefsTab kTabs[] = {PrefsTab::Shortcuts, PrefsTab::Saving, PrefsTab::Appearance};
constexpr const char* kNames[] = {"Shortcuts", "Saving", "Appearance"};

struct Results {
    std::vector<double> ms[3];
    std::vector<double> draw_ms[3];  // inside prefs::draw_screen alone
    int idle_frames = 0;
};

class BenchApp : public gui::Application {
public:
    BenchApp(Results& r, int frames_per_tab, double idle_s) : m_r(r), m_per_tab(frames_per_tab), m_idle_s(idle_s) {
        Settings s = Settings::make_default();
        s.output_dir = "/home/ada/Pictures/Orvanta";
        m_state = std::make_unique<PrefsState>(s, PrefsTab::Shortcuts, false);
    }
    void logic() override { testsupport::bake_fonts_when_needed(m_defs); }
    void ui() override {
        const auto now = Clock::now();
        if (m_tab < std::size(kTabs)) {
            // The time since the last frame began is one whole frame (draw,
            // render, present) of the tab shown then; the first of a tab is
            // left out (the page changes in it).
            if (m_count > 1) m_r.ms[m_tab].push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
            m_state->tab = kTabs[m_tab];
            const auto d0 = Clock::now();
            (void)prefs::draw_screen(*m_state);
            if (m_count > 1)
                m_r.draw_ms[m_tab].push_back(std::chrono::duration<double, std::milli>(Clock::now() - d0).count());
            if (++m_count > m_per_tab) {
                ++m_tab;
                m_count = 0;
            }
            if (m_tab == std::size(kTabs)) {
                m_idle_start = now;
                m_state->tab = PrefsTab::Saving;
                gui::request_repaint_after(m_idle_s);  // the frame that ends the idle spell
            } else {
                gui::request_repaint();
            }
            return;
        }
        (void)prefs::draw_screen(*m_state);
        if (now - m_idle_start < std::chrono::duration<double>(m_idle_s * 0.99)) {
            ++m_r.idle_frames;
            return;
        }
        gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }
private:
    Results& m_r;
    int m_per_tab;
    double m_idle_s;
    std::size_t m_tab = 0;
    int m_count = 0;
    Clock::time_point m_last, m_idle_start;
    ui::FontDefinitions m_defs = ui::register_fonts();
    std::unique_ptr<PrefsState> m_state;
};

}  // namespace

int main(int argc, char** argv) {
    const int per_tab = argc > 1 ? std::atoi(argv[1]) : 300;
    const double idle_s = argc > 2 ? std::atof(argv[2]) : 10.0;
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return 1;
    }
    for (const char* k : {"XDG_RUNTIME_DIR", "HOME"}) setenv(k, x.env()[k].c_str(), 1);

    Results r;
    const int rc =
        testsupport::run_in_prefs_window(x, "bench", [&] { return std::make_unique<BenchApp>(r, per_tab, idle_s); });
    if (rc != 0) return 1;
    for (int t = 0; t < 3; ++t) {
        if (r.ms[t].empty() || r.draw_ms[t].empty()) return 1;
        const bench::Spread f = bench::spread(r.ms[t]), d = bench::spread(r.draw_ms[t]);
        std::printf("%-10s frame: median %.3f ms, p95 %.3f ms; drawing the screen: median %.3f ms (%zu frames)\n",
                    kNames[t], f.median, f.p95, d.median, r.ms[t].size());
    }
    std::printf("untouched screen: %d frames in %.1f s\n", r.idle_frames, idle_s);
    return 0;
}
