// The AI panel drawn by the real gui layer on a private X server: answers,
// a question as sent and the question being typed in Greek, Cyrillic and
// Chinese get their glyphs in the following frames, from the face (Inter
// holds Greek and Cyrillic) or a system fallback font (Chinese); so does
// the "…" that cuts an answer of plain letters too long to show.

#include <gtest/gtest.h>

#include <imgui.h>

#include "editor/ai_panel_ui.h"
#include "gui/gui.h"
#include "support/gui_app.h"
#include "support/x_session.h"

namespace {

TEST(AiPanelWindow, TextInAnyScriptGetsItsGlyphs) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    const std::string greek = "Καλημέρα κόσμε", cyrillic = "Привет, мир", chinese = "你好世界",
                      question = "Ποιο είναι το σύνολο;", typed = "Щука";
    AiPanel panel;
    for (const auto& [title, text] : {std::pair{question, greek + "\n" + cyrillic}, std::pair{std::string("Translate"), chinese}}) {
        AiEntry e;
        e.state = AiEntryState::Answer;
        e.task = AiTask::Translate;
        e.title = title;
        e.text = text;
        e.id = panel.entries.size() + 1;
        panel.entries.push_back(std::move(e));
    }
    AiEntry cut;
    cut.state = AiEntryState::Answer;
    cut.task = AiTask::ExtractText;
    cut.title = "Extract the text";
    while (cut.text.size() < 100000) cut.text += "plain words ";
    cut.id = panel.entries.size() + 1;
    panel.entries.push_back(std::move(cut));
    panel.question = typed;
    std::vector<char32_t> wanted{U'\u2026'};
    for (const std::string& s : {greek, cyrillic, chinese, question, typed})
        for (char32_t c : testsupport::code_points(s)) wanted.push_back(c);
    const auto shown_after = testsupport::frames_until_glyphs(x, geom::Vec2{320, 700}, 13.f, wanted, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
        (void)editor::ai_panel(panel, true, false, ImGui::GetTime());
        ImGui::End();
    });
    ASSERT_TRUE(shown_after);
    EXPECT_GE(*shown_after, 0) << "some glyphs never reached the panel's font";
}

}  // namespace
