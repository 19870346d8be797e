// The image view in a 1920 × 1080 window under a private Xvfb (llvmpipe),
// on a 3840 × 2160 opaque picture, driving `editor::image_view` frame by
// frame as the canvas would during a move:
//   drag   a 1500 × 900 blur (radius 15) moved 8 px every 16 ms: the time
//          from a step to the start of the frame after the one whose texture
//          shows its patch (or a later one), and every UI frame's time;
//   sync   the synchronous patch of 150 000 pixels as the view makes it
//          (effects on one thread, partial upload);
//   full   a whole upload with three effects (render and upload), not busy;
//   area   an Area spotlight moved every frame: whole uploads per second;
//   close  releasing the worker while it computes a job, with one waiting:
//          against the time of that job alone (headless).
// Run: build/bench/bench_image_view [drag seconds]
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "bench_pictures.h"
#include "bench_timing.h"
#include "bench_x.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/image_view.h"
#include "gui/gui.h"
#include "render/effects_preview.h"
#include "render/render.h"
#include "support/x_session.h"

namespace {

using bench::clk;

struct Phase {
    std::function<void(Editor&, EditorView&)> before;  // each frame, before the view
    std::function<void(Editor&, EditorView&)> after;   // each frame, after it
    std::function<bool()> done;
};

// Runs the phases in turn, one per frame, each frame requesting the next.
class BenchApp : public gui::Application {
public:
    BenchApp(Editor& ed, EditorView& view, std::vector<Phase>& phases) : m_ed(ed), m_view(view), m_phases(phases) {}
    void ui() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
        if (m_at < m_phases.size()) {
            Phase& p = m_phases[m_at];
            if (p.before) p.before(m_ed, m_view);
            editor::image_view(m_ed, m_view);
            if (p.after) p.after(m_ed, m_view);
            if (p.done()) ++m_at;
        }
        ImGui::End();
        if (m_at >= m_phases.size()) gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
        gui::request_repaint();
    }

private:
    Editor& m_ed;
    EditorView& m_view;
    std::vector<Phase>& m_phases;
    std::size_t m_at = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// Closing during a job: the time of one job in the worker (submit to
// result), then the worker released 20 ms after it took the same job, with a
// second one waiting.
void close_during_job(const SharedImage& picture) {
    const std::vector<Element> list{bench::obfuscation(true, {800, 600}, {2300, 1500}, 15)};
    const geom::PixelRect region{792, 600, 1508, 900};
    std::vector<double> job, close;
    for (int i = 0; i < 5; ++i) {
        auto worker = editor::FiltersWorker::start();
        if (!worker) {
            std::puts("close: the worker did not start");
            return;
        }
        auto t0 = clk::now();
        worker->submit({list, "a", picture, region, 0, region, 1, true});
        while (!worker->newest()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        job.push_back(bench::ms_since(t0));
        worker->submit({list, "a", picture, region, 0, region, 1, true});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // taken by now
        worker->submit({list, "b", picture, region, 0, region, 1, true});
        t0 = clk::now();
        worker.reset();
        close.push_back(bench::ms_since(t0) + 20);  // from the job's start
    }
    std::printf("close during a job: release, counted from the job's start, median %.1f ms (max %.1f); "
                "one job in the worker median %.1f ms (max %.1f)\n",
                bench::median(close), percentile(close, 1.0), bench::median(job), percentile(job, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    const double drag_seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 4.0;
    const SharedImage picture = share(bench::desktop(3840, 2160));
    close_during_job(picture);

    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    if (!bench::use_display_of(x)) return 1;

    auto ed = Editor::make(picture, "bench", LocalDateTime{}, std::nullopt);
    EditorView view;
    std::vector<Phase> phases;

    // Drag of the big blur.
    struct Step {
        clk::time_point at;
        geom::PixelRect rect;
        std::optional<double> latency;
    };
    std::vector<Step> steps;
    std::vector<double> ui_ms, interval_ms;
    clk::time_point frame_start, drag_start, last_frame;
    std::size_t shown = 0;  // steps resolved so far
    bool pending_show = false;
    std::optional<geom::PixelRect> shown_rect;
    float bx = 400;
    phases.push_back({[&](Editor& e, EditorView&) {
                          frame_start = clk::now();
                          if (steps.empty()) {
                              e.elements = {bench::obfuscation(true, {bx, 600}, {bx + 1500, 1500}, 15)};
                              drag_start = frame_start;
                          }
                          if (last_frame != clk::time_point{}) interval_ms.push_back(bench::ms_since(last_frame));
                          last_frame = frame_start;
                          // The frame before this one showed a patch: its steps are done.
                          if (pending_show && shown_rect) {
                              for (std::size_t i = shown; i < steps.size(); ++i)
                                  if (steps[i].rect == *shown_rect)
                                      for (; shown <= i; ++shown)
                                          steps[shown].latency =
                                              std::chrono::duration<double, std::milli>(frame_start - steps[shown].at)
                                                  .count();
                              pending_show = false;
                          }
                          if (steps.empty() || bench::ms_since(steps.back().at) >= 16) {
                              e.interaction = Interaction::Moving;
                              e.selection = 0;
                              e.elements[0].a.x = bx, e.elements[0].b.x = bx + 1500;
                              bx += 8;
                              const auto r = editor::patch_rect(e.elements[0], e.image->width, e.image->height);
                              steps.push_back({frame_start, *r, std::nullopt});
                          }
                      },
                      [&](Editor& e, EditorView& v) {
                          ui_ms.push_back(bench::ms_since(frame_start));
                          static std::string last_patch;
                          if (v.patch_key != last_patch && !v.patch_key.empty() && e.preview_patch) {
                              last_patch = v.patch_key;
                              shown_rect = e.preview_patch->rect;
                              pending_show = true;
                          }
                      },
                      [&] {
                          if (bench::ms_since(drag_start) < drag_seconds * 1000) return false;
                          ed->interaction = Interaction::Idle;
                          return true;
                      }});

    // Synchronous patches: a 360 × 400 pixelation moved 1 px a frame, every
    // frame past the interval, timed inside the view by its own clock.
    std::vector<double> sync_ms;
    int sync_frames = 0;
    phases.push_back({[&](Editor& e, EditorView& v) {
                          if (sync_frames == 0) {
                              e.elements = {bench::obfuscation(false, {1000, 1000}, {1360, 1400}, 10)};
                              e.interaction = Interaction::Moving;
                              e.preview_patch.reset();  // as a new list does
                              ++e.revision;
                          }
                          const float xx = 1000.0f + float(sync_frames % 2);
                          e.elements[0].a.x = xx, e.elements[0].b.x = xx + 360;
                          v.preview_time = -1;  // past the interval: every frame patches
                          frame_start = clk::now();
                      },
                      [&](Editor&, EditorView& v) {
                          // Counted when this frame patched on the UI thread.
                          if (sync_frames++ >= 3 && v.texture_key.empty() && v.preview_time >= 0)
                              sync_ms.push_back(bench::ms_since(frame_start));
                      },
                      [&] { return sync_frames >= 55; }});

    // Whole uploads with three effects, not busy: the block size changes each frame.
    std::vector<double> full_ms;
    int full_frames = 0;
    phases.push_back({[&](Editor& e, EditorView&) {
                          e.interaction = Interaction::Idle;
                          e.elements = {bench::obfuscation(true, {100, 100}, {1600, 1000}, 15),
                                        bench::obfuscation(false, {2000, 200}, {2600, 800}, 10u + (full_frames % 2)),
                                        bench::obfuscation(true, {500, 1300}, {3500, 2000}, 8)};
                          frame_start = clk::now();
                      },
                      [&](Editor&, EditorView&) {
                          if (full_frames++ > 0) full_ms.push_back(bench::ms_since(frame_start));
                      },
                      [&] { return full_frames >= 12; }});

    // The render alone, in this process beside the window.
    std::vector<double> render_ms;
    phases.push_back({[&](Editor& e, EditorView&) {
                          const auto t0 = clk::now();
                          (void)render::apply_effects(e.image, e.elements);
                          render_ms.push_back(bench::ms_since(t0));
                      },
                      {},
                      [&] { return render_ms.size() >= 11; }});

    // The upload alone: the whole 4K picture written into the texture.
    std::vector<double> upload_ms;
    phases.push_back({[&](Editor&, EditorView& v) {
                          const auto t0 = clk::now();
                          v.texture->update(0, 0, picture->width, picture->height, picture->pixels.data(),
                                            gui::Alpha::Straight);
                          upload_ms.push_back(bench::ms_since(t0));
                      },
                      {},
                      [&] { return upload_ms.size() >= 11; }});

    // Area spotlight moved every frame.
    int area_uploads = 0, area_frames = 0;
    clk::time_point area_start;
    std::string area_key;
    phases.push_back({[&](Editor& e, EditorView&) {
                          if (area_frames == 0) {
                              Element h;
                              h.shape.emplace<shape::Highlight>();
                              h.style.highlighting = Highlighting::Area;
                              h.a = {1000, 600}, h.b = {2000, 1400};
                              e.elements = {h};
                              e.interaction = Interaction::Moving;
                              area_start = clk::now();
                          }
                          e.elements[0].a.x += 8, e.elements[0].b.x += 8;
                      },
                      [&](Editor&, EditorView& v) {
                          ++area_frames;
                          if (area_frames > 1 && v.texture_key != area_key) ++area_uploads;
                          area_key = v.texture_key;
                      },
                      [&] { return bench::ms_since(area_start) >= 3000; }});

    gui::ViewportBuilder main;
    main.title = "bench image view";
    main.inner_size = geom::Vec2{1920, 1080};
    const int rc = gui::run(main, [&] { return std::make_unique<BenchApp>(*ed, view, phases); });
    if (rc != 0) return 1;

    std::vector<double> lat;
    for (std::size_t i = 2; i < steps.size(); ++i)  // the first moves make the whole upload
        if (steps[i].latency) lat.push_back(*steps[i].latency);
    std::vector<double> drag_ui(ui_ms.size() > 4 ? ui_ms.begin() + 4 : ui_ms.end(), ui_ms.end());
    std::printf("drag 1500x900 blur r15 on 3840x2160: %zu steps, %zu shown; step to shown frame median %.1f ms, "
                "p90 %.1f ms\n",
                steps.size(), lat.size(), bench::median(lat), percentile(lat, 0.9));
    std::printf("  UI frames during the drag: median %.1f ms, p99 %.1f ms, max %.1f ms over %zu; frame interval median "
                "%.1f ms, max %.1f ms\n",
                bench::median(drag_ui), percentile(drag_ui, 0.99), percentile(drag_ui, 1.0), drag_ui.size(),
                bench::median(interval_ms), percentile(interval_ms, 1.0));
    std::printf("synchronous patch 150 000 px (render and upload): median %.2f ms, max %.2f ms over %zu\n",
                bench::median(sync_ms), percentile(sync_ms, 1.0), sync_ms.size());
    std::printf("whole upload with three effects, 3840x2160: median %.1f ms over %zu\n", bench::median(full_ms),
                full_ms.size());
    std::printf("  the render alone (three effects): median %.1f ms over %zu\n", bench::median(render_ms),
                render_ms.size());
    std::printf("  the upload alone (straight, 3840x2160): median %.1f ms over %zu\n", bench::median(upload_ms),
                upload_ms.size());
    std::printf("Area spotlight dragged on 3840x2160: %.1f whole uploads/s (%d frames in 3 s)\n", area_uploads / 3.0,
                area_frames);
    return 0;
}
