// What waiting for an AI answer costs: the real program on a 1000 x 500
// picture under a private Xvfb with openbox, the Custom provider at a local
// service that holds its answer. Once the request has arrived, the whole
// process's CPU time (/proc/PID/stat, every thread) and the main window's
// frames are counted over a spell while the panel's spinner turns.
// Run: build/bench/bench_ai_wait [seconds] [runs]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "ai/fake_service.h"
#include "bench_timing.h"
#include "support/ai_picture.h"
#include "support/x_session.h"

namespace {

bool run_once(double seconds) {
    testsupport::XSession x;
    if (!x.ok()) return std::fprintf(stderr, "no X server: %s\n", x.error().c_str()), false;
    aitest::FakeService service;
    std::promise<void> gate;
    std::shared_future<void> late = gate.get_future().share();
    aitest::Reply held(200, R"({"choices":[{"message":{"content":"late"}}]})");
    held.hold = [late] { late.wait(); };
    service.set_default(held);
    struct Release {
        std::promise<void>& gate;
        ~Release() { gate.set_value(); }
    } release{gate};

    const auto s = testsupport::write_ai_picture(x, service.base() + "/v1", true);
    auto& app = x.start_orvanta({s.pic.string()}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    if (!win) return std::fprintf(stderr, "no window\n%s", app.stderr_text().c_str()), false;
    if (!testsupport::choose_menu_entry(x, app, *win, testsupport::kEditorMenuX[4], testsupport::editor_menu_entry_y(0)) ||
        !testsupport::wait_until([&] { return service.seen().size() == 1; }, 60.0))
        return std::fprintf(stderr, "no request\n%s", app.stderr_text().c_str()), false;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the request's own work done
    const double cpu0 = bench::cpu_seconds(app.pid());
    const std::size_t frames0 = testsupport::main_window_frames(app);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bench::cpu_seconds(app.pid()) - cpu0;
    const std::size_t frames = testsupport::main_window_frames(app) - frames0;
    std::printf("answer awaited %.1f s: %.3f cores, %.1f frames/s\n", wall, cpu / wall, double(frames) / wall);
    app.kill();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    for (int r = 0; r < runs; ++r)
        if (!run_once(seconds)) return 1;
    return 0;
}
