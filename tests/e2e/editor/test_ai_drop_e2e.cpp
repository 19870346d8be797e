// An AI request the user lets go, end to end: the real program on a picture,
// the Custom provider at a local service that holds its answer until the
// connection closes. Each way of letting the request go (Stop, the panel's
// close, the editor's close with either answer of its question, a second
// start opening another file, the window manager's close as the quit) ends
// the exchange within a second of the input, and an editor still shown
// shows no answer afterwards.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <functional>
#include <sstream>

#include "support/ai_picture.h"
#include "support/close_question.h"
#include "support/local_http.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::wait_until;

struct DropRun {
    testsupport::XSession& x;
    testsupport::Process& app;
    std::string win;
    testsupport::Geometry g;
    fs::path other;  // a second picture a second start may open

    bool click(int wx, int wy) const { return x.click(g.x + wx, g.y + wy); }
    // The colours of the 24 x 24 square of the window around `at`.
    std::string square(std::pair<int, int> at) const {
        const fs::path shot = x.home() / "square.png";
        if (x.run({"import", "-window", win, shot.string()}, 10.0).status != 0) return {};
        return x.output({"convert", shot.string(), "-crop",
                         "24x24+" + std::to_string(at.first - 12) + "+" + std::to_string(at.second - 12), "-depth",
                         "8", "rgba:-"});
    }
    // The question's button `index` once the question shows.
    std::optional<std::pair<int, int>> question_button(std::size_t index) const {
        std::vector<std::pair<int, int>> b;
        wait_until([&] {
            b.clear();
            const fs::path shot = x.home() / "question.png";
            if (x.run({"import", "-window", win, shot.string()}, 10.0).status != 0) return false;
            std::istringstream out(x.output({"/usr/bin/python3", "-c", testsupport::kCloseQuestionButtons, shot.string()}, 30.0));
            for (int bx, by; out >> bx >> by;) b.emplace_back(bx, by);
            return b.size() == 3;
        }, 20.0);
        if (b.size() != 3) return std::nullopt;
        return b[index];
    }
};

struct DropPath {
    const char* name;
    bool drawn;  // a drawing made before the request, so closing asks
    // A place (window points, from the window's size) the drop clicks that
    // the request's panel brings: the click waits until it shows there.
    std::function<std::optional<std::pair<int, int>>(const testsupport::Geometry&)> target;
    // What leads up to the drop (the question shown, say): not timed.
    std::function<bool(DropRun&)> prepare;
    // The drop itself: the service must see the close within a second of it.
    std::function<bool(DropRun&)> drop;
    bool editor_stays;  // the editor stays shown: its panel shows no answer later
};

// The header's close button and the panel's Stop and close, window points.
bool editor_header_close(DropRun& r) { return r.click(int(r.g.width) - 35, 55); }
std::optional<std::pair<int, int>> panel_stop(const testsupport::Geometry& g) {
    return std::pair{int(g.width) - 37, int(g.height) - 37};
}
std::optional<std::pair<int, int>> panel_close(const testsupport::Geometry& g) { return std::pair{int(g.width) - 49, 112}; }

std::vector<DropPath> drop_paths() {
    const auto none = [](DropRun&) { return true; };
    const auto nowhere = [](const testsupport::Geometry&) { return std::optional<std::pair<int, int>>(); };
    const auto click_at = [](auto place) {
        return [place](DropRun& r) {
            const auto at = place(r.g);
            return r.click(at->first, at->second);
        };
    };
    const auto ask_to_close = [](DropRun& r) { return editor_header_close(r) && r.question_button(0).has_value(); };
    const auto answer = [](std::size_t button) {
        return [button](DropRun& r) {
            const auto at = r.question_button(button);
            return at && r.click(at->first, at->second);
        };
    };
    return {
        {"Stop", false, panel_stop, none, click_at(panel_stop), true},
        {"panel closed", false, panel_close, none, click_at(panel_close), true},
        {"editor closed, Don't save", true, nowhere, ask_to_close, answer(1), false},
        {"editor closed, Save", true, nowhere, ask_to_close, answer(0), false},
        {"another file opened by a second start", false, nowhere, none,
         [](DropRun& r) {
             // The drop is the hand-over, not the second start's own
             // start-up, which a loaded machine makes slow.
             const auto status = r.x.start_orvanta({r.other.string()}).wait(60.0);
             return status && *status == 0;
         },
         false},
        {"quit by the window manager's close", false, nowhere, none,
         [](DropRun& r) { return testsupport::request_close(r.x.display(), r.win, testsupport::CloseBy::WindowManager); },
         false},
    };
}

