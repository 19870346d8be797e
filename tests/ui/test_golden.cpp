// The look panel drawn through the real gui layer on a private X server,
// once per look, against pictures a person has looked at. Tolerance: a pixel
// differs when a channel is off by more than 24; at most 0.5 % may differ
// (anti-aliasing of the software GL may move by a step between versions).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <imgui.h>

#include "gui/gui.h"
#include "output/image_codec.h"
#include "support/golden.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

namespace fs = std::filesystem;

class PanelApp : public gui::Application {
public:
    explicit PanelApp(std::vector<Image>* shots) : m_shots(shots) {}
    void logic() override {
        testsupport::bake_fonts_when_needed(m_defs);
        // The layout settles over a few frames: frame 10 holds the dark look,
        // frame 20 the light one; then close.
        const std::uint64_t f = gui::frame_count();
        if (f == 0) ui::apply_theme(ImGui::GetCurrentContext(), Theme::Dark, true);
        if (f == 11) ui::apply_theme(ImGui::GetCurrentContext(), Theme::Light, true);
        if (f == 21) gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }
    void ui() override {
        const std::uint64_t f = gui::frame_count();
        const ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("look", nullptr, ImGuiWindowFlags_NoDecoration);
        m_panel.draw();
        ImGui::End();
        if (f == 10 || f == 20) gui::request_main_pixels([this](Image img) { m_shots->push_back(std::move(img)); });
        gui::request_repaint();
    }

private:
    std::vector<Image>* m_shots;
    ui::FontDefinitions m_defs = ui::register_fonts();
    ui::LookPanel m_panel;
};

TEST(Golden, LookPanelInBothLooks) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    testsupport::use_display(x);

    std::vector<Image> shots;
    gui::ViewportBuilder main;
    main.title = "look panel";
    main.inner_size = geom::Vec2{760, 520};
    const int status = gui::run(main, [&] { return std::make_unique<PanelApp>(&shots); });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(shots.size(), 2u);

    const fs::path golden = fs::path(ORVANTA_SOURCE_DIR) / "tests/ui/golden";
    const char* names[2] = {"look_dark.png", "look_light.png"};
    for (int i = 0; i < 2; ++i)
        testsupport::expect_matches_golden(shots[std::size_t(i)], golden / names[i],
                                           fs::current_path() / (std::string("actual_") + names[i]));
}

}  // namespace
