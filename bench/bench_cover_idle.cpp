// The real program's cover from outside, its main window hidden in a tray
// (trayer), under a private Xvfb + openbox of 1920×1080 and 3840×2160:
// - Print (XTEST) to the cover window mapped, timed by another X client
//   from the map event, for the first session of a process and later ones;
// - the process's CPU while a cover is up with no input for 3 s, and while
//   it is hidden and idle;
// - its resident memory hidden and idle, before any capture and 10 s after
//   the last one;
// - Print to the cover mapped once more after the program has given the
//   capture's storage back (a few seconds idle), as most captures come.
//
//   bench_cover_idle [processes] [later sessions per process]   (3, 5)
//   BENCH_SCREEN=WxHxD: that screen only; BENCH_TRACE=/tmp/t: each screen's
//   presses, map events and program trace to /tmp/t.<screen>.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench_timing.h"
#include "bench_x.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

using namespace std::chrono_literals;

// Cores used by `pid` over `span`.
double cores_over(int pid, std::chrono::milliseconds span) {
    const double c0 = bench::cpu_seconds(pid);
    const auto t0 = bench::clk::now();
    std::this_thread::sleep_for(span);
    return (bench::cpu_seconds(pid) - c0) / (bench::ms_since(t0) / 1000.0);
}

struct Figures {
    std::vector<double> first_ms, later_ms, after_release_ms, cover_cores, hidden_cores, rss_before, rss_after;
    std::string trace;  // presses, map events and the program's marks
};

bool run_process(testsupport::XSession& x, int later, Figures& f) {
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    bench::Keyboard kb(x.display());
    if (!kb.ok()) return std::fprintf(stderr, "no keyboard connection\n"), false;
    // The program makes its cover window hidden once its loop is idle.
    std::optional<std::string> cover;
    if (!testsupport::wait_until([&] { return (cover = x.wait_window("Orvanta zone 0", 0.2, false)).has_value(); }, 30.0))
        return std::fprintf(stderr, "no warmed cover window:\n%s", app.stderr_text().c_str()), false;
    std::this_thread::sleep_for(1s);
    f.hidden_cores.push_back(cores_over(app.pid(), 5000ms));
    f.rss_before.push_back(bench::rss_mb(app.pid()));

    bench::MapWatch watch(x.display(), std::uint32_t(std::stoul(*cover)));
    // Sessions 0 (the first), 1…later in quick turns, then one more after the
    // program has given the capture's storage back.
    for (int run = 0; run <= later + 1; ++run) {
        const std::size_t hidden = bench::marks(app.stderr_text(), "cover_hidden").size();
        if (run == later + 1) {
            const std::size_t released = bench::marks(app.stderr_text(), "memory_released").size();
            if (!testsupport::wait_until(
                    [&] { return bench::marks(app.stderr_text(), "memory_released").size() > released; }, 30.0))
                return std::fprintf(stderr, "the storage was not given back:\n%s", app.stderr_text().c_str()), false;
            std::this_thread::sleep_for(2s);
        }
        const long long t0 = kb.press_print();
        const auto mapped = watch.next_map(5000ms);
        if (!mapped) return std::fprintf(stderr, "the cover was not mapped:\n%s", app.stderr_text().c_str()), false;
        (run == 0 ? f.first_ms : run <= later ? f.later_ms : f.after_release_ms).push_back(double(*mapped - t0) / 1000.0);
        f.trace += "PRESS " + std::to_string(t0) + "\nMAPPED " + std::to_string(*mapped) + "\n";
        if (run == 0) {
            std::this_thread::sleep_for(500ms);  // its first frames
            f.cover_cores.push_back(cores_over(app.pid(), 3000ms));
        }
        const auto w = x.wait_window("Orvanta zone 0", 10.0);
        if (!w) return std::fprintf(stderr, "no cover window\n"), false;
        x.key(*w, "Escape");
        if (!testsupport::wait_until(
                [&] {
                    return bench::marks(app.stderr_text(), "cover_hidden").size() > hidden &&
                           x.find_windows("Orvanta zone 0").empty();
                },
                20.0))
            return std::fprintf(stderr, "cover stayed\n"), false;
        std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_for(10s);
    f.rss_after.push_back(bench::rss_mb(app.pid()));
    f.trace += app.stderr_text();
    app.kill(2.0);
    return true;
}

bool run_screen(const std::string& screen, int processes, int later, Figures& f) {
    testsupport::XSession x(testsupport::XSession::WindowManager::Openbox, screen);
    if (!x.ok()) return std::fprintf(stderr, "no X server: %s\n", x.error().c_str()), false;
    if (!bench::hidden_in_a_tray(x)) return std::fprintf(stderr, "no tray panel\n"), false;
    for (int p = 0; p < processes; ++p)
        if (!run_process(x, later, f)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int later = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::string> screens{"1920x1080x24", "3840x2160x24"};
    if (const char* only = std::getenv("BENCH_SCREEN")) screens = {only};
    for (const std::string& screen : screens) {
        Figures f;
        if (!run_screen(screen, processes, later, f)) return 1;
        if (const char* t = std::getenv("BENCH_TRACE")) {
            std::ofstream out(std::string(t) + "." + screen);
            out << f.trace;
        }
        std::printf("%s, %d processes, %d later sessions each\n", screen.c_str(), processes, later);
        std::printf("  Print -> cover mapped, first session: %s ms\n", bench::median_span(f.first_ms).c_str());
        std::printf("  Print -> cover mapped, later sessions: %s ms\n", bench::median_span(f.later_ms).c_str());
        std::printf("  Print -> cover mapped, after the storage was given back: %s ms\n",
                    bench::median_span(f.after_release_ms).c_str());
        std::printf("  CPU, cover up without input for 3 s: %s cores\n", bench::median_span(f.cover_cores).c_str());
        std::printf("  CPU, hidden and idle for 5 s: %s cores\n", bench::median_span(f.hidden_cores).c_str());
        std::printf("  resident, hidden before any capture: %s MB\n", bench::median_span(f.rss_before).c_str());
        std::printf("  resident, hidden 10 s after the last capture: %s MB\n", bench::median_span(f.rss_after).c_str());
    }
    return 0;
}
