// The tray thread against a real X server and a real XEmbed tray (trayer):
// the fallback icon is embedded, menu rows clicked with xdotool reach the
// capture channel or the event queue, labels follow the language, and with
// no tray (or a missing library, or no display) the icon never counts as up
// and a hidden main window is shown.
//
// GTK initialises once per process and the tray thread never ends, so each
// case runs in a child process of its own (this program run again with a
// filter for that one case).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <unistd.h>

#include "app/app.h"
#include "app/app_shared.h"
#include "i18n/i18n.h"
#include "support/child_case.h"
#include "support/gdk_trap.h"
#include "support/keyring_bus.h"
#include "support/x_embed.h"
#include "support/x_session.h"
#include "tray/tray.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::wait_until;

namespace {

using testsupport::end_child_case;
using testsupport::in_child_case;
using testsupport::run_case_in_child;

// The session's screen (XSession's default).
constexpr int k_screen_width = 1920, k_screen_height = 1080;

class Tray : public ::testing::Test {
protected:
    std::optional<testsupport::XSession> x;
    std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
    std::optional<Receiver<CaptureRequest>> captures;
    std::unique_ptr<testsupport::Process> tray_host;

    void SetUp() override {
        if (!in_child_case()) return;
        auto [tx, rx] = make_channel<CaptureRequest>();
        shared->capture_sender = std::move(tx);
        captures.emplace(std::move(rx));
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Leaves before the X server goes: GTK would end the process on the
    // lost connection and hide the verdict.
    void TearDown() override {
        end_child_case();
    }

    void open_display(bool with_tray) {
        x.emplace(testsupport::XSession::WindowManager::None);
        ASSERT_TRUE(x->ok()) << x->error();
        auto env = x->env();
        ::setenv("DISPLAY", x->display().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", env["XDG_RUNTIME_DIR"].c_str(), 1);
        // The session's bus that does not exist: GTK would start one
        // through the X server otherwise.
        for (const char* k : {"DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"}) ::setenv(k, env[k].c_str(), 1);
        if (with_tray) start_trayer();
    }
    void start_trayer() {
        tray_host = testsupport::start_process(
            {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
             "--SetDockType", "true"},
            x->env(), x->home() / "trayer.out", x->home() / "trayer.err");
    }
    tray::Options quick() {
        tray::Options o;
        o.show_grace = 300ms;
        return o;
    }
    std::vector<AppEvent> events_for(std::chrono::milliseconds wait, std::size_t want = 1) {
        std::vector<AppEvent> got;
        auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end && got.size() < want) {
            for (auto& e : shared->take_events()) got.push_back(std::move(e));
            std::this_thread::sleep_for(10ms);
        }
        for (auto& e : shared->take_events()) got.push_back(std::move(e));
        return got;
    }
    // The icon once the tray has placed it: embedded comes first, the tray
    // gives it its size and moves its own panel to fit afterwards.
    std::optional<tray::Area> placed_icon() {
        std::optional<tray::Area> icon;
        const bool placed = wait_until([&] {
            icon = tray::icon_area();
            return icon && icon->width > 1 && icon->height > 1 && icon->x >= 0 && icon->y >= 0 &&
                   icon->x + icon->width <= k_screen_width && icon->y + icon->height <= k_screen_height;
        }, 10.0);
        return placed ? icon : std::nullopt;
    }
    // Right-clicks the icon, then left-clicks the row once the menu is open.
    bool click_row(std::string_view id) {
        auto icon = placed_icon();
        if (!icon) return false;
        x->click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3);
        std::optional<tray::Area> row;
        if (!wait_until([&] { return (row = tray::item_area(id)).has_value(); }, 5.0)) return false;
        std::this_thread::sleep_for(150ms);  // the menu ignores a release right after it opened
        return x->click(row->x + row->width / 2, row->y + row->height / 2, 1);
    }
};

TEST_F(Tray, FallbackIconInATrayAndItsMenuCommands) {
    if (!run_case_in_child()) return;
    open_display(true);
    ASSERT_TRUE(tray::start(app::tray_ports(shared), quick()));
    ASSERT_TRUE(wait_until([&] { return shared->tray_running.load(); }, 10.0)) << "icon never embedded";
    EXPECT_FALSE(tray::start(app::tray_ports(shared), quick()));  // one tray per process
    EXPECT_EQ(tray::tooltip(), "Orvanta \u2014 screen captures");

    struct Case {
        const char* id;
        bool capture;  // sent on the capture channel rather than posted
        Command command;
    };
    for (Case c : {Case{"region", true, Command::Region}, Case{"screen", true, Command::ScreenPick},
                   Case{"last", true, Command::LastRegion}, Case{"open-file", false, Command::OpenFile},
                   Case{"show", false, Command::Show}, Case{"quit", false, Command::Quit}}) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(click_row(c.id));
        if (c.capture) {
            auto got = captures->recv_for(10s);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, CaptureRequest(CommandPayload{c.command}));
            EXPECT_TRUE(events_for(50ms, 0).empty());
        } else {
            auto ev = events_for(10s);
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(ev[0].kind, AppEventKind::Command);
            EXPECT_EQ(std::get<CommandPayload>(ev[0].payload).command, c.command);
            EXPECT_FALSE(captures->try_recv().has_value());
        }
        ASSERT_TRUE(wait_until([&] { return !tray::item_area(c.id).has_value(); }, 3.0)) << "menu stayed open";
    }

    // A double click on the icon shows the window.
    auto icon = placed_icon();
    ASSERT_TRUE(icon);
    x->run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
            std::to_string(icon->y + icon->height / 2), "click", "--repeat", "2", "--delay", "60", "1"});
    auto ev = events_for(3s);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].kind, AppEventKind::Command);
    EXPECT_EQ(std::get<CommandPayload>(ev[0].payload).command, Command::Show);
    EXPECT_TRUE(shared->tray_running.load());
}

