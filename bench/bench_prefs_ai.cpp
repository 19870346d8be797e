// The AI tab in the real gui loop (960 × 680 main window, llvmpipe) under a
// private Xvfb without window manager, frames asked for back to back:
//   answer   a 10 MiB test answer shown;
//   key      the key status being read from a Secret Service on a private
//            bus (the fake one of the keyring tests) that takes 2 s for
//            each search: the spinner turns and frames keep coming;
//   popup    the model list open over 100 000 names (with "a##b", "%s%n"
//            and a 10 KB name), opened by a real click (xdotool).
// A frame is the time from one frame's start to the next one's (draw,
// render, present); "drawing" is prefs::draw_screen alone.
// Run: build/bench/bench_prefs_ai [frames]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <imgui.h>

#include "bench_timing.h"
#include "gui/gui.h"
#include "support/gui_app.h"
#include "support/keyring_bus.h"
#include "support/x_session.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Phase { Answer, Key, Popup, Done };
constexpr const char* kNames[] = {"answer", "key", "popup"};
// The model combo's face in the popup phase's layout (OpenAI, a keyring
// error line), in window points.
constexpr int kComboX = 500, kComboY = 360;

struct Results {
    std::vector<double> frame[3], draw[3];
    double key_wait_s = 0;  // until the status was known
    bool popup_opened = false;
};

std::unique_ptr<PrefsState> state_for(Phase p) {
    Settings s = Settings::make_default();
    auto st = std::make_unique<PrefsState>(s, PrefsTab::Ai, false, p == Key ? PrefsPorts::desktop() : PrefsPorts{});
    if (p != Key) st->key_status = {AiProvider::OpenAi, KeyStatus::Error{"no secret service"}};
    if (p == Answer) {
        std::string answer = "  ";
        while (answer.size() < (std::size_t{10} << 20)) answer += "the model answers with many words ";
        st->test_outcome = TestOutcome{false, std::move(answer)};
    }
    if (p == Popup) {
        std::vector<std::string> names{"a##b", "%s%n", std::string(10000, 'k')};
        for (int n = 0; n < 100000; ++n) names.push_back("model-" + std::to_string(n));
        std::sort(names.begin(), names.end());
        st->edited.ai_model = "model-50000";
        st->models_result = ModelListResult{AiProvider::OpenAi, std::move(names)};
    }
    return st;
}

class BenchApp : public gui::Application {
public:
    BenchApp(Results& r, int frames, const testsupport::XSession& x) : m_r(r), m_frames(frames), m_x(x) {}
    ~BenchApp() override {
        if (m_clicker.joinable()) m_clicker.join();
    }
    void logic() override { testsupport::bake_fonts_when_needed(m_defs); }
    void ui() override {
        const auto now = Clock::now();
        if (!m_state) {
            ui::apply_theme(ImGui::GetCurrentContext(), Theme::Dark, true);
            begin(Answer, now);
        }
        const bool counted = m_count > 2 && (m_phase != Popup || m_r.popup_opened);
        if (counted) m_r.frame[m_phase].push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
        const auto d0 = Clock::now();
        (void)prefs::draw_screen(*m_state);
        if (counted) m_r.draw[m_phase].push_back(bench::ms_since(d0));
        ++m_count;
        gui::request_repaint();

        if (m_phase == Key) {
            // The status known: the store has answered.
            if (std::holds_alternative<KeyStatus::Unknown>(m_state->key_status.state)) return;
            m_r.key_wait_s = std::chrono::duration<double>(now - m_start).count();
            begin(Popup, now);
            m_clicker = std::thread([this] {
                const std::string win = m_x.output({"xdotool", "search", "--name", "^bench$"});
                const std::string x = std::to_string(kComboX), y = std::to_string(kComboY);
                (void)m_x.run({"xdotool", "mousemove", "--window", win, x, y, "sleep", "0.3", "mousedown", "1", "sleep",
                               "0.2", "mouseup", "1", "sleep", "0.3", "mousemove", "--window", win, "900", "660"});
            });
            return;
        }
        if (m_phase == Popup && !m_r.popup_opened) {
            m_r.popup_opened = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
            if (!m_r.popup_opened && now - m_start > std::chrono::seconds(10)) close();
            return;
        }
        if (int(m_r.frame[m_phase].size()) < m_frames) return;
        if (m_phase == Answer) begin(Key, now);
        else close();
    }

private:
    void begin(Phase p, Clock::time_point now) {
        m_phase = p;
        m_state = state_for(p);
        m_count = 0;
        m_start = now;
    }
    void close() { gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close)); }

    Results& m_r;
    int m_frames;
    const testsupport::XSession& m_x;
    Phase m_phase = Answer;
    int m_count = 0;
    Clock::time_point m_last, m_start;
    std::thread m_clicker;
    ui::FontDefinitions m_defs = ui::register_fonts();
    std::unique_ptr<PrefsState> m_state;
};

}  // namespace

// Everything of the X server, which ends with it.
int run_bench(int frames) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return 1;
    }
    Results r;
    const int rc = testsupport::run_in_prefs_window(x, "bench", [&] { return std::make_unique<BenchApp>(r, frames, x); });
    if (rc != 0) return 1;
    if (!r.popup_opened) {
        std::fprintf(stderr, "the click at %d,%d did not open the model list\n", kComboX, kComboY);
        return 1;
    }
    for (int p = 0; p < 3; ++p) {
        if (r.frame[p].empty() || r.draw[p].empty()) return 1;
        const bench::Spread f = bench::spread(r.frame[p]), d = bench::spread(r.draw[p]);
        std::printf("%-6s frame: median %.3f ms, p95 %.3f ms, max %.3f ms; drawing: median %.3f ms (%zu frames)\n",
                    kNames[p], f.median, f.p95, f.max, d.median, r.frame[p].size());
    }
    std::printf("key status known after %.2f s\n", r.key_wait_s);
    return 0;
}

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    // The bus first: it points this process's HOME and XDG folders at a
    // throw-away home and takes DISPLAY away.
    testsupport::KeyringBus bus;
    if (!bus.start_fake("slow-search", {"orvanta:openai:sk-bench"})) return 1;
    const int rc = run_bench(frames);
    std::fflush(stdout);
    // Ended without the bus's destructor: GLib ends a process whose session
    // bus connection closes, and the bus ends with this process anyway.
    std::error_code ec;
    std::filesystem::remove_all(bus.dir(), ec);
    std::_Exit(rc);
}
