// The AI panel drawn by the real gui layer on a private X server: answers,
// a question as sent and the question being typed in Greek, Cyrillic and
// Chinese get their glyphs in the following frames, from the face (Inter
// holds Greek and Cyrillic) or a system fallback font (Chinese); so does
// the "…" that cuts an answer of plain letters too long to show. A click
// that comes in the frame in which the question takes the focus back still
// reaches what it fell on.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <vector>

#include "editor/ai_panel_ui.h"
#include "gui/gui.h"
#include "support/gui_app.h"
#include "ui/look.h"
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


// The panel while a question runs, in a window of its own; in frame `ask`
// the question field asks for the focus back (as the Ask's start does right
// after Enter), and in that same frame a quick click at `at` is put into
// the queue, so the next frame, the one the focus lands in, takes its press.
class FocusClickApp : public gui::Application {
public:
    FocusClickApp(ImVec2 at, std::vector<AiPanelReportKind>& reports) : m_at(at), m_reports(reports) {}
    void logic() override { testsupport::bake_fonts_when_needed(m_defs); }
    void ui() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        constexpr int ask = 10;
        if (m_frames == ask) m_panel.focus_question = true;
        const AiPanelReport r = editor::ai_panel(m_panel, true, true, ImGui::GetTime());
        if (r.kind != AiPanelReportKind::None) m_reports.push_back(r.kind);
        ImGui::End();
        if (m_frames == ask) {
            const Uint32 window = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = window;
            e.motion.x = int(m_at.x), e.motion.y = int(m_at.y);
            SDL_PushEvent(&e);
            for (const bool down : {true, false}) testsupport::push_left_button(down, int(m_at.x), int(m_at.y));
        }
        if (++m_frames < ask + 20) gui::request_repaint();
        else gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }

private:
    ImVec2 m_at;
    std::vector<AiPanelReportKind>& m_reports;
    AiPanel m_panel;
    int m_frames = 0;
    ui::FontDefinitions m_defs = ui::register_fonts();
};

TEST(AiPanelWindow, ClickInTheFrameTheQuestionTakesTheFocusBackActs) {
    constexpr float kW = 320, kH = 400;
    const struct {
        const char* name;
        ImVec2 at;
        AiPanelReportKind wanted;
    } cases[] = {
        // The close button at the header's right end (drawn before the
        // field), Stop at the bottom right (after it).
        {"close", {kW - 12, 12}, AiPanelReportKind::Close},
        {"Stop", {kW - 19, kH - 19}, AiPanelReportKind::Stop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::XSession x(testsupport::XSession::WindowManager::None);
        ASSERT_TRUE(x.ok()) << x.error();
        testsupport::use_display(x);
        gui::ViewportBuilder main;
        main.title = "focus click";
        main.inner_size = geom::Vec2{kW, kH};
        std::vector<AiPanelReportKind> reports;
        ASSERT_EQ(gui::run(main, [&] { return std::make_unique<FocusClickApp>(c.at, reports); }), 0);
        EXPECT_EQ(reports, std::vector<AiPanelReportKind>{c.wanted});
    }
}

}  // namespace