// The indicator while a watcher is on the session bus; once the watcher
// leaves (the desktop's shell ended, or the bus restarted) the fallback icon
// takes its place in the XEmbed tray, so the program stays reachable.
TEST_F(Tray, FallbackIconComesBackWhenTheWatcherLeaves) {
    if (!run_case_in_child()) return;
    open_display(true);
    testsupport::KeyringBus bus;  // only its private session bus
    ::setenv("DISPLAY", x->display().c_str(), 1);
    auto watcher_env = bus.env();
    watcher_env.erase("DISPLAY");
    auto watcher = testsupport::start_process({"/usr/bin/python3", std::string(ORVANTA_SOURCE_DIR) + "/tests/tray/fake_watcher.py"},
                                              watcher_env, bus.dir() / "watcher.out", bus.dir() / "watcher.err");
    const auto said = [&](const char* word) { return watcher->stdout_text().find(word) != std::string::npos; };
    ASSERT_TRUE(wait_until([&] { return said("ready"); }, 15.0)) << watcher->stderr_text();
    ASSERT_TRUE(tray::start(app::tray_ports(shared), quick()));
    ASSERT_TRUE(wait_until([&] { return said("registered"); }, 10.0)) << "the indicator never registered";
    watcher->kill();
    EXPECT_TRUE(placed_icon()) << "no icon left once the watcher went";
}

TEST_F(Tray, LabelsFollowTheLanguageAndRowsKeepTheirCommands) {
    if (!run_case_in_child()) return;
    open_display(true);
    ASSERT_TRUE(tray::start(app::tray_ports(shared), quick()));
    ASSERT_TRUE(wait_until([&] { return shared->tray_running.load(); }, 10.0));
    auto english = tray::menu_labels();
    ASSERT_EQ(english.size(), 13u);
    EXPECT_EQ(english[0], "Capture a region");
    EXPECT_EQ(english[12], "Quit");

    i18n::set_current_language(i18n::language_index("fr"));
    tray::retranslate_later();
    std::vector<std::string> french;
    ASSERT_TRUE(wait_until([&] { return (french = tray::menu_labels()) != english; }, 3.0));
    std::size_t row = 0;
    for (const auto& r : tray::MENU) {
        if (r.kind == tray::MenuRowKind::Separator) continue;
        EXPECT_EQ(french.at(row++), tray::gtk_label(i18n::tr(r.label_key))) << r.id;
    }
    EXPECT_EQ(french[0], "Capturer une zone");
    EXPECT_EQ(tray::tooltip(), i18n::tr("tray.tooltip"));
    EXPECT_NE(tray::tooltip(), "Orvanta \u2014 screen captures");

    ASSERT_TRUE(click_row("region"));
    auto got = captures->recv_for(10s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, CaptureRequest(CommandPayload{Command::Region}));
    ASSERT_TRUE(wait_until([&] { return !tray::item_area("region").has_value(); }, 3.0));
    ASSERT_TRUE(click_row("prefs"));
    auto ev = events_for(3s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<CommandPayload>(ev[0].payload).command, Command::Preferences);
}

