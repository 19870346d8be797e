// The editor's AI features: a 3840 x 2160 desktop-like capture from the worker's start to
// the request's arrival at the local service; a 16 KB Redact answer of 300
// boxes applied; 1 MiB of hostile "{" searched; and a panel of 20 answers
// of 8 KB, then one of 600 lines, then one of 9 MiB without breaks, drawn
// in the real gui loop (Xvfb, llvmpipe) with the question field focused and
// a frame asked for after each, as typing does: the panel's own median per
// frame, and the median time from one frame to the next, rendering included.
// Run: build/bench/bench_ai_editor

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "ai/fake_service.h"
#include "ai/task_job.h"
#include "bench_pictures.h"
#include "bench_timing.h"
#include "editor/ai_panel_ui.h"
#include "editor/editor.h"
#include "gui/gui.h"
#include "support/gui_app.h"
#include "support/x_session.h"

namespace {

double request_ms(const SharedImage& picture) {
    aitest::FakeService service;
    std::mutex m;
    bench::clk::time_point arrived;
    // Runs while task_worker waits for its reply, so the mutex guards the time it stores.
    service.set_responder([&](const std::string&) {
        std::lock_guard lock(m);
        arrived = bench::clk::now();
        return aitest::Reply();
    });
    AiJob job;
    job.base_url = service.base() + "/v1";
    job.model = "vision";
    job.prompt = "Describe";
    job.doc.image = picture;
    job.transport = ai::make_transport();
    job.provider = AiProvider::Custom;
    job.max_tokens = 1024;
    // Yields an empty key directly, so no keyring access enters the measurement.
    job.keys = [](AiProvider) { return ai::KeyLookup(std::optional<std::string>{}); };
    // The service and the job are ready by now, so their set-up is not counted.
    const auto start = bench::clk::now();
    // Called directly instead of on a thread of its own, so it has returned before the time is
    // read. The result ends at the request's arrival, not at this return.
    ai::task_worker(std::move(job));
    std::lock_guard lock(m);
    return std::chrono::duration<double, std::milli>(arrived - start).count();
}

std::string redact_answer() {
    // The introduction and the code fence make the search find the JSON inside other text, not at
    // the start.
    std::string s = "Here are the areas:\n```json\n{\"regions\":[";
    for (int i = 0; i < 300; ++i) {
        char box[96];
        // Three padded digits keep the fraction right: 37 becomes 0.037, not 0.37. Box 100 lands
        // at x 0.700 and y 0.300. As 37 shares no factor with 1000, the 300 boxes all differ in x.
        // A box takes under 60 characters, so the buffer holds it.
        std::snprintf(box, sizeof box, "%s{\"x\":0.%03d,\"y\":0.%03d,\"w\":0.021,\"h\":0.013,\"kind\":\"email\"}",
                      i ? "," : "", (i * 37) % 1000, (i * 53) % 1000);
        s += box;
    }
    return s + "]}\n```\n";
}

// A panel of answered entries, one text each.
AiPanel answered(const std::vector<std::string>& texts) {
    AiPanel panel;
    for (const std::string& text : texts) {
        AiEntry e;
        e.state = AiEntryState::Answer;
        e.title = "Extract the text";
        e.text = text;
        // Taken before the push, so ids count from 1 and differ within the panel.
        e.id = panel.entries.size() + 1;
        panel.entries.push_back(std::move(e));
    }
    return panel;
}

// Draws the panel for 200 frames and then asks the window to close. The samples go into the
// caller's vectors, held by reference, which must outlive the gui loop that owns this object.
class PanelApp : public gui::Application {
public:
    PanelApp(AiPanel panel, std::vector<double>& ms, std::vector<double>& period)
        : m_ms(ms), m_period(period), m_panel(std::move(panel)) {
        m_panel.focus_question = true;
    }
    void logic() override { testsupport::bake_fonts_when_needed(m_defs); }
    void ui() override {
        const auto start = bench::clk::now();
        // Frames 0 to 5 are left out while fonts and layout settle. The first interval kept runs
        // from frame 5 to frame 6, so m_last is set in the skipped frames too.
        if (m_frames > 5) m_period.push_back(std::chrono::duration<double, std::milli>(start - m_last).count());
        m_last = start;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(320, 900));
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
        // A second clock reading, so that the panel's time leaves out setting up the window around
        // it.
        const auto t = bench::clk::now();
        (void)editor::ai_panel(m_panel, true, false, ImGui::GetTime());
        if (m_frames > 5) m_ms.push_back(bench::ms_since(t));
        ImGui::End();
        // Each frame asks for the next, so the loop goes on drawing without any input.
        if (++m_frames < 200) gui::request_repaint();
        else gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }

private:
    std::vector<double>& m_ms;
    std::vector<double>& m_period;
    bench::clk::time_point m_last;
    AiPanel m_panel;
    int m_frames = 0;
    ui::FontDefinitions m_defs = ui::register_fonts();
};

}  // namespace

