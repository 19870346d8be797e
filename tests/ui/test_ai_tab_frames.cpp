// The AI and About tabs drawn through the real gui layer on a private X
// server, from states a job would leave: a list of 100 000 names with "##"
// and "%" in them, a 10 MiB answer, a keyring error, a refused thread. No
// thread can start here, so no keyring or network is touched; the frames
// must come and the pictures are kept for a person to look at. A service's
// errors in Chinese get their glyphs from a system fallback font.

#include <gtest/gtest.h>

#include <filesystem>

#include "output/image_codec.h"
#include "support/gui_app.h"
#include "support/x_session.h"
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

TEST(AiTabFrames, HostileStatesDraw) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    const auto shots = testsupport::prefs_pictures(x, kStates, [](std::size_t i) {
        return testsupport::PrefsShot{state_for(int(i)), Theme::Light};
    });
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), std::size_t(kStates));
    for (std::size_t i = 0; i < shots->size(); ++i) {
        auto png = output::encode_image((*shots)[i], OutputFormat::Png);
        ASSERT_TRUE(png);
        const auto path = std::filesystem::current_path() / ("ai_tab_" + std::to_string(i) + ".png");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(png->data(), 1, png->size(), f);
        std::fclose(f);
    }
}

// The errors under "Load models" and "Test the connection", each in its own
// characters, so that either drawn in the face alone (boxes) is caught.
// Chinese only: the set-up installs no Devanagari font to draw Hindi from.
TEST(AiTabFrames, ServiceErrorsInChineseGetTheirGlyphs) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    const std::string models_error = "无法读取模型列表", test_error = "连接被拒绝：服务器不可用";
    auto st = std::make_unique<PrefsState>(Settings::make_default(), PrefsTab::Ai, true);
    st->key_status = {st->edited.ai_provider, KeyStatus::Known{true}};
    st->models_result = ModelListResult{st->edited.ai_provider, models_error};
    st->test_outcome = TestOutcome{true, test_error};
    const auto shown_after = testsupport::frames_until_glyphs(x, geom::Vec2{960, 680}, 12.f,
                                                              testsupport::code_points(models_error + test_error),
                                                              [&] { (void)prefs::draw_screen(*st); });
    ASSERT_TRUE(shown_after);
    EXPECT_GE(*shown_after, 0) << "some glyphs of the errors never reached the tab's font";
}

}  // namespace
