// The AI and About tabs drawn through the real gui layer on a private X
// server, from states a job would leave: a list of 100 000 names with "##"
// and "%" in them, a 10 MiB answer, a keyring error, a refused thread. No
// thread can start here, so no keyring or network is touched; the frames
// must come and the pictures are kept for a person to look at.

#include <gtest/gtest.h>

#include <filesystem>

#include <imgui.h>

#include "gui/gui.h"
#include "output/image_codec.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/look.h"
#include "ui/prefs/ai_jobs.h"

namespace {

constexpr int kStates = 5;

std::unique_ptr<PrefsState> state_for(int i) {
    Settings s = Settings::make_default();
    auto st = std::make_unique<PrefsState>(s, i == 4 ? PrefsTab::About : PrefsTab::Ai, true);
    st->key_status = {st->edited.ai_provider, KeyStatus::Error{"no secret service"}};
    if (i == 1) {
        std::vector<std::string> names{"a##b", "%s%n", std::string(10000, 'k')};
        for (int n = 0; n < 100000; ++n) names.push_back("model-" + std::to_string(n));
        st->edited.ai_model = "a##b";
        st->models_result = ModelListResult{st->edited.ai_provider, std::move(names)};
    }
    if (i == 2) st->test_outcome = TestOutcome{false, "  " + std::string(10u << 20, 'x')};
    if (i == 3) {
        st->edited.ai_provider = AiProvider::Custom;
        st->edited.ai_base_url = "http://192.0.2.9:8080/v1";
        st->api_key_input = "sk-typed";
        st->key_status = {AiProvider::Custom, KeyStatus::Known{false}};
    }
    return st;
}

class TabApp : public gui::Application {
public:
    explicit TabApp(std::vector<Image>* shots) : m_shots(shots) {}
    void logic() override {
        testsupport::bake_fonts_when_needed(m_defs);
        const std::uint64_t f = gui::frame_count();
        const std::size_t i = f / 10;
        if (f % 10 == 0 && i < kStates) {
            ui::apply_theme(ImGui::GetCurrentContext(), Theme::Light, true);
            m_state = state_for(int(i));
        }
        if (i >= kStates) gui::send_viewport_command(gui::kMainViewport, {gui::CommandKind::Close, {}, {}, false, {}});
    }
    void ui() override {
        if (m_state) (void)prefs::draw_screen(*m_state);
        if (gui::frame_count() % 10 == 9) gui::request_main_pixels([this](Image img) { m_shots->push_back(std::move(img)); });
        gui::request_repaint();
    }

private:
    std::vector<Image>* m_shots;
    ui::FontDefinitions m_defs = ui::register_fonts();
    std::unique_ptr<PrefsState> m_state;
};

TEST(AiTabFrames, HostileStatesDraw) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    testsupport::use_display(x);
    std::vector<Image> shots;
    gui::ViewportBuilder main;
    main.title = "prefs";
    main.inner_size = gui::Vec2{960, 680};
    ASSERT_EQ(gui::run(main, [&] { return std::make_unique<TabApp>(&shots); }), 0);
    ASSERT_EQ(shots.size(), std::size_t(kStates));
    for (std::size_t i = 0; i < shots.size(); ++i) {
        auto png = output::encode_image(shots[i], OutputFormat::Png);
        ASSERT_TRUE(png);
        const auto path = std::filesystem::current_path() / ("ai_tab_" + std::to_string(i) + ".png");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(png->data(), 1, png->size(), f);
        std::fclose(f);
    }
}

}  // namespace
