// The home window drawn through the real gui layer on a private X server:
// pictures in both looks, in English and German, at the default and the
// minimum size, against goldens a person has looked at; and real clicks
// (xdotool) on each part giving its action.
//

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <imgui.h>

#include "ui/home_ui.h"
#include "gui/gui.h"
#include "i18n/i18n.h"
#include "support/golden.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

namespace fs = std::filesystem;
using ui::HomeAction;
using ui::HomeActionKind;

struct Scene {
    const char* name;
    geom::Vec2 size;
    Theme theme;
    const char* language;
    const char* notice;  // nullptr: none
    std::size_t problems;
    bool has_last_capture;
    bool copy_to_clipboard;
};

// Runs the home window in a window of its own; `step` is called at each
// logic pass with the frame number and may end the run by returning false.
class HomeApp : public gui::Application {
public:
    using Step = std::function<bool(std::uint64_t frame, HomeApp&)>;
    HomeApp(Step step, std::vector<HomeAction>* actions) : m_step(std::move(step)), m_actions(actions) {
        settings = Settings::make_default();
        settings.output_dir = "/home/tester/Pictures/Orvanta";
    }
    void logic() override {
        const float ppp = gui::viewport_info(gui::kMainViewport).pixels_per_point;
        if (!ui::fonts_baked_for(ppp)) {
            ui::bake_fonts(ImGui::GetIO().Fonts, m_defs, ppp);
            gui::fonts_changed();
        }
        if (!m_step(gui::frame_count(), *this))
            gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
    }
    void ui() override {
        ui::HomeInputs in;
        in.settings = &settings;
        if (notice) in.notice = *notice;
        in.problem_count = problems;
        in.has_last_capture = has_last_capture;
        const HomeAction a = ui::home_window(in);
        if (a.kind != HomeActionKind::None && m_actions) m_actions->push_back(a);
        gui::request_repaint();
    }

    void show(const Scene& s) {
        ui::apply_theme(ImGui::GetCurrentContext(), s.theme, true);
        i18n::set_current_language(i18n::language_index(s.language));
        settings.language = s.language;
        settings.copy_to_clipboard = s.copy_to_clipboard;
        notice = s.notice ? std::optional<std::string>(s.notice) : std::nullopt;
        problems = s.problems;
        has_last_capture = s.has_last_capture;
        gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::at(gui::CommandKind::MinInnerSize, s.size));
        gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::at(gui::CommandKind::InnerSize, s.size));
    }

    Settings settings;
    std::optional<std::string> notice;
    std::size_t problems = 0;
    bool has_last_capture = true;

private:
    Step m_step;
    std::vector<HomeAction>* m_actions;
    ui::FontDefinitions m_defs = ui::register_fonts();
};

void enter_session(const testsupport::XSession& x) {
    testsupport::use_display(x);
    setenv("HOME", "/home/tester", 1);
}

int run_home(const HomeApp::Step& step, std::vector<HomeAction>* actions = nullptr) {
    gui::ViewportBuilder main;
    main.title = "home window";
    main.position = geom::Vec2{0, 0};
    main.inner_size = geom::Vec2{720, 520};
    return gui::run(main, [&] { return std::make_unique<HomeApp>(step, actions); });
}

void compare_with_golden(const Image& got, const std::string& name) {
    testsupport::expect_matches_golden(got, fs::path(ORVANTA_SOURCE_DIR) / "tests/ui/golden/home" / (name + ".png"),
                                       fs::current_path() / ("actual_home_" + name + ".png"));
}

