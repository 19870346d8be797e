// The real program under a private Xvfb (openbox, llvmpipe) with a finished
// Text of a long pasted text over the opened picture, once without and once
// with one Hebrew word on its first line: 40 pointer moves over the canvas,
// 20 ms apart, and the mean gap between the frames they bring (the
// program's "root_pass" timing lines, up to the first after the last move),
// with the process's resident memory. A frame slower than the moves takes
// several of them at once, so the gap is the frame's cost once it exceeds
// 20 ms, and 20 ms below that.
// Run: build/bench/bench_rtl_frames [KB] [WIDTHxHEIGHT]   (100, 1920x1080)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "support/framed_picture.h"
#include "support/process.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using testsupport::wait_until;

namespace {

struct Run {
    bool ok = false;
    double mean_gap_ms = 0;
    std::size_t frames = 0;
    double rss_mb = 0;
    std::string error;
};

// Timestamps (microseconds) of the program's frames from `after` on.
std::vector<long long> frame_marks(const std::string& text, long long after) {
    const std::string mark = "ORVANTA_TIMING root_pass ";
    std::vector<long long> out;
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        const long long us = std::atoll(text.c_str() + at + mark.size());
        if (us >= after) out.push_back(us);
    }
    return out;
}

long long now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

Run one(const std::string& screen, const std::string& text) {
    Run r;
    testsupport::XSession x(testsupport::XSession::WindowManager::Openbox, screen + "x24");
    if (!x.ok()) return r.error = x.error(), r;
    const fs::path picture = x.home() / "shot.png", pasted = x.home() / "pasted.txt";
    if (x.run({"/usr/bin/python3", "-c", testsupport::kMakeFramedPicture, picture.string()}).status != 0)
        return r.error = "no picture", r;
    std::ofstream(pasted, std::ios::binary) << text;
    x.start({"sh", "-c", "xclip -selection clipboard -quiet < '" + pasted.string() + "'"});
    if (!wait_until([&] { return x.output({"xclip", "-selection", "clipboard", "-o"}, 30.0).size() == text.size(); }, 30.0))
        return r.error = "the clipboard was not taken", r;
    auto& app = x.start_orvanta({picture.string()}, {{"ORVANTA_TIMING", "1"}});
    const auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 60.0);
    if (!win || !wait_until([&] { auto g = x.geometry(*win); return g && g->width >= 900; }, 60.0))
        return r.error = "no editor window: " + app.stderr_text(), r;
    (void)x.focus(*win);
    (void)testsupport::main_window_rests(app, 60.0);
    const auto shown = testsupport::resting_framed_picture(x, x.home() / "screen.png", 60.0);
    if (!shown) return r.error = "picture not found", r;
    const auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return x.run(args, 60.0).status == 0 && testsupport::main_window_rests(app, 300.0);
    };
    // A Text box over the picture, the long text pasted into it, and the
    // editing ended: the Text is finished and shown in its display form.
    if (!xdo({"key", "--window", *win, "t"}) ||
        !xdo(testsupport::gesture_words({{20, 20}, {300, 200}, {580, 380}}, shown->x, shown->y)) ||
        !xdo({"key", "--window", *win, "ctrl+v"}) || !xdo({"key", "--window", *win, "Escape"}))
        return r.error = "the text was not made", r;
    std::vector<std::string> moves{"xdotool"};
    for (int i = 0; i < 40; ++i) {
        moves.insert(moves.end(), {"mousemove", std::to_string(shown->x + 40 + (i % 2) * 500),
                                   std::to_string(shown->y + 60 + i * 7), "sleep", "0.02"});
    }
    const long long from = now_us();
    const bool moved = x.run(moves, 120.0).status == 0;
    const long long to = now_us();
    if (!moved || !testsupport::main_window_rests(app, 300.0)) return r.error = "the moves were not taken", r;
    std::vector<long long> marks = frame_marks(app.stderr_text(), from);
    const auto after = std::find_if(marks.begin(), marks.end(), [&](long long us) { return us > to; });
    if (after != marks.end()) marks.erase(after + 1, marks.end());
    if (marks.size() < 2) return r.error = "no frames for the moves", r;
    r.frames = marks.size();
    r.mean_gap_ms = double(marks.back() - marks.front()) / 1000.0 / double(marks.size() - 1);
    r.rss_mb = bench::rss_mb(app.pid());
    r.ok = true;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t kb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::string screen = argc > 2 ? argv[2] : "1920x1080";
    std::string plain = "Hello ";
    while (plain.size() < kb * 1000) plain += "The capture shows a spreadsheet of quarterly figures with totals. ";
    const std::string rtl = "\u05E9\u05DC\u05D5\u05DD " + plain.substr(6);
    double gap[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const Run r = one(screen, k ? rtl : plain);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.c_str());
            return 1;
        }
        gap[k] = r.mean_gap_ms;
        std::printf("%zu KB Text %s, %s: mean gap %.1f ms over %zu frames, resident %.0f MB\n", kb,
                    k ? "with a Hebrew word" : "plain", screen.c_str(), r.mean_gap_ms, r.frames, r.rss_mb);
    }
    std::printf("with/without: %.2fx\n", gap[1] / gap[0]);
    return 0;
}