int main() {
    const SharedImage big = share(bench::desktop(3840, 2160));
    std::vector<double> req;
    for (int i = 0; i < 5; ++i) req.push_back(request_ms(big));
    std::printf("3840 x 2160 capture to the service's request: median %.1f ms (5 runs)\n", bench::median(req));
    SharedImage small;
    // The last scaled picture stays in small for the PNG measurement below, so this one has to run
    // first.
    const double scale = bench::median_ms(5, [&] { small = ai::scale_for_sending(big); });
    const double png = bench::median_ms(5, [&] { (void)ai::encode_png(*small); });
    std::printf("  of which scaling to 2048 x 1152: median %.1f ms; PNG of the scaled picture: median %.1f ms\n", scale,
                png);

    const std::string answer = redact_answer();
    auto ed = Editor::make(share(Image(1920, 1080)), "bench", LocalDateTime::now(), std::nullopt);
    // Clearing in each run keeps one answer's boxes from piling up under the next. Its cost is
    // part of the time measured.
    const double apply = bench::median_ms(51, [&] {
        ed->elements.clear();
        (void)ed->apply_redaction(answer);
    });
    std::printf("Redact answer of %zu bytes, 300 boxes: median %.3f ms\n", answer.size(), apply);

    // Objects opened and not closed: at 5 characters each, 1 MiB nests 209,716 levels deep.
    std::string nested;
    while (nested.size() < (1u << 20)) nested += "{\"r\":";
    // Every second brace stands inside a quoted string, so a brace alone does not show where an
    // object begins.
    std::string strings;
    while (strings.size() < (1u << 20)) strings += "{\"{\"";
    std::string braces(1u << 20, '{');
    // Pairs with pointers, so that the list does not copy the three 1 MiB texts.
    for (const auto& [name, text] : {std::pair{"nested {\"r\":", &nested}, std::pair{"{\"{\"", &strings},
                                     std::pair{"plain {", &braces}}) {
        const double ms = bench::median_ms(11, [&] { (void)editor::find_redaction_regions(*text); });
        std::printf("1 MiB of %s: median %.2f ms\n", name, ms);
    }

    // Started only after the measurements above, so the X server takes no CPU time from them.
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return 1;
    }
    testsupport::use_display(x);
    // The final 1 overwrites values already set, so the gui uses the session's directories instead
    // of the caller's. This has to come before gui::run.
    for (const char* k : {"XDG_RUNTIME_DIR", "HOME"}) setenv(k, x.env()[k].c_str(), 1);
    std::string eight_kb;
    while (eight_kb.size() < 8192) eight_kb += "The capture shows a spreadsheet of quarterly figures with totals. ";
    // One unbroken run of letters, with no space or newline at which a line could wrap.
    std::string letters(9u << 20, 'a');
    for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = char('a' + i % 26);
    std::string lines;
    for (int i = 1; i <= 600; ++i) lines += "Line " + std::to_string(i) + ": the quick brown fox jumps over it\n";
    for (const auto& [name, panel] : {std::pair{"20 answers of 8 KB", answered(std::vector<std::string>(20, eight_kb))},
                                      std::pair{"one answer of 600 lines", answered({lines})},
                                      std::pair{"one answer of 9 MiB without breaks", answered({letters})}}) {
        std::vector<double> frame, period;
        gui::ViewportBuilder main;
        main.title = "bench";
        main.inner_size = geom::Vec2{320, 900};
        // The panel is copied into the app, as the loop's pair is const. A run that ends before
        // frame 6 leaves no samples and counts as a failure, which also keeps max_element below
        // from an empty range.
        if (gui::run(main, [&] { return std::make_unique<PanelApp>(panel, frame, period); }) != 0 || frame.empty())
            return 1;
        std::printf("panel of %s: drawing median %.3f ms a frame, slowest %.3f ms; frame to frame median %.2f ms (%zu frames)\n",
                    name, bench::median(frame), *std::max_element(frame.begin(), frame.end()), bench::median(period),
                    frame.size());
    }
    return 0;
}