TEST(HomeWindow, MatchesGoldensInBothLooksLanguagesAndSizes) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    enter_session(x);

    const Scene scenes[] = {
        {"dark_en_720x520", {720, 520}, Theme::Dark, "en", nullptr, 0, true, true},
        {"light_de_720x520", {720, 520}, Theme::Light, "de", nullptr, 1, true, true},
        {"dark_de_640x480", {640, 480}, Theme::Dark, "de",
         "Orvanta ist weiterhin im Infobereich verfügbar (Rechtsklick auf das Symbol zum Beenden). "
         "Diese Nachricht ist absichtlich so lang, dass sie in zwei Zeilen umbrechen muss und am Ende gekürzt wird.",
         0, false, true},
        {"light_en_640x480", {640, 480}, Theme::Light, "en", nullptr, 3, false, false},
        // Headings beyond Latin-1 stay in one face.
        {"light_pl_720x520", {720, 520}, Theme::Light, "pl", nullptr, 0, true, false},
        {"dark_vi_720x520", {720, 520}, Theme::Dark, "vi", nullptr, 0, true, false},
    };
    constexpr std::uint64_t kPhase = 12;  // frames per scene: the size settles, then the picture
    std::vector<Image> shots;
    const auto step = [&](std::uint64_t f, HomeApp& a) {
        const std::uint64_t scene = f / kPhase, at = f % kPhase;
        if (scene >= std::size(scenes)) return false;
        if (at == 0) a.show(scenes[scene]);
        if (at == kPhase - 1) gui::request_main_pixels([&](Image img) { shots.push_back(std::move(img)); });
        return true;
    };
    ASSERT_EQ(run_home(step), 0);
    i18n::set_current_language(0);
    ASSERT_EQ(shots.size(), std::size(scenes));
    for (std::size_t i = 0; i < shots.size(); ++i) {
        EXPECT_EQ(shots[i].width, std::uint32_t(scenes[i].size.x)) << scenes[i].name;
        compare_with_golden(shots[i], scenes[i].name);
    }
}

TEST(HomeWindow, EachPartGivesItsActionOnARealClick) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    enter_session(x);

    // Points in the 720 × 520 window at (0, 0): the body's top space is 69, so
    // the cards start 48 + 69 + 24 + 22 = 163 points down.
    struct Click {
        int x, y;
        HomeAction want;
    };
    const Click clicks[] = {
        {197, 219, {.kind = HomeActionKind::Capture, .mode = CaptureMode::Region}},
        {523, 219, {.kind = HomeActionKind::Capture, .mode = CaptureMode::WindowPick}},
        {197, 343, {.kind = HomeActionKind::Capture, .mode = CaptureMode::ScreenPick}},
        {523, 343, {.kind = HomeActionKind::Capture, .mode = CaptureMode::AllScreens}},
        {693, 24, {HomeActionKind::Preferences}},
        {655, 24, {.kind = HomeActionKind::Theme, .theme = Theme::Light}},  // the dark look turns light
        {45, 498, {HomeActionKind::OpenFolder}},
        {690, 498, {HomeActionKind::OpenLast}},
        {573, 498, {HomeActionKind::WebSite}},  // the publisher credit
    };
    std::atomic<bool> done{false};
    std::atomic<std::size_t> seen{0};  // actions received so far, published by the UI thread
    std::vector<HomeAction> got;
    std::thread clicker;
    const auto step = [&](std::uint64_t f, HomeApp& a) {
        seen = got.size();
        if (f == 0) ui::apply_theme(ImGui::GetCurrentContext(), Theme::Dark, true);
        if (f == 10)
            clicker = std::thread([&] {
                for (std::size_t i = 0; i < std::size(clicks); ++i) {
                    x.run({"xdotool", "mousemove", std::to_string(clicks[i].x), std::to_string(clicks[i].y), "click", "1"});
                    // The next click only once this one was taken; a lost one shows in the comparison.
                    testsupport::wait_until([&] { return seen.load() > i; }, 10.0);
                }
                x.run({"xdotool", "mousemove", "5", "5"});
                done = true;
            });
        (void)a;
        return !done.load();
    };
    const int status = run_home(step, &got);
    if (clicker.joinable()) clicker.join();
    ASSERT_EQ(status, 0);
    std::vector<HomeAction> want;
    for (const Click& c : clicks) want.push_back(c.want);
    EXPECT_EQ(got, want);
}

}  // namespace