// A language the application takes over at run time (as applying the
// preferences does) relabels the live menu and the window title; applying
// the same language again changes nothing.
TEST_F(Tray, LanguageAppliedByTheAppRelabelsTheMenu) {
    if (!run_case_in_child()) return;
    open_display(true);
    ASSERT_TRUE(tray::start(app::tray_ports(shared), quick()));
    ASSERT_TRUE(wait_until([&] { return shared->tray_running.load(); }, 10.0));
    const auto english = tray::menu_labels();
    ASSERT_EQ(english.size(), 13u);

    std::vector<gui::ViewportCommand> sent;
    AppParts parts;
    parts.shared = shared;
    parts.settings = Settings::make_default();
    parts.ports.send = [&sent](gui::ViewportCommand c) { sent.push_back(std::move(c)); };
    App app(std::move(parts));
    app.settings.language = "de";
    EXPECT_TRUE(app.apply_language());
    std::vector<std::string> german;
    ASSERT_TRUE(wait_until([&] { return (german = tray::menu_labels()) != english; }, 3.0)) << "menu not relabelled";
    EXPECT_EQ(german[0], tray::gtk_label(i18n::tr("tray.region")));
    EXPECT_NE(german[0], english[0]);
    EXPECT_EQ(tray::tooltip(), i18n::tr("tray.tooltip"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, gui::CommandKind::Title);
    EXPECT_NE(sent[0].text.find(i18n::tr("app.window_subtitle")), std::string::npos) << sent[0].text;

    app.settings.language = " DE ";
    EXPECT_FALSE(app.apply_language());
    EXPECT_EQ(sent.size(), 1u);
}

// No tray on the display: the icon never counts as up; a hidden window is
// shown once, a shown one is left alone. A tray started later embeds it.
TEST_F(Tray, WithoutATrayTheIconIsNotUpAndAHiddenWindowIsShown) {
    if (!run_case_in_child()) return;
    open_display(false);
    shared->window_shown = false;
    ASSERT_TRUE(tray::start(app::tray_ports(shared), quick()));
    auto ev = events_for(10s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<CommandPayload>(ev[0].payload).command, Command::Show);
    EXPECT_TRUE(events_for(600ms, 2).size() == 0) << "Show posted more than once";
    EXPECT_FALSE(shared->tray_running.load());

    start_trayer();
    ASSERT_TRUE(wait_until([&] { return shared->tray_running.load(); }, 10.0));
    // The tray goes away while the window is hidden: not up, Show again.
    tray_host->kill(1.0);
    ASSERT_TRUE(wait_until([&] { return !shared->tray_running.load(); }, 5.0));
    ev = events_for(10s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<CommandPayload>(ev[0].payload).command, Command::Show);

    // Shown window: losing the tray again posts nothing.
    shared->window_shown = true;
    start_trayer();
    ASSERT_TRUE(wait_until([&] { return shared->tray_running.load(); }, 10.0));
    tray_host->kill(1.0);
    ASSERT_TRUE(wait_until([&] { return !shared->tray_running.load(); }, 5.0));
    EXPECT_TRUE(events_for(800ms, 1).empty());
}

// The tray destroys the window the icon sits in, as a tray ending right
// after it took the icon in does: the icon comes back in a new window, the
// tray embeds it again and its menu works.
TEST_F(Tray, AnIconWindowDestroyedUnderItComesBackInANewOne) {
    if (!run_case_in_child()) return;
    open_display(true);
    shared->window_shown = true;
    ASSERT_TRUE(tray::start(app::tray_ports(shared), quick()));
    ASSERT_TRUE(wait_until([&] { return shared->tray_running.load(); }, 10.0));
    const auto first = testsupport::embedding_clients(x->display());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].in_a_window);
    ASSERT_TRUE(testsupport::destroy_window(x->display(), first[0].window));
    ASSERT_TRUE(wait_until([&] {
        auto now = testsupport::embedding_clients(x->display());
        return now.size() == 1 && now[0].window != first[0].window && now[0].in_a_window &&
               shared->tray_running.load();
    }, 10.0)) << "the icon never came back";
    ASSERT_TRUE(click_row("show"));
    auto ev = events_for(10s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<CommandPayload>(ev[0].payload).command, Command::Show);
}

// Another library of the process swaps Xlib's error handler while the tray's
// trap is up: GDK's warning about it is not printed on every start, and
// other warnings still are.
TEST_F(Tray, AnErrorHandlerSwappedBesideTheTrayPrintsNoWarning) {
    if (!run_case_in_child()) return;
    open_display(true);
    ASSERT_TRUE(tray::start(app::tray_ports(shared), quick()));
    ASSERT_TRUE(wait_until([&] { return shared->tray_running.load(); }, 10.0));
    ::testing::internal::CaptureStderr();
    const bool ran = testsupport::trap_beside_a_swapped_error_handler("a warning of another kind");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran);
    EXPECT_EQ(err.find("XSetErrorHandler()"), std::string::npos) << err;
    EXPECT_NE(err.find("a warning of another kind"), std::string::npos) << err;
}

