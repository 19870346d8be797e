// The real program's memory around a shown window, from outside: started
// hidden in a tray (trayer) under a private Xvfb + openbox of 1920×1080, its
// home window then shown by a second start (timed from that start until
// another X client finds it viewable, polling) and closed to the tray through the window
// manager's close (WM_DELETE_WINDOW). Resident memory hidden, shown, and 10 s after the close,
// with what it holds (/proc/PID/smaps, by mapping).
//
//   bench_window_memory [processes]   (2)
//   BENCH_SCREEN=WxHxD: another screen.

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

// Resident KiB of `pid` by what is mapped: file name, [heap], or
// "anonymous"; the total under "".
std::map<std::string, long> resident_by_mapping(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kib;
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
            kib[name] += k;
            kib[""] += k;
        }
    }
    return kib;
}

void print_mappings(const char* when, int pid) {
    const auto kib = resident_by_mapping(pid);
    std::printf("%s: resident %.1f MB; the largest parts:\n", when, double(kib.at("")) / 1024.0);
    std::multimap<long, std::string, std::greater<>> by_size;
    for (const auto& [n, k] : kib)
        if (!n.empty()) by_size.emplace(k, n);
    int shown = 0;
    for (const auto& [k, n] : by_size) {
        if (++shown > 12) break;
        std::printf("  %8.1f MB  %s\n", double(k) / 1024.0, n.c_str());
    }
}

bool run_process(testsupport::XSession& x) {
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    if (!testsupport::wait_until([&] { return x.wait_window("Orvanta zone 0", 0.2, false).has_value(); }, 30.0))
        return std::fprintf(stderr, "the program did not settle:\n%s", app.stderr_text().c_str()), false;
    std::this_thread::sleep_for(2s);
    print_mappings("hidden", app.pid());
    for (int show = 0; show < 2; ++show) {
        const long long t0 = bench::now_us();
        x.start_orvanta({});
        std::vector<std::string> windows;
        if (!testsupport::wait_until([&] { return !(windows = x.find_windows(kTitle)).empty(); }, 10.0))
            return std::fprintf(stderr, "not shown\n"), false;
        std::printf("show %d: second start to the window viewable %.1f ms\n", show + 1, double(bench::now_us() - t0) / 1000.0);
        std::this_thread::sleep_for(3s);
        if (show == 0) print_mappings("shown", app.pid());
        testsupport::request_close(x.display(), windows[0]);
        if (!testsupport::wait_until([&] { return x.find_windows(kTitle).empty(); }, 20.0))
            return std::fprintf(stderr, "the window stayed\n"), false;
        std::this_thread::sleep_for(10s);
        print_mappings(show == 0 ? "10 s after the close" : "10 s after the second close", app.pid());
    }
    app.kill(2.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 2;
    const char* screen = std::getenv("BENCH_SCREEN");
    testsupport::XSession x(testsupport::XSession::WindowManager::Openbox, screen ? screen : "1920x1080x24");
    if (!x.ok()) return std::fprintf(stderr, "no X server: %s\n", x.error().c_str()), 1;
    if (!bench::hidden_in_a_tray(x)) return std::fprintf(stderr, "no tray panel\n"), 1;
    for (int p = 0; p < processes; ++p)
        if (!run_process(x)) return 1;
    return 0;
}
