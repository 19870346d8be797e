// From a finished capture to the first cover frame on screen, for one
// 3840×2160 monitor with the main window hidden: a private Xvfb of that size,
// the program's own frame loop, and sessions opened one after another. Each
// run counts from opening the session (as the shell does on CaptureDone) to
// the end of the first frame painted after the cover window was mapped; the
// cover then stays up for a few more frames, which are timed too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "gui/gui.h"
#include "overlay/overlay.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 15;
constexpr int kLaterFrames = 8;  // timed after the first one on screen, per run

struct Figures {
    std::vector<double> runs;    // open -> first frame on screen
    std::vector<double> later;   // frames of an open cover
    double warm_up = 0;          // the hidden warm-up of the window
};

Snapshot four_k() {
    Snapshot s;
    s.monitors = {{0, 0, 3840, 2160, 1.0f, true}};
    Image img(3840, 2160);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i] = std::uint8_t(i >> 4), img.pixels[i + 1] = std::uint8_t(i >> 12), img.pixels[i + 3] = 255;
    s.images = {share(std::move(img))};
    s.bounds = {0, 0, 3840, 2160};
    return s;
}

class BenchApp : public gui::Application {
public:
    explicit BenchApp(Figures& out) : m_out(out), m_snapshot(four_k()) {
        m_defs = ui::register_fonts();
        ui::bake_fonts(ImGui::GetIO().Fonts, m_defs, 1.0f);
        gui::fonts_changed();
    }
    void logic() override {
        // As the program does once its loop is first idle.
        if (!m_warmed) {
            m_warmed = true;
            const auto t = bench::clk::now();
            overlay::warm_covers();
            m_out.warm_up = bench::ms_since(t);
        }
        if (auto end = overlay::take_outcome(m_session)) m_session.reset(), m_idle = 5;
        if (!m_session && m_idle > 0 && --m_idle == 0) {
            if (int(m_out.runs.size()) >= kRuns) {
                gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
                return;
            }
            m_t0 = Clock::now();
            if (std::getenv("ORVANTA_TIMING")) std::fprintf(stderr, "ORVANTA_TIMING open %lld\n", (long long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
            m_session = overlay::open_session(m_snapshot, CoverMode::Region, false, {});
            m_measured = false;
            m_later = 0;
        }
    }
    void ui() override {
        gui::request_repaint();
        if (!m_session) return;
        overlay::show_covers(m_session);
        // The viewport's state is taken after its swap: visible means the
        // frame just painted went to the screen.
        bool visible = false;
        {
            std::lock_guard lock(m_session->mutex());
            auto& c = m_session->state_locked();
            if (!c.windows.empty()) visible = gui::viewport_info(overlay::monitor_viewport(c.windows, 0).id).visible;
        }
        if (!visible) return;
        if (!m_measured) {
            m_measured = true;
            m_out.runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_t0).count());
        } else {
            m_out.later.push_back(bench::ms_since(m_frame_end));
        }
        m_frame_end = Clock::now();
        if (m_later++ == kLaterFrames) {
            std::lock_guard lock(m_session->mutex());
            overlay::close_cover(m_session->state_locked(), overlay::Cancelled{});
        }
    }

private:
    Figures& m_out;
    Snapshot m_snapshot;
    ui::FontDefinitions m_defs;
    overlay::SharedCover m_session;
    Clock::time_point m_t0, m_frame_end;
    int m_later = 0;
    bool m_measured = false;
    bool m_warmed = false;
    int m_idle = 5;
};

}  // namespace

int main() {
    testsupport::XSession x(testsupport::XSession::WindowManager::Openbox, std::getenv("BENCH_SCREEN") ? std::getenv("BENCH_SCREEN") : "3840x2160x24");
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return 1;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    Figures f;
    gui::ViewportBuilder main;
    main.title = "cover bench";
    main.inner_size = geom::Vec2{320, 240};
    main.visible = false;
    gui::run(main, [&] { return std::make_unique<BenchApp>(f); });
    if (f.runs.empty()) return 1;
    std::vector<double> sorted = f.runs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("cover: session opened -> first frame on screen, 3840x2160, %zu runs\n", f.runs.size());
    std::printf("  first %.1f ms, median %.1f ms, min %.1f ms, max %.1f ms\n", f.runs.front(), sorted[sorted.size() / 2],
                sorted.front(), sorted.back());
    std::printf("  later frames of the open cover: median %.1f ms (%zu frames)\n", bench::median(f.later), f.later.size());
    std::printf("  hidden warm-up of the window before the first session: %.1f ms\n", f.warm_up);
    return 0;
}
