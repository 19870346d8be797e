// The real program's memory around a shown window, from outside: started
// hidden in a tray (trayer) under a private Xvfb + openbox of 1920×1080, its
// home window then shown by a second start and closed to the tray through the
// window manager's close (WM_DELETE_WINDOW), several times.
// - resident memory (VmRSS of /proc/PID/status) hidden 2 s and 10 s after the
//   warmed cover appeared, 3 s after each show, and every second for 10 s
//   after each close; what it holds (/proc/PID/smaps, by mapping) hidden,
//   shown and 10 s after the close;
// - each show, timed by another X client from the map event of the hidden
//   main window (its frame's, the only top-level window mapped then): from the second start, and from the program's own
//   `show_requested` mark (the request taken from the instance connection);
//   and from that mark to the first frame presented (`main_presented`).
//
//   bench_window_memory [processes] [shows]   (2, 3)
//   BENCH_SCREEN=WxHxD: another screen; BENCH_TRACE=/tmp/t: the program's
//   trace appended to /tmp/t.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "bench_timing.h"
#include "bench_x.h"
#include "support/x_session.h"

namespace {

using namespace std::chrono_literals;
const std::string kTitle = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";

struct Resident {
    long rss = 0, anonymous = 0;  // KiB; anonymous: private copies within a file mapping, or all of an anonymous one
};

// Resident KiB of `pid` by what is mapped: file name, [heap], or
// "anonymous"; the total under "".
std::map<std::string, Resident> resident_by_mapping(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, Resident> kib;
    std::string name;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            const auto slash = line.find_first_of("/[");
            name = slash == std::string::npos ? "anonymous" : line.substr(slash);
            if (const auto lib = name.find_last_of('/'); lib != std::string::npos && name[0] == '/')
                name = name.substr(lib + 1);
        } else if (line.rfind("Rss:", 0) == 0) {
            const long k = std::atol(line.c_str() + 4);
            kib[name].rss += k;
            kib[""].rss += k;
        } else if (line.rfind("Anonymous:", 0) == 0) {
            const long k = std::atol(line.c_str() + 10);
            kib[name].anonymous += k;
            kib[""].anonymous += k;
        }
    }
    return kib;
}

void print_mappings(const char* when, int pid) {
    const auto kib = resident_by_mapping(pid);
    std::printf("%s: resident %.1f MB (%.1f MB of it private); the largest parts:\n", when, double(kib.at("").rss) / 1024.0,
                double(kib.at("").anonymous) / 1024.0);
    std::multimap<long, std::pair<std::string, long>, std::greater<>> by_size;
    for (const auto& [n, k] : kib)
        if (!n.empty()) by_size.emplace(k.rss, std::pair{n, k.anonymous});
    int shown = 0;
    for (const auto& [k, n] : by_size) {
        if (++shown > 12) break;
        std::printf("  %8.1f MB  %s (private %.1f MB)\n", double(k) / 1024.0, n.first.c_str(), double(n.second) / 1024.0);
    }
}

struct Figures {
    std::vector<double> hidden_2s, hidden_10s, shown, closed_10s, start_to_map, request_to_map, request_to_frame;
};

// The first mark `label` at or after `from`, µs.
std::optional<long long> mark_after(const std::string& err, const char* label, long long from) {
    for (long long t : bench::marks(err, label))
        if (t >= from) return t;
    return std::nullopt;
}

