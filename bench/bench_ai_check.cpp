// The availability check and the task texts: App::start_ai_check on the UI
// thread, the check's answer with a real unlocked keyring, and the clean-up
// of 10 MiB answers.
//
// build/bench/bench_ai_check [runs]

#include <cstdio>
#include <cstdlib>

#include "ai/ai.h"
#include "support/keyring_bus.h"
#include "ai/tasks.h"
#include "app/app.h"
#include "bench_timing.h"
#include "support/headless_app.h"
#include "support/process.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    testsupport::KeyringBus bus;  // private bus and home: never the developer's keyring
    if (!bus.start_keyring()) return 1;
    if (!ai::keyring_set("orvanta", "openai", "sk-bench-key")) return 1;

    auto app = testsupport::headless_app("/nonexistent/orvanta-bench");
    std::vector<double> start_ms, answer_ms;
    for (int i = 0; i < runs; ++i) {
        app->ai.state = AiState::Unknown;
        const auto t0 = bench::clk::now();
        app->start_ai_check();
        start_ms.push_back(bench::ms_since(t0));
        if (!testsupport::wait_until([&] { return testsupport::queued_events(*app) > 0; }, 10)) return 1;
        answer_ms.push_back(bench::ms_since(t0));
        app->handle_events();
        if (app->ai.state != AiState::Usable) {
            std::printf("the check did not find the key\n");
            return 1;
        }
    }
    std::printf("start_ai_check on the UI thread: median %.3f ms, max %.3f ms\n", bench::median(start_ms),
                *std::max_element(start_ms.begin(), start_ms.end()));
    std::printf("AiCheck arrives (unlocked keyring): median %.1f ms, max %.1f ms\n", bench::median(answer_ms),
                *std::max_element(answer_ms.begin(), answer_ms.end()));

    // A 10 MiB TableCsv answer: an introduction, fenced blocks of rows.
    std::string csv = "Here are the tables:\n";
    for (int block = 0; csv.size() < (std::size_t{10} << 20); ++block) {
        csv += "```csv\nname,amount,date\n";
        for (int r = 0; r < 2000; ++r) csv += "Item " + std::to_string(r) + ",\"1,234.50\",2026-12-16\r\n";
        csv += "```\n\n";
    }
    std::string name_answer = "```\n## \"A screenshot of a very long title\"\n";
    while (name_answer.size() < (std::size_t{10} << 20)) name_answer += "more words on later lines that are never read\n";
    std::string one_line(std::size_t{10} << 20, 'x');
    std::size_t sink = 0;
    const double post_ms = bench::median_ms(runs / 4 + 1, [&] { sink += ai::tasks::postprocess_answer(AiTask::TableCsv, csv).size(); });
    const double name_ms = bench::median_ms(runs, [&] { sink += ai::tasks::clean_name(name_answer).size(); });
    const double line_ms = bench::median_ms(runs, [&] { sink += ai::tasks::clean_name(one_line).size(); });
    std::printf("postprocess_answer, TableCsv, %.1f MiB: median %.1f ms\n", double(csv.size()) / (1 << 20), post_ms);
    std::printf("clean_name, 10 MiB answer of many lines: median %.3f ms\n", name_ms);
    std::printf("clean_name, 10 MiB answer on one line: median %.2f ms (%zu)\n", line_ms, sink % 10);
    app->clipboard_link->close_and_join();
    std::fflush(stdout);
    // Ended without destructors: GLib ends a process whose session bus
    // connection closes, and the bus goes with this process anyway.
    std::error_code ec;
    std::filesystem::remove_all(bus.dir(), ec);
    std::_Exit(0);
}
