// What undo holds after a long text: the open text box's own steps after a
// 10 MB paste and 100 typed letters (and after typing over it all, four
// times), the heap they take and the time a letter costs; then the editor's
// undo with that 10 MB Text moved 200 times, against its budget.
//   build/bench/bench_text_undo

#include <malloc.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "editor/editor.h"
#include "editor/text_box.h"

namespace {

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// The heap in use, bytes (small blocks and mapped ones).
double heap_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

}  // namespace

int main() {
    const std::string pasted(10'000'000, 'p');
    editor::BoxPorts ports;
    ports.clipboard = [&] { return pasted; };
    ports.move_line = [](std::size_t at, gui::CaretMove) { return at; };

    std::string text;
    editor::BoxEdit box;
    const double heap0 = heap_bytes();
    editor::box_press(text, box, {editor::BoxAction::Paste}, ports);
    const double after_paste = heap_bytes();
    const auto t0 = bench::clk::now();
    for (int i = 0; i < 100; ++i) editor::box_type(text, box, "x");
    const double letter_us =
        std::chrono::duration<double, std::micro>(bench::clk::now() - t0).count() / 100.0;
    std::printf("box: 10 MB paste + 100 letters: steps hold %.3f MiB (bound %.0f MiB + the newest step), "
                "heap past the text %.3f MiB, %.2f us a letter\n",
                mib(double(box.step_bytes())), mib(double(editor::BoxEdit::kMaxStepBytes)),
                mib(heap_bytes() - after_paste), letter_us);
    for (int i = 0; i < 4; ++i) {
        editor::box_press(text, box, {editor::BoxAction::SelectAll}, ports);
        editor::box_type(text, box, "y");
        editor::box_press(text, box, {editor::BoxAction::Paste}, ports);
    }
    std::printf("box: then all typed over and pasted again, 4 times: steps hold %.3f MiB, heap %.1f MiB "
                "(the text %.1f MiB)\n",
                mib(double(box.step_bytes())), mib(heap_bytes() - heap0), mib(double(text.size())));
    box.forget_steps();
    text = {};
    malloc_trim(0);

    auto ed = Editor::make(share(Image(1920, 1080)), "doc", LocalDateTime::now(), std::nullopt);
    Element e;
    e.shape = shape::Text{pasted};
    e.b = {160, 40};
    ed->elements.push_back(std::move(e));
    const double heap1 = heap_bytes();
    const auto t1 = bench::clk::now();
    for (int i = 0; i < 200; ++i) {
        ed->push_undo();
        translate(ed->elements[0], 1, 0);
    }
    const double push_ms = std::chrono::duration<double, std::milli>(bench::clk::now() - t1).count() / 200.0;
    std::printf("editor: 10 MB Text moved 200 times: %zu entries hold %.1f MiB (budget %.1f MiB), heap %.1f MiB, "
                "%.2f ms a step\n",
                ed->undo.size(), mib(double(ed->undo_bytes())), mib(double(ed->undo_budget)),
                mib(heap_bytes() - heap1), push_ms);
    return 0;
}