// GTK or the icon cannot start: one line on standard error, a hidden window
// is shown, the icon is not up, the program runs on.
TEST_F(Tray, FailuresPrintTheirLineAndShowAHiddenWindow) {
    if (!run_case_in_child()) return;
    struct Case {
        const char* name;
        bool display;
        std::vector<std::string> libraries;
        const char* line_start;
    };
    const char* which = std::getenv("ORVANTA_TRAY_CASE");
    std::vector<Case> cases{
        {"no-display", false, tray::Options{}.libraries, "Orvanta : interface GTK indisponible (Failed to initialize GTK) ; pas d'ic\u00f4ne dans la barre syst\u00e8me.\n"},
        {"no-library", true, {"libno-such-indicator.so.1"}, "Orvanta : ic\u00f4ne de barre syst\u00e8me indisponible ("},
    };
    if (!which) {
        // One more process per case: a failed GTK start cannot be retried.
        for (const auto& c : cases) {
            auto env = testsupport::current_env();
            env["ORVANTA_TRAY_CASE"] = c.name;
            auto self = fs::read_symlink("/proc/self/exe").string();
            auto r = testsupport::run_command({self, "--gtest_filter=Tray.FailuresPrintTheirLineAndShowAHiddenWindow"},
                                              env, 60.0);
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
        }
        return;
    }
    for (const auto& c : cases) {
        if (std::string(c.name) != which) continue;
        if (c.display) open_display(false);
        else ::unsetenv("DISPLAY");
        shared->window_shown = false;
        tray::Options o = quick();
        o.libraries = c.libraries;
        ::testing::internal::CaptureStderr();
        tray::run(app::tray_ports(shared), o);  // returns after the failure
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.line_start, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(err.ends_with(" ; le programme continue sans.\n") || !c.display) << err;
        auto ev = events_for(5s);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(std::get<CommandPayload>(ev[0].payload).command, Command::Show);
        EXPECT_FALSE(shared->tray_running.load());
        tray::retranslate_later();  // nothing to relabel, nothing breaks
    }
}

TEST(TrayLabel, MnemonicConvention) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Quit", "Quit"},           {"&Quit", "_Quit"},         {"Save && quit", "Save & quit"},
        {"snake_case", "snake__case"}, {"end&", "end_"},        {"a&&&b", "a&_b"},
        {"", ""},
    };
    for (auto c : cases) EXPECT_EQ(tray::gtk_label(c.in), c.out) << c.in;
}

TEST(TrayMenu, IdsMapToCommandsAndUnknownIdsAreIgnored) {
    auto shared = std::make_shared<AppShared>();
    auto [tx, rx] = make_channel<CaptureRequest>();
    shared->capture_sender = std::move(tx);
    // The menu as the user sees it, written out apart from the tray's own
    // table, so a wrong code in that table fails here. Codes 0-6 arrive on
    // the capture channel, the others as Command events.
    struct Row {
        const char* id;
        std::uint8_t code;  // 255: a separator
    };
    const Row rows[] = {
        {"region", 0},       {"window", 2},     {"screen", 4}, {"all", 5},     {"last", 6},  {"", 255},
        {"open-last", 7},    {"open-file", 8},  {"paste-image", 9}, {"folder", 10}, {"", 255},
        {"show", 11},        {"editor", 12},    {"prefs", 13}, {"", 255},      {"quit", 14},
    };
    ASSERT_EQ(std::size(rows), tray::MENU.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(tray::MENU[i].id, row.id);
        EXPECT_EQ(tray::MENU[i].kind == tray::MenuRowKind::Separator, row.code == 255);
        if (row.code == 255) continue;
        tray::handle_menu_event(*shared, row.id);
        if (row.code <= 6) {
            EXPECT_EQ(rx.try_recv(), std::optional<CaptureRequest>(CommandPayload{Command(row.code)}));
            EXPECT_TRUE(shared->take_events().empty());
        } else {
            auto ev = shared->take_events();
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(ev[0].kind, AppEventKind::Command);
            EXPECT_EQ(std::get<CommandPayload>(ev[0].payload), CommandPayload{Command(row.code)});
            EXPECT_FALSE(rx.try_recv().has_value());
        }
    }
    for (const char* bad : {"", "Region", "region ", "quit\n", "separator"}) tray::handle_menu_event(*shared, bad);
    EXPECT_TRUE(shared->take_events().empty());
    EXPECT_FALSE(rx.try_recv().has_value());
}

}  // namespace