bool run_process(testsupport::XSession& x, int shows, Figures& f) {
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    if (!testsupport::wait_until([&] { return x.wait_window("Orvanta zone 0", 0.2, false).has_value(); }, 30.0))
        return std::fprintf(stderr, "the program did not settle:\n%s", app.stderr_text().c_str()), false;
    std::this_thread::sleep_for(2s);
    f.hidden_2s.push_back(bench::rss_mb(app.pid()));
    std::this_thread::sleep_for(8s);
    f.hidden_10s.push_back(bench::rss_mb(app.pid()));
    std::printf("hidden: %.1f MB 2 s after the cover was warmed, %.1f MB after 10 s\n", f.hidden_2s.back(), f.hidden_10s.back());
    if (f.hidden_10s.size() == 1) print_mappings("hidden, 10 s", app.pid());
    for (int show = 0; show < shows; ++show) {
        // The window that shows is a new one when it is given GL.
        bench::MapWatch watch(x.display(), std::nullopt);
        const long long t0 = bench::now_us();
        x.start_orvanta({});
        const auto mapped = watch.next_map(show == 0 ? 60000ms : 10000ms);  // the first loads the GL driver
        if (!mapped) return std::fprintf(stderr, "not shown:\n%s", app.stderr_text().c_str()), false;
        std::this_thread::sleep_for(3s);
        const std::string err = app.stderr_text();
        const auto requested = mark_after(err, "show_requested", t0);
        const auto presented = requested ? mark_after(err, "main_presented", *requested) : std::nullopt;
        const double to_map = requested ? double(*mapped - *requested) / 1000.0 : -1.0;
        const double to_frame = requested && presented ? double(*presented - *requested) / 1000.0 : -1.0;
        if (show > 0) {  // the first show loads the GL driver
            f.start_to_map.push_back(double(*mapped - t0) / 1000.0);
            if (to_map >= 0) f.request_to_map.push_back(to_map);
            if (to_frame >= 0) f.request_to_frame.push_back(to_frame);
        }
        std::printf("show %d: second start -> mapped %.1f ms; request -> mapped %.1f ms, -> first frame %.1f ms\n",
                    show + 1, double(*mapped - t0) / 1000.0, to_map, to_frame);
        f.shown.push_back(bench::rss_mb(app.pid()));
        if (show == 0 && f.shown.size() == 1) print_mappings("shown", app.pid());
        const auto windows = x.find_windows(kTitle);
        if (windows.empty()) return std::fprintf(stderr, "the window is gone\n"), false;
        testsupport::request_close(x.display(), windows[0]);
        if (!testsupport::wait_until([&] { return x.find_windows(kTitle).empty(); }, 20.0))
            return std::fprintf(stderr, "the window stayed\n"), false;
        std::printf("  after the close, every second:");
        for (int s = 1; s <= 10; ++s) {
            std::this_thread::sleep_for(1s);
            std::printf(" %.0f", bench::rss_mb(app.pid()));
        }
        std::printf(" MB\n");
        f.closed_10s.push_back(bench::rss_mb(app.pid()));
        if (show == 0 && f.closed_10s.size() == 1) print_mappings("10 s after the close", app.pid());
    }
    if (const char* trace = std::getenv("BENCH_TRACE")) {
        std::ofstream out(trace, std::ios::app);
        out << app.stderr_text();
    }
    app.kill(2.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const int shows = argc > 2 ? std::max(2, std::atoi(argv[2])) : 3;
    const char* screen = std::getenv("BENCH_SCREEN");
    testsupport::XSession x(testsupport::XSession::WindowManager::Openbox, screen ? screen : "1920x1080x24");
    if (!x.ok()) return std::fprintf(stderr, "no X server: %s\n", x.error().c_str()), 1;
    if (!bench::hidden_in_a_tray(x)) return std::fprintf(stderr, "no tray panel\n"), 1;
    Figures f;
    for (int p = 0; p < processes; ++p)
        if (!run_process(x, shows, f)) return 1;
    std::printf("%s, %d processes, %d shows each\n", screen ? screen : "1920x1080x24", processes, shows);
    std::printf("  resident, hidden 2 s / 10 s: %s / %s MB\n", bench::median_span(f.hidden_2s).c_str(),
                bench::median_span(f.hidden_10s).c_str());
    std::printf("  resident, shown: %s MB; 10 s after the close: %s MB\n", bench::median_span(f.shown).c_str(),
                bench::median_span(f.closed_10s).c_str());
    std::printf("  later shows: second start -> mapped %s ms; request -> mapped %s ms; request -> first frame %s ms\n",
                bench::median_span(f.start_to_map).c_str(), bench::median_span(f.request_to_map).c_str(),
                bench::median_span(f.request_to_frame).c_str());
    return 0;
}
