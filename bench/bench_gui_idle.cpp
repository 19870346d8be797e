// The gui loop under a private Xvfb: CPU used by an idle loop over 10 s, and
// the latency from a post on another thread (repaint request) to the frame
// it causes. Run: build/bench/bench_gui_idle [idle_seconds] [posts]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/gui.h"
#include "bench_x.h"
#include "support/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process, user plus system, over all its threads; other processes are not
// counted. Only the difference between two calls is used.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// m guards both frames and last_frame: ui() writes them on the gui loop's thread and the driver
// thread reads them.
struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t frames = 0;
    Clock::time_point last_frame;
};

class BenchApp : public gui::Application {
public:
    explicit BenchApp(Shared& s) : m_s(s) {}
    void ui() override {
        {
            // The time is taken as ui() starts, so a latency ends where the frame begins, before
            // it is drawn. The lock ends before the notify, so the woken driver need not wait for
            // it.
            std::lock_guard lock(m_s.m);
            ++m_s.frames;
            m_s.last_frame = Clock::now();
        }
        m_s.cv.notify_all();
    }

private:
    Shared& m_s;
};

}  // namespace

int main(int argc, char** argv) {
    const double idle_s = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int posts = argc > 2 ? std::atoi(argv[2]) : 200;
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    if (!bench::use_display_of(x)) return 1;

    Shared s;
    double idle_cpu = 0;
    std::uint64_t idle_frames = 0;
    std::vector<double> lat_ms;
    // Measures while gui::run occupies the main thread. It writes idle_cpu, idle_frames and lat_ms
    // without a lock; main reads them only after the join.
    std::thread driver([&] {
        auto frames = [&] {
            std::lock_guard lock(s.m);
            return s.frames;
        };
        while (frames() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
        const std::uint64_t f0 = frames();
        const double c0 = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
        idle_cpu = cpu_seconds() - c0;
        idle_frames = frames() - f0;
        for (int i = 0; i < posts; ++i) {
            // Held from reading the count through the post, so no frame can be counted in between;
            // wait_for releases it while waiting.
            std::unique_lock lock(s.m);
            const std::uint64_t before = s.frames;
            const auto t0 = Clock::now();
            gui::request_repaint();
            // The count, not the wakeup, decides, so a spurious wakeup is ignored. After 2 s
            // without a frame the post gives no sample, and the report shows fewer samples than
            // posts.
            if (s.cv.wait_for(lock, std::chrono::seconds(2), [&] { return s.frames > before; }))
                lat_ms.push_back(std::chrono::duration<double, std::milli>(s.last_frame - t0).count());
            // Holding the lock through the sleep would block ui() in any frame that comes
            // meanwhile.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // idle again before the next post
        }
        gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    });
    gui::ViewportBuilder main;
    main.title = "bench";
    main.inner_size = geom::Vec2{720, 520};
    const int rc = gui::run(main, [&] { return std::make_unique<BenchApp>(s); });
    driver.join();
    if (rc != 0 || lat_ms.empty()) return 1;
    // The report picks by index from the sorted list: with 200 samples, the median is element 100
    // and p95 element 190.
    std::sort(lat_ms.begin(), lat_ms.end());
    std::printf("idle loop: %.3f s CPU over %.1f s (%.2f %%), %llu frames while idle\n", idle_cpu, idle_s,
                100.0 * idle_cpu / idle_s, static_cast<unsigned long long>(idle_frames));
    std::printf("post -> frame (%zu of %d): median %.3f ms, p95 %.3f ms, max %.3f ms\n", lat_ms.size(), posts,
                lat_ms[lat_ms.size() / 2], lat_ms[std::min(lat_ms.size() - 1, lat_ms.size() * 95 / 100)],
                lat_ms.back());
    return 0;
}
