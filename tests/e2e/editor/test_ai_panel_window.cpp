// The AI panel drawn by the real gui layer on a private X server: answers,
// a question as sent and the question being typed in Greek, Cyrillic and
// Chinese get their glyphs in the following frames, from the face (Inter
// holds Greek and Cyrillic) or a system fallback font (Chinese); so does
// the "…" that cuts an answer of plain letters too long to show.

#include <gtest/gtest.h>

#include <imgui.h>

#include "editor/ai_panel_ui.h"
#include "gui/gui.h"
#include "gui/text_ladder.h"
#include "resources/resources.h"
#include "support/gui_app.h"
#include "support/x_session.h"

namespace {

// The code points of UTF-8 text of the basic plane.
std::vector<char32_t> code_points(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : 3;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : (b & 0x0f);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3f);
        if (c > 0x7e) out.push_back(c);
        i += std::size_t(n);
    }
    return out;
}

class PanelApp : public gui::Application {
public:
    PanelApp(AiPanel panel, std::vector<char32_t> wanted, int& frames_until_shown)
        : m_panel(std::move(panel)), m_wanted(std::move(wanted)), m_until(frames_until_shown) {
        const auto inter = resources::find("Inter-Regular.otf");
        for (auto family : {gui::CanvasFamily::Proportional, gui::CanvasFamily::Bold})
            gui::set_canvas_faces(family, {gui::FaceSource{{inter.data(), inter.size()}, 0}});
    }
    void logic() override { testsupport::bake_fonts_when_needed(m_defs); }
    void ui() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
        (void)editor::ai_panel(m_panel, true, false, ImGui::GetTime());
        ImGui::End();
        // The font the panel's text is drawn from, as it stands after this frame's notes.
        const ImFont* f = gui::canvas_font(gui::CanvasFamily::Proportional, 13.f);
        bool all = f != nullptr;
        for (char32_t c : m_wanted) all = all && f->FindGlyphNoFallback(ImWchar(c)) != nullptr;
        if (all && m_until < 0) m_until = m_frames;
        if (++m_frames < 120 && m_until < 0) gui::request_repaint();
        else gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }

private:
    AiPanel m_panel;
    std::vector<char32_t> m_wanted;
    int& m_until;
    int m_frames = 0;
    ui::FontDefinitions m_defs = ui::register_fonts();
};

TEST(AiPanelWindow, TextInAnyScriptGetsItsGlyphs) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    testsupport::use_display(x);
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
        for (char32_t c : code_points(s)) wanted.push_back(c);
    int shown_after = -1;
    gui::ViewportBuilder main;
    main.title = "panel";
    main.inner_size = geom::Vec2{320, 700};
    ASSERT_EQ(gui::run(main, [&] { return std::make_unique<PanelApp>(panel, wanted, shown_after); }), 0);
    EXPECT_GE(shown_after, 0) << "some glyphs never reached the panel's font";
}

}  // namespace
