// An Arabic answer from the AI service at a local address, read back from
// the panel by the Arabic OCR reader: drawn right to left and joined (drawn
// as it came, the reader got each word backwards). Copy takes the answer's
// own text, not what was drawn.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/fake_service.h"
#include "ai/tasks.h"
#include "support/ai_picture.h"
#include "support/ocr.h"
#include "support/x_session.h"

namespace {

using testsupport::wait_until;

TEST(ArabicAiE2E, AnArabicAnswerReadsInThePanel) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    aitest::FakeService service;
    // "Hello world" and "the text in the picture", on two lines.
    const std::string answer = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\n"
                               "\u0627\u0644\u0646\u0635 \u0641\u064a \u0627\u0644\u0635\u0648\u0631\u0629";
    service.set_default(aitest::Reply(200, nlohmann::json{{"choices", {{{"message", {{"content", answer}}}}}}}.dump()));
    const testsupport::AiPicture s = testsupport::write_ai_picture(x, service.base() + "/v1", true);
    auto& app = x.start_orvanta({s.pic.string()}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    // Extract the text: sent at once, the consent given.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, testsupport::kEditorMenuX[4], testsupport::editor_menu_entry_y(0)));
    ASSERT_TRUE(wait_until([&] { return service.seen().size() == 1; }, 60.0)) << app.stderr_text();
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    // The answer's two lines, below the entry's title in the right column.
    std::string read;
    const auto reads = [&] {
        if (!testsupport::main_window_rests(app)) return false;
        read = testsupport::plain_arabic(testsupport::read_text(x, *win, {g->width - 320, 150, 320, 110}, "ara"));
        return read.find(testsupport::plain_arabic("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645")) != std::string::npos &&
               read.find(testsupport::plain_arabic("\u0627\u0644\u0646\u0635 \u0641\u064a \u0627\u0644\u0635\u0648\u0631\u0629")) != std::string::npos;
    };
    EXPECT_TRUE(wait_until(reads, 60.0)) << read;

    // Copy, under the answer's two lines at the panel's left.
    ASSERT_EQ(x.run({"xdotool", "mousemove", "--window", *win, std::to_string(g->width - 291), "257", "click", "1"}).status, 0);
    EXPECT_TRUE(wait_until([&] {
        return x.output({"xclip", "-o", "-selection", "clipboard"}) == ai::tasks::postprocess_answer(AiTask::ExtractText, answer);
    }, 30.0)) << x.output({"xclip", "-o", "-selection", "clipboard"});
    app.kill();
}

}  // namespace
