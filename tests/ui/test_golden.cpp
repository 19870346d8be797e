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
#include "support/x_session.h"
#include "ui/look.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChannelTolerance = 24;
constexpr double kPixelShare = 0.005;

class PanelApp : public gui::Application {
public:
    explicit PanelApp(std::vector<Image>* shots) : m_shots(shots) {}
    void logic() override {
        const float ppp = gui::viewport_info(gui::kMainViewport).pixels_per_point;
        if (!ui::fonts_baked_for(ppp)) {
            ui::bake_fonts(ImGui::GetIO().Fonts, m_defs, ppp);
            gui::fonts_changed();
        }
        // The layout settles over a few frames: frame 10 holds the dark look,
        // frame 20 the light one; then close.
        const std::uint64_t f = gui::frame_count();
        if (f == 0) ui::apply_theme(ImGui::GetCurrentContext(), Theme::Dark, true);
        if (f == 11) ui::apply_theme(ImGui::GetCurrentContext(), Theme::Light, true);
        if (f == 21) gui::send_viewport_command(gui::kMainViewport, {gui::CommandKind::Close});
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

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_png(const Image& img, const fs::path& p) {
    auto bytes = output::encode_image(img, OutputFormat::Png);
    ASSERT_TRUE(bytes.ok());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

TEST(Golden, LookPanelInBothLooks) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");

    std::vector<Image> shots;
    gui::ViewportBuilder main;
    main.title = "look panel";
    main.inner_size = gui::Vec2{760, 520};
    const int status = gui::run(main, [&] { return std::make_unique<PanelApp>(&shots); });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(shots.size(), 2u);

    const fs::path golden = fs::path(ORVANTA_SOURCE_DIR) / "tests/ui/golden";
    const char* names[2] = {"look_dark.png", "look_light.png"};
    for (int i = 0; i < 2; ++i) {
        const Image& got = shots[std::size_t(i)];
        const fs::path actual = fs::current_path() / (std::string("actual_") + names[i]);
        write_png(got, actual);
        const fs::path want_path = golden / names[i];
        if (std::getenv("ORVANTA_WRITE_GOLDEN")) {  // only for a person about to look at them
            write_png(got, want_path);
            continue;
        }
        const auto bytes = read_file(want_path);
        ASSERT_FALSE(bytes.empty()) << "missing " << want_path;
        auto want = output::decode_image(bytes);
        ASSERT_TRUE(want.ok()) << want.error().detail;
        ASSERT_EQ(want->width, got.width) << names[i];
        ASSERT_EQ(want->height, got.height) << names[i];
        std::size_t differing = 0;
        for (std::size_t p = 0; p < got.pixels.size(); p += 4) {
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(got.pixels[p + std::size_t(c)]) - int(want->pixels[p + std::size_t(c)])) > kChannelTolerance) {
                    ++differing;
                    break;
                }
        }
        const std::size_t pixels = got.pixels.size() / 4;
        EXPECT_LE(double(differing), kPixelShare * double(pixels))
            << names[i] << ": " << differing << " of " << pixels << " pixels differ; see " << actual;
    }
}

}  // namespace
