// The all-screens shortcut to the PNG under its final name, from outside:
// the real program hidden in a tray (trayer) under a private Xvfb + openbox,
// the root showing a desktop-like picture, Ctrl+Shift+Print sent through
// XTEST and the clock stopped when inotify reports the rename into the
// captures folder. Captures come every 4 s (so the program has given the
// last capture's memory back before each) and, in a second series, every
// second (before the give-back).
//
//   bench_shortcut_file [captures per series]   (10)
//   BENCH_SCREEN=WxHxD (3840x2160x24); BENCH_TRACE=/tmp/t: the presses,
//   renames and the program's trace to /tmp/t.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench_pictures.h"
#include "bench_timing.h"
#include "bench_x.h"
#include "output/image_codec.h"

namespace {

using namespace std::chrono_literals;

// Renames into one folder, seen by inotify.
class RenameWatch {
public:
    explicit RenameWatch(const std::filesystem::path& folder) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (m_fd >= 0) m_ok = inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO) >= 0;
    }
    ~RenameWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;
    bool ok() const { return m_ok; }
    // The time (trace clock, µs) and name of the next file renamed into the folder.
    std::optional<std::pair<long long, std::string>> next(std::chrono::milliseconds limit) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) <= 0) return std::nullopt;
        const long long t = bench::now_us();
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < ssize_t(sizeof(inotify_event))) return std::nullopt;
        const auto* e = reinterpret_cast<const inotify_event*>(buf);
        return std::make_pair(t, std::string(e->len ? e->name : ""));
    }

private:
    int m_fd;
    bool m_ok = false;
};

}  // namespace

int main(int argc, char** argv) {
    const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* env_screen = std::getenv("BENCH_SCREEN");
    const std::string screen = env_screen ? env_screen : "3840x2160x24";
    testsupport::XSession x(testsupport::XSession::WindowManager::Openbox, screen);

    unsigned w = 0, h = 0;
    std::sscanf(screen.c_str(), "%ux%u", &w, &h);
    const std::filesystem::path root_png = x.home() / "root.png";
    testing_output::write_file(root_png, *output::encode_image(bench::capture_like(std::max(w, 3000u), std::max(h, 1400u)),
                                                               OutputFormat::Png));
    if (!bench::use_display_of(x)) return 1;
    // display's status is 1 even when the root shows the picture; the file sizes below tell.
    (void)std::system(("display -window root " + testing_output::quote(root_png) + " 2>&1").c_str());
    if (!bench::hidden_in_a_tray(x)) return std::fprintf(stderr, "no tray panel\n"), 1;
    const std::filesystem::path shots = x.home() / "shots";
    std::filesystem::create_directories(shots);
    RenameWatch renames(shots);
    if (!renames.ok()) return std::fprintf(stderr, "no inotify watch\n"), 1;

    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    bench::Keyboard keys(x.display());
    if (!keys.ok()) return std::fprintf(stderr, "no keyboard connection\n"), 1;
    // Ready once the program has warmed its cover window while idle.
    if (!testsupport::wait_until([&] { return x.wait_window("Orvanta zone 0", 0.2, false).has_value(); }, 30.0))
        return std::fprintf(stderr, "no warmed cover window:\n%s", app.stderr_text().c_str()), 1;
    std::this_thread::sleep_for(2s);

    std::string trace;
    std::vector<double> sizes_kib;
    const auto series = [&](std::chrono::milliseconds gap, bool after_release) {
        std::vector<double> ms;
        std::size_t released = 0;  // give-backs seen when the last file came (the warm-up's comes first)
        for (int i = 0; i < captures; ++i) {
            if (after_release &&
                !testsupport::wait_until(
                    [&] { return bench::marks(app.stderr_text(), "memory_released").size() > released; }, 30.0))
                return std::fprintf(stderr, "the memory was not given back:\n%s", app.stderr_text().c_str()), ms;
            std::this_thread::sleep_for(gap);
            const long long t0 = keys.press_print(true);
            const auto done = renames.next(10s);
            if (!done) return std::fprintf(stderr, "no file came:\n%s", app.stderr_text().c_str()), ms;
            ms.push_back(double(done->first - t0) / 1000.0);
            released = bench::marks(app.stderr_text(), "memory_released").size();
            std::error_code ec;
            sizes_kib.push_back(double(std::filesystem::file_size(shots / done->second, ec)) / 1024);
            trace += "PRESS " + std::to_string(t0) + "\nRENAMED " + std::to_string(done->first) + " " + done->second + "\n";
        }
        return ms;
    };
    // The give-back comes 3 s after the last capture; 1 s more gives a capture every 4 s.
    const std::vector<double> spaced = series(1000ms, true);
    const std::vector<double> quick = series(1000ms, false);
    trace += app.stderr_text();
    if (const char* t = std::getenv("BENCH_TRACE")) std::ofstream(t) << trace;
    if (int(spaced.size()) < captures || int(quick.size()) < captures) return 1;
    std::printf("%s, %d captures each\n", screen.c_str(), captures);
    std::printf("  shortcut -> PNG renamed, a capture every 4 s (memory given back): %s ms\n", bench::median_span(spaced).c_str());
    std::printf("  shortcut -> PNG renamed, a capture every second: %s ms\n", bench::median_span(quick).c_str());
    std::printf("  file size: %s KiB\n", bench::median_span(sizes_kib).c_str());
    app.kill(2.0);
    return 0;
}
