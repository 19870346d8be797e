// The update check's figures: a check against a local stand-in of the
// service, a silent service with the real limits, and the main window's
// first appearance with a service that never answers against none at all.
//
//   build/bench/bench_update [checks] [starts]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_timing.h"
#include "support/local_http.h"
#include "support/x_session.h"
#include "update/update.h"

namespace {

// The names are string literals, so the pointer stays good after the result is gone; main keeps
// the first check's name that way.
const char* outcome(const UpdateCheckResult& r) {
    if (std::holds_alternative<Release>(r)) return "Release";
    switch (std::get<UpdateError>(r).kind) {
        case UpdateError::Kind::NotPublished: return "NotPublished";
        case UpdateError::Kind::Http: return "Http";
        case UpdateError::Kind::Timeout: return "Timeout";
        case UpdateError::Kind::Network: return "Network";
        case UpdateError::Kind::Invalid: return "Invalid";
    }
    return "?";
}

// A service that accepts and then says nothing until the bench ends.
struct Silent {
    // Declared before the listener, so it exists before a handler can read it and is destroyed
    // after the listener.
    std::atomic<bool> done{false};
    testsupport::RawListener listener{[this](int fd) {
        testsupport::read_request_head(fd, 100);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)fd;
    }};
    // This body runs before the members are destroyed, so waiting handlers are released before the
    // listener is torn down.
    ~Silent() { done = true; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(listener.port()); }
};

// Milliseconds from the start of the program to its main window being shown.
double first_window_ms(testsupport::XSession& x, const std::string& update_base) {
    const std::string title = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";
    const auto t0 = bench::clk::now();
    auto& app = x.start_orvanta({}, {{"ORVANTA_UPDATE_BASE", update_base}});
    // Stays -1 if the window does not appear within the wait.
    double ms = -1;
    if (testsupport::wait_until([&] { return !x.find_windows(title).empty(); }, 30.0)) ms = bench::ms_since(t0);
    // The time is already taken, so ending the program is not counted, and the next start does not
    // meet this one still running.
    app.kill();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int checks = argc > 1 ? std::atoi(argv[1]) : 200;
    const int starts = argc > 2 ? std::atoi(argv[2]) : 8;

    testsupport::LocalHttp service;
    service.server().Get("/updatecheck", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"latestVersion":"0.5.0","updateAvailable":true,"changelog":{"version":"0.5.0","text":"Notes"}})",
                        "application/json");
    });
    service.start();
    update::CheckParams local;
    // Only the address is replaced; the other parameters keep their defaults.
    local.base = service.base();
    std::vector<double> t;
    const char* first = "?";
    for (int i = 0; i < checks; ++i) {
        const auto a = bench::clk::now();
        UpdateCheckResult r = update::check("en", local);
        t.push_back(bench::ms_since(a));
        if (i == 0) first = outcome(r);
    }
    // Read before the sort, which would put the fastest check in front instead of the first one.
    const double first_ms = t.front();
    std::sort(t.begin(), t.end());
    // With 200 checks the 99th percentile is index 198, the second slowest. The outcome named is
    // that of the first check.
    std::printf("check against the local server (%d checks, %s): first %.2f ms, median %.2f ms, 99th %.2f ms, max %.2f ms\n",
                checks, first, first_ms, bench::median(t), t[t.size() * 99 / 100], t.back());

    // Lives to the end of main, because the program starts further down use its address too.
    Silent silent;
    update::CheckParams real;
    real.base = silent.base();
    for (int i = 0; i < 3; ++i) {
        const auto a = bench::clk::now();
        UpdateCheckResult r = update::check("en", real);
        std::printf("silent server, real limits: %s after %.3f s\n", outcome(r), bench::ms_since(a) / 1000.0);
    }

    testsupport::XSession x;
    if (!x.ok()) return std::fprintf(stderr, "no X server: %s\n", x.error().c_str()), 1;
    std::vector<double> with_silent, with_none;
    first_window_ms(x, testsupport::NO_UPDATE_SERVICE);  // warm-up: caches, fonts
    // The two cases alternate, so a slow drift of the machine's load falls on both alike.
    for (int i = 0; i < starts; ++i) {
        with_none.push_back(first_window_ms(x, testsupport::NO_UPDATE_SERVICE));
        with_silent.push_back(first_window_ms(x, silent.base()));
    }
    // Other load can only add time, so the fastest start is the figure least disturbed by it.
    auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("main window shown (%d starts each): closed port median %.0f ms, fastest %.0f ms; "
                "silent service median %.0f ms, fastest %.0f ms\n",
                starts, bench::median(with_none), least(with_none), bench::median(with_silent), least(with_silent));
    return 0;
}
