// The editor canvas under a private Xvfb (llvmpipe): a 1920 × 1080 window
// showing a 1920 × 1080 picture at zoom 1 with 200 elements (20 texts, 20
// bubbles, 10 freehand strokes of 500 points, 10 effects, 140 shapes with
// shadows). Prints the median frame interval (wall) and the median CPU time
// of building the draw lists over 50 frames, and the median time of a pick
// over the 200 elements. The program's fonts are baked and the canvas
// draws its letters in Inter, so the texts' letters are drawn too.
// "bare" instead gives the window alone: cleared and presented, nothing drawn;
// "text:<KB>" one finished, shadowed Text of that many KB over the picture,
// "text:<KB>:rtl" the same with one Hebrew word at its start.
// Run: build/bench/bench_canvas [frames] [empty|full|bare|text:<KB>[:rtl]] [last-frame.pam]
#include <imgui.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_elements.h"
#include "bench_pictures.h"
#include "bench_timing.h"
#include "editor/canvas.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "gui/gui.h"
#include "gui/text_ladder.h"
#include "bench_x.h"
#include "resources/resources.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

// CPU time of the X server this process started, which takes each frame's
// pixels from the rasteriser.
double server_cpu_ms() {
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = d.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(d.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto close = s.rfind(')');
        if (close == std::string::npos || s.find("(Xvfb)") == std::string::npos) continue;
        // After the name: state, ppid, ..., utime and stime as the 12th and 13th.
        std::istringstream in(s.substr(close + 2));
        std::vector<std::string> fields;
        for (std::string w; fields.size() < 13 && in >> w;) fields.push_back(w);
        if (fields.size() < 13 || fields[1] != self) continue;
        return double(std::stoll(fields[11]) + std::stoll(fields[12])) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// The window's pixels as a PAM file, for comparing frames before and after a change.
void write_pam(const std::string& path, const Image& img) {
    std::ofstream f(path, std::ios::binary);
    f << "P7\nWIDTH " << img.width << "\nHEIGHT " << img.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    f.write(reinterpret_cast<const char*>(img.pixels.data()), std::streamsize(img.pixels.size()));
}

struct Results {
    std::atomic<int> frames{0};
    int vertices = 0, commands = 0;
    std::string shot;  // where the last frame's pixels go, if anywhere
    std::vector<double> cpu_ms, wall_ms, thread_ms;
    double process_at_warmup = 0, server_at_warmup = 0, process_at_end = 0, server_at_end = 0;
};

class BenchApp : public gui::Application {
public:
    BenchApp(Editor& ed, EditorView& view, Results& r, int warmup, int wanted, bool bare)
        : m_ed(ed), m_view(view), m_r(r), m_warmup(warmup), m_wanted(wanted), m_bare(bare) {
        const auto inter = resources::find("Inter-Regular.otf");
        for (auto family : {gui::CanvasFamily::Proportional, gui::CanvasFamily::Bold})
            gui::set_canvas_faces(family, {gui::FaceSource{{inter.data(), inter.size()}, 0}});
    }
    void logic() override { testsupport::bake_fonts_when_needed(m_defs); }
    void ui() override {
        const double c0 = bench::thread_cpu_ms();
        if (!m_bare) canvas_window();
        m_r.cpu_ms.push_back(bench::thread_cpu_ms() - c0);
        const auto now = bench::clk::now();
        if (m_r.frames == m_warmup) m_r.process_at_warmup = bench::process_cpu_ms(), m_r.server_at_warmup = server_cpu_ms();
        if (m_r.frames == m_warmup + m_wanted && !m_r.shot.empty())
            gui::request_main_pixels([path = m_r.shot](Image img) { write_pam(path, img); });
        if (m_r.frames == m_warmup + m_wanted) m_r.process_at_end = bench::process_cpu_ms(), m_r.server_at_end = server_cpu_ms();
        if (m_r.frames++ > 0) {
            m_r.wall_ms.push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
            m_r.thread_ms.push_back(c0 - m_last_cpu);
        }
        m_last = now;
        m_last_cpu = c0;
        gui::request_repaint();
    }
private:
    void canvas_window() {
        if (!m_view.texture)
            m_view.texture.emplace(m_ed.image->width, m_ed.image->height, m_ed.image->pixels.data(), gui::Alpha::Straight);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PopStyleVar();
        editor::CanvasView cv;
        cv.scale = 1;
        cv.display_size = {float(m_ed.image->width), float(m_ed.image->height)};
        const ImVec2 visible = ImGui::GetContentRegionAvail();
        cv.layout = editor::canvas_layout({visible.x, visible.y}, 1.f, cv.display_size, m_ed.elements);
        cv.palette = &ui::kDarkPalette;
        cv.editor = &m_ed;
        cv.view = &m_view;
        editor::canvas(cv);
        m_r.vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        m_r.commands = ImGui::GetWindowDrawList()->CmdBuffer.Size;
        ImGui::End();
    }

    Editor& m_ed;
    EditorView& m_view;
    Results& m_r;
    int m_warmup, m_wanted;
    bool m_bare;
    ui::FontDefinitions m_defs = ui::register_fonts();
    bench::clk::time_point m_last;
    double m_last_cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int wanted = argc > 1 ? std::max(10, std::atoi(argv[1])) : 50;
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    if (!bench::use_display_of(x)) return 1;

    auto ed = Editor::make(share(bench::editor_picture()), "bench", LocalDateTime{}, std::nullopt);
    // A second argument "empty" measures the same frame without elements.
    const std::string mode = argc > 2 ? argv[2] : "full";
    if (mode == "full") ed->elements = bench::canvas_elements();
    if (mode.rfind("text:", 0) == 0) {
        const std::size_t kb = std::strtoul(mode.c_str() + 5, nullptr, 10);
        std::string text = mode.ends_with(":rtl") ? "\u05E9\u05DC\u05D5\u05DD " : "Hello ";
        while (text.size() < kb * 1000) text += "The capture shows a spreadsheet of quarterly figures with totals. ";
        Element e;
        e.shape = shape::Text{text};
        e.style = style_of(editor::default_styles(), Tool::Text);
        e.style.shadow = true;
        e.a = {460, 40};
        e.b = {1460, 1040};
        ed->elements.push_back(std::move(e));
    }
    EditorView view;

    // A pick that misses everything tries all 200.
    const double pick_us = 1000 * bench::median_ms(2000, [&] {
        volatile bool hit = editor::pick(ed->elements, {1900, 5}, 1).has_value();
        (void)hit;
    });

    Results r;
    if (argc > 3) r.shot = argv[3];
    const int warmup = 10;
    std::thread driver([&] {
        while (r.frames < warmup + wanted + 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    });
    gui::ViewportBuilder main;
    main.title = "bench canvas";
    main.inner_size = geom::Vec2{1920, 1080};
    const int rc = gui::run(main, [&] { return std::make_unique<BenchApp>(*ed, view, r, warmup, wanted, mode == "bare"); });
    driver.join();
    if (rc != 0) return 1;
    std::vector<double> cpu(r.cpu_ms.begin() + warmup, r.cpu_ms.end());
    std::vector<double> wall(r.wall_ms.begin() + warmup, r.wall_ms.end());
    std::printf("canvas 1920x1080 (%s), %zu elements: frame median %.2f ms wall, draw lists median %.2f ms CPU (%zu frames)\n",
                mode.c_str(), ed->elements.size(), bench::median(wall), bench::median(cpu), wall.size());
    std::printf("vertices of the canvas's draw list: %d, %d draw commands\n", r.vertices, r.commands);
    std::vector<double> thread(r.thread_ms.begin() + warmup, r.thread_ms.end());
    std::printf("UI thread CPU a frame (drawing submitted to the rasteriser included): median %.2f ms\n", bench::median(thread));
    std::printf("CPU a frame: %.2f ms of this process (UI thread and rasteriser threads), %.2f ms of the X server\n",
                (r.process_at_end - r.process_at_warmup) / wanted, (r.server_at_end - r.server_at_warmup) / wanted);
    std::printf("pick over %zu elements (miss): median %.2f us\n", ed->elements.size(), pick_us);
    return 0;
}
