// Which update answers show the update window, and which changelog it shows;
// the update and about windows settle without input in the real loop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/gui.h"
#include "support/x_session.h"
#include "ui/update_ui.h"

namespace {

using testsupport::wait_until;

TEST(UpdateWindow, ShowsOnlyNewVersionsNotSkipped) {
    struct Case {
        Release release;
        std::optional<std::string> ignored;
        bool shown;
    };
    const Case cases[] = {
        {{"0.5.0", true, {}}, {}, true},
        {{" 0.5.0\n", true, {}}, {"0.5.0 "}, false},  // blanks around either do not count
        {{"0.5.0", true, {}}, {"0.4.9"}, true},
        {{"0.5.0", false, {}}, {}, false},
        {{"   ", true, {}}, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::update_worth_showing(c.release, c.ignored), c.shown) << '"' << c.release.latest_version << '"';
}

TEST(UpdateWindow, ChangelogOnlyOfTheLatestVersionAndNotBlank) {
    struct Case {
        std::optional<Changelog> log;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {Changelog{" 0.5.0 ", "  Faster covers.\n"}, "Faster covers."},
        {Changelog{"0.4.9", "An older entry"}, std::nullopt},
        {Changelog{"0.5.0", " \n\t "}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const Release r{"0.5.0 ", true, c.log};
        EXPECT_EQ(ui::shown_changelog(r), c.shown);
    }
    const Release padded{"0.5.0 ", true, {}};
    EXPECT_EQ(ui::trim_blanks(padded.latest_version), "0.5.0");
}

// One modal over a main window of the real loop, opened on the test's word
// once the loop idles; what the last frame left on screen.
class ModalApp : public gui::Application {
public:
    struct Shared {
        bool update = true;  // the update window, else the about window
        std::atomic<bool> open{false};
        std::atomic<std::uint64_t> frames{0};
        std::atomic<float> dim{0.f};
        std::atomic<bool> shown{false};  // the modal drawn, not hidden
    };
    explicit ModalApp(Shared& s) : m_shared(s) {}
    void logic() override {}
    void ui() override {
        if (m_shared.open) {
            const char* id = m_shared.update ? "##update" : "##about";
            if (m_shared.update) (void)ui::update_dialog_frame(Release{"0.5.0", true, Changelog{"0.5.0", "Notes."}});
            else (void)ui::about_frame();
            const ImGuiWindow* w = ImGui::FindWindowByName(id);
            m_shared.shown = w && w->Active && !w->Hidden;
        }
        m_shared.dim = ImGui::GetCurrentContext()->DimBgRatio;
        ++m_shared.frames;
    }

private:
    Shared& m_shared;
};

// True once the loop ran no frame for a second.
bool loop_rests(const ModalApp::Shared& s, double timeout_s) {
    std::uint64_t seen = s.frames;
    auto since = std::chrono::steady_clock::now();
    return wait_until([&] {
        if (const std::uint64_t n = s.frames; n != seen) seen = n, since = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - since > std::chrono::seconds(1);
    }, timeout_s);
}

TEST(UpdateWindow, ModalsShowAndDimFullyWithoutInputThenRest) {
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "about");
        testsupport::XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        setenv("DISPLAY", x.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        ModalApp::Shared shared;
        shared.update = update;
        std::thread loop([&] {
            gui::ViewportBuilder main;
            main.title = "modal test";
            main.inner_size = geom::Vec2{640, 480};
            gui::run(main, [&] { return std::make_unique<ModalApp>(shared); });
        });
        // Opened while nothing else asks for frames: the modal's own frames
        // must carry it from its hidden sizing frame to a full dim.
        EXPECT_TRUE(loop_rests(shared, 60));
        shared.open = true;
        gui::request_repaint();
        EXPECT_TRUE(wait_until([&] { return shared.shown && shared.dim >= 1.f; }, 20))
            << "frames " << shared.frames << " dim " << shared.dim << " shown " << shared.shown;
        // Settled, it asks for no more frames.
        EXPECT_TRUE(loop_rests(shared, 20));
        gui::send_viewport_command(gui::kMainViewport, gui::ViewportCommand::of(gui::CommandKind::Close));
        loop.join();
    }
}

}  // namespace