std::string held_reply(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

void drop_ends_the_exchange(const DropPath& path) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    // No tray on a bus without services: the window manager's close is the quit.
    const auto bus = testsupport::start_session_bus(x);
    ASSERT_TRUE(bus) << "no session bus";
    testsupport::HoldingService service(held_reply("Late text"));
    const testsupport::AiPicture s = testsupport::write_ai_picture(x, service.base() + "/v1", true);
    const fs::path other = x.home() / "other.png";
    fs::copy_file(s.pic, other);
    auto& app = x.start_orvanta({s.pic.string()}, {{"ORVANTA_TIMING", "1"}, {"DBUS_SESSION_BUS_ADDRESS", *bus}});
    const auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { auto g = x.geometry(*win); return g && g->width >= 900; }, 60.0));
    DropRun r{x, app, *win, *x.geometry(*win), other};
    if (path.drawn) {
        ASSERT_TRUE(x.key(*win, "r"));
        ASSERT_TRUE(x.drag(r.g.x + 400, r.g.y + 300, r.g.x + 500, r.g.y + 380, [&] { return testsupport::main_window_rests(app); }));
    }
    const auto target = path.target(r.g);
    const std::string before = target ? r.square(*target) : std::string();
    // AI ▸ Describe.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, testsupport::kEditorMenuX[4], testsupport::editor_menu_entry_y(6)));
    ASSERT_TRUE(service.wait_for("open 0", std::chrono::seconds(60))) << app.stderr_text();
    // The service may take the request before the panel was drawn once; a
    // user clicks what is shown.
    if (target) {
        ASSERT_FALSE(before.empty());
        ASSERT_TRUE(wait_until([&] {
            const std::string now = r.square(*target);
            return !now.empty() && now != before;
        }, 30.0)) << "the panel does not show";
    }
    ASSERT_TRUE(path.prepare(r));
    ASSERT_TRUE(path.drop(r));
    const Clock::time_point dropped = Clock::now();
    const bool closed = service.wait_for("close 0", std::chrono::seconds(20));
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count();
    ASSERT_TRUE(closed) << "the exchange stays open";
    EXPECT_LT(late, 1000) << "the exchange closed " << late << " ms after the drop";
    EXPECT_EQ(service.events(), (std::vector<std::string>{"open 0", "close 0"}));
    if (!path.editor_stays) return;
    // The panel no longer waits, and nothing arrives in it later.
    const auto panel = [&] {
        const fs::path shot = x.home() / "panel.png";
        if (x.run({"import", "-window", *win, shot.string()}, 10.0).status != 0) return std::string();
        return x.output({"convert", shot.string(), "-crop", "320x" + std::to_string(r.g.height - 90) + "+" +
                                                                std::to_string(r.g.width - 320) + "+90",
                         "-depth", "8", "rgba:-"});
    };
    ASSERT_TRUE(testsupport::main_window_rests(app, 30.0)) << "the panel still waits";
    const std::string after = panel();
    ASSERT_FALSE(after.empty());
    ASSERT_TRUE(testsupport::main_window_rests(app, 30.0));
    EXPECT_EQ(panel(), after) << "something arrived after the drop";
}

// One case a drop path: each starts the program on its own X server, so
// they run side by side and each has its own time limit.
class AiDropE2E : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AiDropE2E, TheDropClosesTheExchangeWithinASecond) {
    const DropPath path = drop_paths()[GetParam()];
    SCOPED_TRACE(path.name);
    drop_ends_the_exchange(path);
}

INSTANTIATE_TEST_SUITE_P(Paths, AiDropE2E, ::testing::Range<std::size_t>(0, drop_paths().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string n = drop_paths()[info.param].name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
