// The editor screen: one whole frame of editor::show (menu bar, header, tool
// column, properties, image view with the canvas) in a 1200 × 760 window
// under a private Xvfb (llvmpipe), on a 1920 × 1080 picture fitted into the
// view with 200 elements: the median frame interval (wall) and the median
// CPU time of the frame function over 50 frames. Then the keyboard step
// alone over 100 queued key events (letters, arrows on a selection, Ctrl
// shortcuts that leave an action), without a window.
// Run: build/bench/bench_screen [frames]
#include <imgui.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "bench_elements.h"
#include "bench_pictures.h"
#include "bench_timing.h"
#include "editor/keyboard.h"
#include "editor/screen.h"
#include "gui/gui.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

SharedImage picture() {
    return share(bench::editor_picture());
}

std::unique_ptr<Editor> document() {
    auto ed = Editor::make(picture(), "bench", LocalDateTime{}, std::nullopt);
    ed->elements = bench::canvas_elements();
    return ed;
}

struct Results {
    int frames = 0;
    std::vector<double> cpu_ms, wall_ms;
};

class BenchApp : public gui::Application {
public:
    BenchApp(Results& r, int wanted) : m_r(r), m_wanted(wanted) {}
    void logic() override { testsupport::bake_fonts_when_needed(m_defs); }
    void ui() override {
        const double c0 = bench::thread_cpu_ms();
        (void)editor::show(*m_ed, m_view, {});
        const double cpu = bench::thread_cpu_ms() - c0;
        const auto now = bench::clk::now();
        // 10 warm-up frames: the texture upload and the fit come first.
        if (m_r.frames > 10) {
            m_r.cpu_ms.push_back(cpu);
            m_r.wall_ms.push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
        }
        m_last = now;
        if (++m_r.frames > m_wanted + 10)
            gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
        else gui::request_repaint();
    }
private:
    Results& m_r;
    int m_wanted;
    bench::clk::time_point m_last;
    ui::FontDefinitions m_defs = ui::register_fonts();
    std::unique_ptr<Editor> m_ed = document();
    EditorView m_view;
};

// 100 key events as a busy frame might queue them.
std::vector<gui::KeyEvent> queued_keys() {
    using gui::Key;
    const Key plain[] = {Key::Right, Key::Down, Key::R, Key::E, Key::Left, Key::Up, Key::T, Key::Escape};
    std::vector<gui::KeyEvent> out;
    for (int i = 0; i < 100; ++i) {
        gui::KeyEvent e;
        if (i % 10 == 9) {
            e.key = i % 20 == 9 ? Key::S : Key::C;  // Ctrl+S leaves Save; Ctrl+C does nothing
            e.mods.ctrl = true;
        } else {
            e.key = plain[i % 8];
            e.down = i % 3 != 2;  // releases among them
        }
        out.push_back(e);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int wanted = argc > 1 ? std::max(10, std::atoi(argv[1])) : 50;

    // The keyboard step: a fresh selection each run, so each run nudges.
    {
        auto ed = document();
        EditorView view;
        const auto keys = queued_keys();
        std::vector<double> us;
        for (int run = 0; run < 2000; ++run) {
            ed->selection = std::size_t(run % 2);
            ed->coalesce_undo = ed->selection;  // inside a run of nudges, as while an arrow is held
            const auto t0 = bench::clk::now();
            const editor::KeyboardStep step = editor::keyboard(*ed, view, keys, false);
            us.push_back(bench::ms_since(t0) * 1000.0);
            if (step.action.kind != EditorActionKind::Save) return 1;
        }
        std::printf("keyboard step over %zu queued events: median %.2f us\n", keys.size(), bench::median(us));
    }

    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return 1;
    }
    (void)x.run({"xdotool", "mousemove", "1900", "1070"});  // outside the window
    testsupport::use_display(x);
    for (const char* k : {"XDG_RUNTIME_DIR", "HOME"}) setenv(k, x.env()[k].c_str(), 1);
    Results r;
    gui::ViewportBuilder main;
    main.title = "bench";
    main.inner_size = geom::Vec2{1200, 760};
    const int rc = gui::run(main, [&] { return std::make_unique<BenchApp>(r, wanted); });
    if (rc != 0 || r.wall_ms.empty()) return 1;
    std::printf("editor frame 1200x760, 200 elements: frame median %.2f ms wall, editor::show median %.2f ms CPU (%zu frames)\n",
                bench::median(r.wall_ms), bench::median(r.cpu_ms), r.wall_ms.size());
    return 0;
}
