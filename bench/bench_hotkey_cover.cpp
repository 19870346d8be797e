// From the shortcut to the first cover frame: the real program, its main
// window hidden in a tray (trayer), under a private Xvfb + openbox of
// 1920×1080 and 3840×2160.
// The benchmark injects Print through XTEST and takes the time it sends the
// request (microseconds since the Unix epoch, the clock of the program's
// ORVANTA_TIMING trace); each run ends at the trace's first "reveal_sent"
// after it. Escape closes the cover between runs.
//
//   bench_hotkey_cover [runs]      (default 10)
//   BENCH_TRACE=/tmp/t bench_hotkey_cover   also writes each screen's trace to /tmp/t.<screen>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "bench_x.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using bench::Keyboard;
using bench::marks;
using bench::now_us;

struct Figures {
    std::vector<double> ms, grabbed, first_pass;  // to reveal, to snapshot_pushed, to cover_first_pass
    int retries = 0;
};

bool run_screen(const std::string& screen, int runs, Figures& f) {
    testsupport::XSession x(testsupport::XSession::WindowManager::Openbox, screen);
    if (!x.ok()) return std::fprintf(stderr, "no X server: %s\n", x.error().c_str()), false;
    if (!bench::hidden_in_a_tray(x)) return std::fprintf(stderr, "no tray panel\n"), false;
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    Keyboard kb(x.display());
    if (!kb.ok()) return std::fprintf(stderr, "no keyboard connection\n"), false;
    if (!testsupport::wait_until([&] { return !marks(app.stderr_text(), "root_pass").empty(); }, 30.0))
        return std::fprintf(stderr, "program did not start:\n%s", app.stderr_text().c_str()), false;

    std::string presses;  // trace lines of the presses sent
    // One warm-up run first (the first grab opens the capture connection).
    for (int run = -1; run < runs;) {
        const std::size_t reveals = marks(app.stderr_text(), "reveal_sent").size();
        const std::size_t hidden = marks(app.stderr_text(), "cover_hidden").size();
        const long long t0 = kb.press_print();
        presses += "ORVANTA_TIMING press " + std::to_string(t0) + "\n";
        // A press can be lost (the window manager holding the keyboard, the
        // previous capture not yet released); such a run is repeated.
        std::vector<long long> r;
        if (!testsupport::wait_until([&] { return (r = marks(app.stderr_text(), "reveal_sent")).size() > reveals; },
                                     5.0)) {
            if (++f.retries > 20) return std::fprintf(stderr, "presses lost:\n%s", app.stderr_text().c_str()), false;
            continue;
        }
        if (run >= 0) {
            f.ms.push_back(double(r[reveals] - t0) / 1000.0);
            const std::string err = app.stderr_text();
            for (auto [label, out] : {std::pair{"snapshot_pushed", &f.grabbed}, std::pair{"cover_first_pass", &f.first_pass}})
                for (long long t : marks(err, label))
                    if (t >= t0) {
                        out->push_back(double(t - t0) / 1000.0);
                        break;
                    }
        }
        ++run;
        const auto cover = x.wait_window("Orvanta zone 0", 20.0);
        if (!cover) return std::fprintf(stderr, "no cover window\n"), false;
        x.key(*cover, "Escape");
        if (!testsupport::wait_until(
                [&] {
                    return marks(app.stderr_text(), "cover_hidden").size() > hidden &&
                           x.find_windows("Orvanta zone 0").empty();
                },
                20.0))
            return std::fprintf(stderr, "cover stayed\n"), false;
    }
    // BENCH_TRACE=<file>: the program's trace and the presses, for telling
    // where the time went.
    if (const char* trace = std::getenv("BENCH_TRACE"))
        write_bytes(std::string(trace) + "." + screen, app.stderr_text() + presses);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    for (const char* screen : {"1920x1080x24", "3840x2160x24"}) {
        Figures f;
        if (!run_screen(screen, runs, f)) return 1;
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::vector<double> s = f.ms;
        std::sort(s.begin(), s.end());
        std::printf("shortcut -> first cover frame, %s, %zu runs (%d presses repeated)\n", screen, s.size(), f.retries);
        std::printf("  median %.1f ms, min %.1f ms, max %.1f ms\n", s[s.size() / 2], s.front(), s.back());
        std::printf("  medians from the press: snapshot pushed %.1f ms, first cover pass %.1f ms\n", median(f.grabbed),
                    median(f.first_pass));
    }
    return 0;
}
